// Label-free alarms on the run-to-failure bearings: each bearing's baseline from its own first
// files, every later file scored in time order, the alarm judged against the bearing's life,
// beside two simple references; then what a score and a baseline cost.
//
//   bench_baseline DATA_DIR [--baseline-files N] [--features-csv FILE] [--scores-csv FILE]

#include "Episodes.h"
#include "References.h"
#include "RunToFailure.h"
#include "baseline/FeatureColumns.h"
#include "baseline/NoveltyDetector.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// What one rule, the detector's or a reference's, achieved on one bearing. The lead fields stay at
// 0.0 when no file was alarmed, and finalShare does when the last file is not in force, so a zero
// can mean either no alarm or one raised at the very last file.
struct Figures
{
    Judgement judgement;
    double leadMinutes = 0.0;
    double leadShare = 0.0;  // of the life, in %
    double finalShare = 0.0; // the same from the start of the alarm in force at the end
};

// Counts the files left after an episode's first file and converts them to time and to a share of
// the life. With 1000 files at 10 s each and a first alarm at file 899, before is 100, which gives
// 16.7 minutes and 10 % of the life.
Figures figures(const std::vector<bool> &inForce, const Bearing &b)
{
    Figures f;
    const int files = int(b.rows.size());
    f.judgement = judge(inForce, files);
    if (f.judgement.alarmed) {
        const int before = files - 1 - f.judgement.firstFile;
        f.leadMinutes = before * b.secondsPerSnapshot / 60.0;
        f.leadShare = 100.0 * before / files;
    }
    // finalFile is -1 when the last file is not in force; without this test the formula would turn
    // that into 100 % of the life.
    if (f.judgement.finalFile >= 0)
        f.finalShare = 100.0 * (files - 1 - f.judgement.finalFile) / files;
    return f;
}

void print(const char *what, const Figures &f)
{
    std::printf("  %-22s %-3s first %7.1f min %5.1f %% before the end, in force at the end "
                "from %5.1f %%, episodes %2d, early %2d\n",
                what, f.judgement.alarmed ? "yes" : "no", f.leadMinutes, f.leadShare, f.finalShare,
                f.judgement.episodes, f.judgement.earlyEpisodes);
}

// Takes a copy because sorting reorders it and the caller's values must keep their order. An even
// count averages the two middle values: 10, 20, 40, 90 gives 30.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Collects one rule's figures over the bearings. A bearing without an alarm still adds a lead of
// 0, so misses pull the median down instead of dropping out of it.
struct Summary
{
    std::vector<double> leads, finals;
    int alarmed = 0;
    int early = 0;
    void add(const Figures &f)
    {
        leads.push_back(f.leadShare);
        finals.push_back(f.finalShare);
        alarmed += f.judgement.alarmed ? 1 : 0;
        early += f.judgement.earlyEpisodes;
    }
    void print(const char *what) const
    {
        std::printf("%-24s alarmed %d of %zu, median lead %5.1f %% of the life (in force at "
                    "the end from %5.1f %%), early episodes %d\n",
                    what, alarmed, leads.size(), median(leads), median(finals), early);
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_baseline DATA_DIR [--baseline-files N] "
                             "[--features-csv FILE] [--scores-csv FILE]\n");
        return 2;
    }
    QString featuresCsv, scoresCsv;
    int baselineFiles = 50;
    // Each option takes the next argument as its value, so the loop stops one short of the end; an
    // option given last without a value is ignored, as are unknown words.
    for (int i = 2; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--features-csv"))
            featuresCsv = argv[++i];
        else if (!std::strcmp(argv[i], "--scores-csv"))
            scoresCsv = argv[++i];
        else if (!std::strcmp(argv[i], "--baseline-files"))
            baselineFiles = std::atoi(argv[++i]);
    }
    const AnalysisSettings settings = runToFailureSettings();
    QString error;
    std::vector<Bearing> bearings;
    // The order matters and short-circuiting keeps it: the settings are checked before a file is
    // read, and the feature table is written only after the bearings are loaded and only if a path
    // was given.
    if (!settings.check(error) || !loadBearings(argv[1], settings, bearings, error) ||
        (!featuresCsv.isEmpty() && !writeFeatureTable(featuresCsv, bearings, error))) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const BaselineOptions options;
    std::printf("analysis settings %s; baseline_files %d; persistence %d; alert at %g, alarm at "
                "%g (score in units of the baseline's own %g quantile, distance over %g)\n",
                qPrintable(settings.text()), baselineFiles, options.persistence,
                options.alertMargin, options.alarmMargin, options.quantile, options.distanceMargin);
    std::printf("tuned on bearing1_1, bearing2_1, bearing3_1; held back bearing1_2, bearing2_2, "
                "bearing3_2\n");
    QFile scores(scoresCsv);
    // Without a path the file is not opened, and the isOpen() test in the loop below then skips
    // the rows.
    if (!scoresCsv.isEmpty() && scores.open(QIODevice::WriteOnly | QIODevice::Truncate))
        scores.write("bearing,file,score,ratio,distance,level\n");
    Summary detector, alerts, twice, t2;
    double scoringSeconds = 0.0, learningSeconds = 0.0;
    long scored = 0;
    std::size_t blobBytes = 0;
    for (const Bearing &b : bearings) {
        const int files = int(b.rows.size());
        // Multiplying avoids the rounding of an integer division: 50 baseline files draw the note
        // for a bearing of 499 files but not for one of 500. The run goes on either way.
        if (baselineFiles * 10 > files)
            std::printf("note: %s: %d baseline files are more than a tenth of its %d\n",
                        qPrintable(b.name), baselineFiles, files);
        // The model sees these first rows only, so nothing from later in the life can shape its
        // limits.
        const std::vector<std::vector<double>> start(b.rows.begin(),
                                                     b.rows.begin() + baselineFiles);
        BaselineModel model;
        const auto learnStart = Clock::now();
        if (!BaselineModel::learn(start, storedRowColumns(3), options, model, error)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(b.name), qPrintable(error));
            return 1;
        }
        // Only learn() lies between the two clock readings; text() is called afterwards so that
        // writing the model out is not counted as learning.
        learningSeconds += std::chrono::duration<double>(Clock::now() - learnStart).count();
        blobBytes = std::max<std::size_t>(blobBytes, std::size_t(model.text().size()));
        // A new detector for each bearing, since its level depends on the files before and must
        // not carry over from another bearing's end.
        NoveltyDetector novelty(model);
        // Both vectors span the whole life, with the baseline files left false, so their indices
        // match b.rows and judge() gets one flag per file.
        std::vector<bool> alarm(files, false), alert(files, false);
        const auto scoreStart = Clock::now();
        std::vector<NoveltyStep> steps;
        // Rows must go in by time, because persistence counts files in a row. The steps are kept
        // and read after the clock has stopped, which leaves formatting and file writing out of
        // the timing.
        for (int i = baselineFiles; i < files; ++i)
            steps.push_back(novelty.add(b.rows[i]));
        scoringSeconds += std::chrono::duration<double>(Clock::now() - scoreStart).count();
        scored += files - baselineFiles;
        for (int i = baselineFiles; i < files; ++i) {
            // steps begins with the first file after the baseline, hence the shift: with 50
            // baseline files, file 50 is steps[0].
            const NoveltyStep &s = steps[i - baselineFiles];
            // Level 2 sets both flags, so an alert is in force wherever an alarm is, and its lead
            // is never the shorter of the two.
            alarm[i] = s.level >= 2;
            alert[i] = s.level >= 1;
            if (scores.isOpen())
                scores.write(QString("%1,%2,%3,%4,%5,%6\n")
                                 .arg(b.name)
                                 .arg(i)
                                 .arg(s.novelty.score)
                                 .arg(s.novelty.ratio)
                                 .arg(s.novelty.distance)
                                 .arg(s.level)
                                 .toLatin1());
        }
        std::printf("%s: %d files (%.1f h); baseline %d rows, shrinkage %.3f, limits ratio %.3f "
                    "distance %.3f\n",
                    qPrintable(b.name), files, files * b.secondsPerSnapshot / 3600.0,
                    model.usedRows(), model.shrinkage(), model.ratioLimit(), model.distanceLimit());
        const Figures mine = figures(alarm, b), raised = figures(alert, b);
        const std::vector<bool> t2Above = aboveChiSquareT2(b.rows, baselineFiles);
        // The references flag single files, so they pass through sustained() with the detector's
        // own persistence; the detector's levels are used as they come.
        const Figures rms =
            figures(sustained(aboveTwiceMedianRms(b.rows, baselineFiles), options.persistence), b);
        // An empty result means the covariance could not be inverted. The bearing then counts as
        // not alarmed, through an all-false vector of the full length that judge() requires.
        const Figures hotelling = figures(t2Above.empty() ? std::vector<bool>(files, false)
                                                          : sustained(t2Above, options.persistence),
                                          b);
        print("alarm (level 2)", mine);
        print("alert (level 1)", raised);
        print("rms > 2x median", rms);
        print("chi-square T2", hotelling);
        detector.add(mine);
        alerts.add(raised);
        twice.add(rms);
        t2.add(hotelling);
    }
    detector.print("alarm (level 2)");
    alerts.print("alert (level 1)");
    twice.print("rms > 2x median");
    t2.print("chi-square T2");
    // Scoring time is averaged over the files after the baselines and learning time over the
    // bearings, while the text size is the largest among the bearings.
    std::printf("scoring %.2f us per file (%ld files); learning %.2f ms per baseline; baseline "
                "text %zu bytes\n",
                1e6 * scoringSeconds / double(scored), scored,
                1e3 * learningSeconds / double(bearings.size()), blobBytes);
    return 0;
}
