// tune: which band tells the classes apart best. On labelled data files (the kept waveforms of
// labelled rows, or a list the keeper names) it tries candidate bands, computes the service's
// own features of every file in each, runs evaluate's grouped folds on them and ranks the bands
// by balanced accuracy. It changes nothing: the keeper pastes the settings lines it prints.

#include "torvoctl/access/StdoutCapture.h"
#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Commands.h"
#include "torvoctl/evaluation/BandProposals.h"
#include "torvoctl/evaluation/FoldRun.h"
#include "torvoctl/evaluation/FoldSplit.h"
#include "torvoctl/evaluation/LabelledRows.h"
#include "torvoctl/evaluation/TuneCandidates.h"
#include "torvoctl/evaluation/TuneSources.h"
#include "torvoctl/evaluation/TuneWork.h"
#include "torvoctl/views/TuneProgress.h"
#include "torvoctl/views/TuneReport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <set>

namespace {

using tune::LabelledFile;

constexpr int kDefaultThreads = 4;
// optionsFrom refuses more threads than this.
constexpr int kMaxThreads = 64;

// Holds what the command line asks for. optionsFrom and readClasses fill it; after that runTune
// only reads it.
struct Options
{
    // Grouping, folds, row filter, paths and class table. The evaluate functions take this same
    // request, so the bands are split by the rules given there.
    evaluate::Request request;
    QString list; // --files; empty: the kept waveforms
    QString archiveDir;
    // 0 means --rate was not given and the settings' rate applies. optionsFrom refuses 0 from the
    // user, so the two cannot be confused.
    int rate = 0;
    int threads = kDefaultThreads;
    std::vector<std::pair<int, int>> bands; // --band
    bool json = false;
};

void addTuneOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        "torvoctl tune: which band tells the classes apart best. On labelled data files it tries "
        "candidate bands (the settings in use, the kurtogram's three strongest over the files as "
        "'torvoctl band' finds them, any --band, and a grid of bands of a half, a quarter and an "
        "eighth of the Nyquist frequency, each overlapping the next by half), computes the "
        "service's own features of every file in each band, runs the folds of 'torvoctl "
        "evaluate' (--group, --folds) on them and prints the bands ranked by balanced accuracy "
        "per file with the false and missed alarms, then the settings lines of the best. Bands "
        "the service cannot run at the rate are skipped with a note. It changes nothing: paste "
        "the lines into the analysis settings, restart the service and retrain once rows of the "
        "new band are labelled. The best band is chosen on the same folds it is scored on, so its "
        "figure is somewhat optimistic.\n"
        "The files: by default the kept waveforms of the labelled rows the filters choose (table "
        "WaveformArchive, files in --archive-dir), labelled, grouped and timed as their rows; or "
        "--files LIST, a text file of lines 'path,label[,target[,time]]': a path (relative to "
        "the list's folder, no comma in it), a label (a class of the class table by number or "
        "name, else 1 to 4), the target --group target keeps whole (default: the file's folder "
        "name) and the time --group day reads (Unix seconds or a UTC ISO time; default: the "
        "file's modification time). Blank lines and lines from '#' are skipped.\n"
        "Exit status: 0 tuned, 1 usage error (also an unknown label or labels of one class), 2 "
        "the database, the list or a data file unreadable, or too few groups for the folds.");
    cli::addCommonOptions(parser);
    cli::addFilterOptions(parser);
    parser.addOption(
        {"files", "Labelled data files instead of the kept waveforms (see above).", "LIST"});
    parser.addOption({"archive-dir",
                      "The folder of the kept waveforms (default: the settings' archive_dir).",
                      "DIR"});
    parser.addOption({"rate", "The files' sample rate in Hz (default: the settings').", "HZ"});
    parser.addOption({"group",
                      "What stays whole in one fold: row (default), target or day, as evaluate "
                      "keeps them.",
                      "WHAT", "row"});
    parser.addOption({"folds", "Number of folds (default 5).", "N", "5"});
    parser.addOption({"time",
                      "What --group day reads of a kept waveform's row: StartTime (default) or "
                      "created_at.",
                      "COLUMN", "StartTime"});
    parser.addOption({"band", "Also try this band (repeatable).", "LOW-HIGH"});
    parser.addOption({"threads",
                      QString("Files worked on at once (default %1).").arg(kDefaultThreads), "N",
                      QString::number(kDefaultThreads)});
    parser.addOption({"json", "Print the result as JSON."});
}

// Ensures: true with `o` from valid options; false with exitCode Usage otherwise.
bool optionsFrom(const QCommandLineParser &parser, const AnalysisSettings &inUse, Options &o,
                 int &exitCode)
{
    // Prints the reason, sets the exit status and returns false, so each failed check below is a
    // single return.
    auto usage = [&](const QString &why) {
        exitCode = cli::fail(cli::Usage, "tune: " + why);
        return false;
    };
    evaluate::Request &r = o.request;
    QString why;
    // Has to run before the --time check further down, which reads `r.group`.
    if (!evaluate::foldsFromOptions(parser, r, why))
        return usage(why);
    bool ok = false;
    o.threads = parser.value("threads").toInt(&ok);
    if (!ok || o.threads < 1 || o.threads > kMaxThreads)
        return usage(QString("--threads '%1' is not a whole number from 1 to %2")
                         .arg(parser.value("threads"))
                         .arg(kMaxThreads));
    if (parser.isSet("rate")) {
        o.rate = parser.value("rate").toInt(&ok);
        if (!ok || o.rate <= 0)
            return usage(QString("--rate wants a whole number of Hz above 0, not '%1'")
                             .arg(parser.value("rate")));
    }
    // At most nine digits are taken, so toInt() cannot overflow: 999999999 still fits an int.
    // `500-2000` and `500 - 2000` both match.
    static const QRegularExpression kBand("^\\s*(\\d{1,9})\\s*-\\s*(\\d{1,9})\\s*$");
    for (const QString &band : parser.values("band")) {
        const QRegularExpressionMatch m = kBand.match(band);
        // Equal limits are refused as well as reversed ones, so a stored band has a width of at
        // least 1 Hz. Whether it suits the sample rate is not decided here.
        if (!m.hasMatch() || m.captured(1).toInt() >= m.captured(2).toInt())
            return usage(
                QString("--band wants LOW-HIGH in whole Hz, low below high, not '%1'").arg(band));
        o.bands.emplace_back(m.captured(1).toInt(), m.captured(2).toInt());
    }
    o.list = parser.value("files");
    // A list brings its own labels, targets and times. Options that choose or locate database rows
    // would have no effect, so they are refused instead of ignored.
    if (!o.list.isEmpty() &&
        (cli::anyFilterSet(parser) || parser.isSet("archive-dir") || parser.isSet("time")))
        return usage("--files names the files and their labels: it takes no row filters, "
                     "--archive-dir or --time");
    if (parser.isSet("time") && r.group != "day")
        return usage("--time is read by --group day only");
    o.archiveDir = parser.isSet("archive-dir") ? parser.value("archive-dir") : inUse.archive.dir;
    o.json = parser.isSet("json");
    r.paths = cli::paths(parser);
    // With a list, the check above has ruled out row filters, so there is nothing to read.
    // Otherwise filterFromOptions decides, including the exit status.
    return o.list.isEmpty() ? cli::filterFromOptions(parser, r.filter, exitCode) : true;
}

// The class table, when the database is there to hold one: a list of files needs none.
bool readClasses(const QCommandLineParser &parser, Options &o, int &exitCode)
{
    // Only a database that nobody asked for may be absent. Once --db is given or the kept
    // waveforms are used, the path goes to cli::readClasses. On this early return the class table
    // stays empty.
    if (!o.list.isEmpty() && !parser.isSet("db") && !QFileInfo::exists(o.request.paths.db))
        return true;
    return cli::readClasses(o.request.paths.db, o.request.classes, exitCode);
}

// The rows of the files under one band as the service's training takes them.
void loadBand(const evaluate::Request &r, const std::vector<LabelledFile> &files,
              const std::vector<tune::AxisTexts> &texts, evaluate::Loaded &data)
{
    // One classifier serves the whole band: it tells the number of classes and helps takeRow judge
    // each file's texts.
    RandomForestClassifier classifier;
    data.numClasses = classifier.get_num_classes();
    // The service's selection prints its "[train] drop" lines; the tool's output stays clean.
    StdoutCapture quiet;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // These point into `texts` without copying, so `texts` must outlive the call to takeRow.
        const QByteArray *axes[3] = {&texts[i][0], &texts[i][1], &texts[i][2]};
        // A file that takeRow refuses must not leave a target or time behind, because both lists
        // run parallel to the rows. If the second of three files is refused, they hold the entries
        // of the first and third.
        if (!evaluate::takeRow(r, classifier, files[i].id, files[i].label, axes, data))
            continue;
        data.targets.push_back(files[i].target);
        data.times.push_back(files[i].time);
    }
}

// The alarm levels the figures count by: the class table's, else the per-axis model's classes,
// whose number is the alarm type.
QList<LabelClass> alarmLevels(const evaluate::Request &r, int numClasses)
{
    if (!r.classes.isEmpty())
        return r.classes;
    // Builds a nameless class for each number, with the number as its own level: four classes give
    // levels 1, 2, 3 and 4.
    QList<LabelClass> levels;
    for (int c = 1; c <= numClasses; ++c)
        levels.append({c, QString(), c});
    return levels;
}

// Trains and scores one band on the folds. A band that cannot be evaluated comes back with
// `failure` set instead of ending the run, so the other bands are still compared.
TuneResult evaluateBand(const evaluate::Request &r, const std::vector<LabelledFile> &files,
                        const std::vector<tune::AxisTexts> &texts, const tune::Candidate &band,
                        tune::Progress &progress)
{
    TuneResult result;
    result.candidate = band;
    evaluate::Loaded data;
    loadBand(r, files, texts, data);
    // checkSplit has counted the classes of all files, but a class may lose all its rows in this
    // band. The labels are therefore gathered again from the rows that loadBand kept.
    std::set<int> distinct;
    for (const auto &row : data.rows)
        distinct.insert(row.label);
    // The set yields the labels without duplicates and in ascending order.
    const std::vector<int> labels(distinct.begin(), distinct.end());
    evaluate::Split split;
    CrossValidation::Outcome outcome;
    QString why;
    // Each step runs only if the one before succeeded, and each reports trouble through `why`. An
    // empty `why` after the chain is the only sign of success, and `outcome` is read only then.
    if (labels.size() < 2)
        why = "fewer than two classes keep finite features in this band";
    else if (evaluate::splitRows(r, data, labels, split, why))
        evaluate::runFolds(
            r, data, split, [&](int) { progress.step(); }, outcome, why);
    if (!why.isEmpty()) {
        result.failure = why;
        return result;
    }
    // Counts the rows kept in this band, which may be fewer than the files, so two bands can rest
    // on different numbers of rows.
    result.rows = long(data.rows.size());
    result.balancedAccuracy = outcome.files.all.balancedAccuracy();
    result.accuracy = outcome.files.all.accuracy();
    result.alarms = AlarmView::of(outcome.files.all, alarmLevels(r, data.numClasses));
    for (const ClassScores &fold : outcome.files.perFold)
        result.foldBalancedAccuracy.push_back(fold.balancedAccuracy());
    return result;
}

// Ensures: true with the labelled files and where they came from; false with exitCode set.
bool readFiles(const Options &o, std::vector<LabelledFile> &files, TuneFindings &findings,
               int &exitCode)
{
    const evaluate::Request &r = o.request;
    QString error;
    // The two sources fail differently. A list may be unreadable or merely wrong in content, and
    // `unreadable` picks the exit status; for kept waveforms a failure is always Unreachable.
    if (!o.list.isEmpty()) {
        findings.source = "the files of " + QFileInfo(o.list).absoluteFilePath();
        bool unreadable = false;
        if (tune::readFileList(o.list, r.classes, files, unreadable, error))
            return true;
        exitCode = cli::fail(unreadable ? cli::Unreachable : cli::Usage, "tune: " + error);
        return false;
    }
    findings.source = "the kept waveforms of " + r.paths.db;
    if (!tune::readKeptWaveforms(r.paths.db, r.filter, o.archiveDir, r.timeField, files,
                                 findings.notes, error)) {
        exitCode = cli::fail(cli::Unreachable, "tune: " + error);
        return false;
    }
    // As evaluate and the service's training leave them out.
    if (r.classes.isEmpty())
        return true;
    // remove_if moves the files to keep to the front and returns where the rest begins. The number
    // left out is the distance from there to the end, so the note has to be made before erase()
    // shortens the vector.
    const auto outside = std::remove_if(files.begin(), files.end(), [&](const LabelledFile &f) {
        return !findClass(r.classes, f.label);
    });
    if (outside != files.end())
        findings.notes << QString("%1 kept waveforms of labels the class table lacks take no part")
                              .arg(files.end() - outside);
    files.erase(outside, files.end());
    // The check is needed again after the erase, because every file may have had a label outside
    // the class table.
    if (!files.empty())
        return true;
    exitCode = cli::fail(cli::Unreachable, QString("tune: no kept waveform of %1 has a label of "
                                                   "the class table")
                                               .arg(r.paths.db));
    return false;
}

// Ensures: true when the files hold two classes at least and their groups fill the folds (the
// fold groups kept in `findings`); false with exitCode set after saying why.
bool checkSplit(const evaluate::Request &r, const std::vector<LabelledFile> &files,
                TuneFindings &findings, int &exitCode)
{
    // Splits the files by id, label, target and time alone, with no features computed yet. Too few
    // groups are thus noticed before the long work on the files starts. Each band is split again
    // later, on the rows it keeps.
    evaluate::Loaded rows;
    std::set<int> distinct;
    for (const LabelledFile &f : files) {
        CrossValidation::Row row;
        row.id = f.id;
        row.label = f.label;
        rows.rows.push_back(row);
        rows.targets.push_back(f.target);
        rows.times.push_back(f.time);
        distinct.insert(f.label);
    }
    const std::vector<int> labels(distinct.begin(), distinct.end());
    // Set before the check, because the message below names the single class from it.
    findings.classes = EvaluationReport::classList(labels, r.classes);
    if (labels.size() < 2) {
        exitCode = cli::fail(cli::Usage,
                             QString("tune: every file is of class %1: with one class there is "
                                     "nothing to tell apart")
                                 .arg(findings.classes));
        return false;
    }
    evaluate::Split split;
    QString why;
    if (!evaluate::splitRows(r, rows, labels, split, why)) {
        exitCode = cli::fail(cli::Unreachable, "tune: " + why);
        return false;
    }
    // Only the groups and the notes are kept for the report. The split itself is dropped, since
    // evaluateBand makes its own.
    findings.foldGroups = split.foldGroups;
    findings.notes << split.notes;
    return true;
}

} // namespace

// Goes from options to files, then computes kurtograms, candidate bands, features and folds, and
// finally ranks and prints. The checks that need no signal data come first, so wrong input ends
// the run before the costly stages.
int runTune(const QStringList &args)
{
    QCommandLineParser parser;
    addTuneOptions(parser);
    int code = cli::Ok;
    Options o;
    AnalysisSettings inUse;
    if (!cli::parse(parser, args, code) || !cli::analysisSettings(parser, inUse, code) ||
        !optionsFrom(parser, inUse, o, code) || !readClasses(parser, o, code))
        return code;
    const evaluate::Request &r = o.request;
    // A list is not chosen by database targets, so only the kept waveforms need this check.
    if (o.list.isEmpty() && !cli::checkTargets(r.paths.db, r.filter.targets, code))
        return code;
    QElapsedTimer clock;
    clock.start();
    // Silences debug messages and warnings of Qt's default category for the rest of the run.
    QLoggingCategory::setFilterRules("default.debug=false\ndefault.warning=false");

    TuneFindings findings;
    std::vector<LabelledFile> files;
    if (!readFiles(o, files, findings, code) || !checkSplit(r, files, findings, code))
        return code;
    // From here on `findings.rate` is the rate in use. The kurtograms and the candidate bands both
    // take it, so they cannot disagree.
    findings.rate = o.rate > 0 ? o.rate : inUse.sample_rate_hz;
    findings.files = long(files.size());
    findings.grouping = r.group;
    findings.folds = r.folds;
    findings.threads = o.threads;

    QString error;
    std::vector<tune::Candidate> bands;
    std::vector<std::vector<tune::AxisTexts>> texts;
    {
        // The bar's steps: every file twice (kurtogram, features), then every band's folds.
        tune::Progress progress(2 * long(files.size()));
        progress.stage("kurtogram of the files");
        BandFindings kurtogram;
        kurtogram.rate = findings.rate;
        if (!tune::kurtogramsOf(
                files, findings.rate, o.threads, [&] { progress.step(); }, kurtogram.kurtograms,
                error))
            return cli::fail(cli::Unreachable, "tune: " + error);
        // The clock has been running since before the files were read, so this figure includes
        // reading the list or the database and checking the split.
        findings.kurtogramSeconds = double(clock.nsecsElapsed()) / 1e9;
        // proposeBands works on the kurtograms just computed, and candidateBands then takes its
        // result together with the --band values and the settings in use. The calls cannot change
        // places.
        proposeBands(kurtogram);
        bands = tune::candidateBands(inUse, findings.rate, kurtogram, o.bands, findings.notes);
        // Keeps the order of `bands`, so that `texts[b]` later holds the features for `bands[b]`.
        std::vector<AnalysisSettings> settings;
        for (const tune::Candidate &c : bands)
            settings.push_back(c.settings);
        progress.stage(QString("features of the files in %1 bands").arg(bands.size()));
        // Captures standard output only until this block ends; the report printed further down is
        // not affected.
        StdoutCapture quiet;
        if (!tune::featuresOf(
                files, settings, o.threads, [&] { progress.step(); }, texts, error))
            return cli::fail(cli::Unreachable, "tune: " + error);
    }
    // The time up to now less the first stage: 12 s on the clock with 5 s for the kurtograms gives
    // 7 s.
    findings.featureSeconds = double(clock.nsecsElapsed()) / 1e9 - findings.kurtogramSeconds;
    {
        // One step per fold of each band: 20 bands with 5 folds make 100 steps. A band that fails
        // before its folds adds none.
        tune::Progress progress(long(bands.size()) * r.folds);
        for (std::size_t b = 0; b < bands.size(); ++b) {
            progress.stage(QString("folds of band %1 of %2").arg(b + 1).arg(bands.size()));
            findings.results.push_back(evaluateBand(r, files, texts[b], bands[b], progress));
        }
    }
    // Until here the results stand in the order of the candidates. Sorting inside the loop would
    // break the shared index.
    rankTuneResults(findings.results);
    findings.seconds = double(clock.nsecsElapsed()) / 1e9;
    // What remains after the other two stages, so the three parts add up to the total. The short
    // ranking is included.
    findings.foldSeconds = findings.seconds - findings.kurtogramSeconds - findings.featureSeconds;
    if (o.json)
        printTuneJson(findings);
    else
        printTuneText(findings);
    // The report is printed in either case, so its notes can be read even when this returns a
    // failure status.
    return findings.found() ? cli::Ok : cli::Unreachable;
}
