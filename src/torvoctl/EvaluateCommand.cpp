// evaluate: the service's own training tried on folds of the labelled rows (by row, by target,
// by day, or before and after a time), scored per axis sample and per file; with a class table,
// the class model per file and what its alarms would be. The database is only read and the
// service's model files are neither read nor written.

#include "Cli.h"
#include "Commands.h"
#include "CrossValidation.h"
#include "EvaluationReport.h"
#include "GroupFolds.h"
#include "SettingsCheck.h"
#include "StdoutCapture.h"

#include "store/ClassTable.h"
#include "store/FeatureStore.h"
#include "store/TrainingSamples.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QMap>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Passed to the dealing of groups and shown in the report's setup, so a split can be tied to its
// seed.
constexpr uint32_t kSeed = 42;
constexpr int kMaxFolds = 50;

// "fold k of n, elapsed, estimate left" on a terminal, redrawn every second while a fold
// trains; nothing when standard error is not a terminal.
class Progress
{
public:
    // Without a terminal no thread is started, and fold() and the destructor return at once. The
    // thread starts in the constructor's body, after every member it uses has been built and the
    // clock is running.
    explicit Progress(int folds) : folds(folds), shown(::isatty(STDERR_FILENO) == 1)
    {
        clock.start();
        if (shown)
            ticker = std::thread([this] { tick(); });
    }
    // Setting `done` under the mutex keeps the ticker from missing it between its test and its
    // wait. The join has to happen before the members go, since tick() uses them and destroying a
    // joinable std::thread ends the program.
    ~Progress()
    {
        if (!shown)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        wake.notify_all();
        ticker.join();
        // Returns to the first column and erases the line, leaving it free for what is printed
        // next.
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    void fold(int k)
    {
        if (!shown)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The start time is stored together with the fold number, so that the ticker never
            // pairs a new fold with the old time. The notification makes it redraw without waiting
            // out its second.
            current = k;
            foldStarted = clock.elapsed();
        }
        wake.notify_all();
    }

private:
    void tick();

    const int folds;
    const bool shown;
    QElapsedTimer clock;
    std::mutex mutex;
    std::condition_variable wake;
    std::thread ticker;
    // This, foldStarted and done are shared with the ticker thread and are read and written under
    // `mutex`. It counts from 0, so it is also the number of folds finished.
    int current = 0;
    // Milliseconds on `clock` at which the current fold began.
    qint64 foldStarted = 0;
    bool done = false;
};

// Runs on the ticker thread and holds the mutex except while it waits. The estimate takes the mean
// time of the finished folds times all folds, less the time elapsed: with 5 folds, 2 finished
// after 20 s and 25 s elapsed, it shows 20 / 2 * 5 - 25 = 25 s. During the first fold there is no
// mean to use, and an overdue estimate stops at 0.
void Progress::tick()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!done) {
        const double elapsed = clock.elapsed() / 1000.0;
        QString left = "estimating the time left";
        if (current > 0)
            left = QString("about %1 s left")
                       .arg(std::max(0.0, foldStarted / 1000.0 / current * folds - elapsed), 0, 'f',
                            0);
        // The fold is shown counting from 1. Progress goes to standard error, so redirected
        // results on standard output hold none of it.
        std::fprintf(stderr, "\r\033[Kfold %d of %d, %.0f s elapsed, %s", current + 1, folds,
                     elapsed, left.toUtf8().constData());
        std::fflush(stderr);
        // Waiting releases the mutex, which lets fold() and the destructor in. An early or
        // spurious wake-up merely redraws the line, because the loop tests `done` itself.
        wake.wait_for(lock, std::chrono::seconds(1));
    }
}

// The instant a stored time names: a number is Unix seconds, a text an ISO date or time in UTC
// (a date alone is its midnight).
bool instantOf(const QString &stored, qint64 &seconds)
{
    QString text = stored.trimmed();
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (ok && std::isfinite(v) && std::fabs(v) < 1e15) {
        // Rounds down also below zero: -0.5 becomes -1, the second that holds the instant.
        seconds = qint64(std::floor(v));
        return true;
    }
    // Lets "2026-12-20 14:05:00" and "2026-12-20T14:05:00" parse alike.
    text.replace(' ', 'T');
    QDateTime t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid()) {
        const QDate d = QDate::fromString(text, Qt::ISODate);
        if (!d.isValid())
            return false;
        t = QDateTime(d, QTime(0, 0), Qt::UTC);
    }
    // A text without a zone is parsed as local time. Changing only the spec keeps its clock
    // reading, so 14:05 means 14:05 UTC whatever zone the machine is in; a text with Z or an
    // offset keeps its own.
    if (t.timeSpec() == Qt::LocalTime)
        t.setTimeSpec(Qt::UTC);
    seconds = t.toSecsSinceEpoch();
    return true;
}

// What the options ask for, checked before the database is read.
struct Request
{
    cli::Paths paths;
    RowFilter filter;
    // The filter options in words, for the report and for error lines.
    QString filters;
    // Set to 1 for a holdout, where fold 0 is the tested side.
    int folds = 5;
    // One of row, target and day from the option, or "holdout", which is set internally and which
    // --group itself refuses.
    QString group = "row";
    QString timeField = "StartTime";
    QString holdout; // as given; empty without --holdout-after
    // Unix seconds; has a meaning only when group is "holdout".
    qint64 holdoutAt = 0;
    bool json = false;
    bool csv = false;
    PlotSize size;
    QString png;
    QList<LabelClass> classes; // the class table; empty: the per-axis model
};

void addEvaluateOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        "torvoctl evaluate: cross-validate the service's training (same rows, scaling and forest) "
        "on the labelled rows, scored per axis sample (as the service's training report counts "
        "them) and per file (the alarm type the service decides from the three axes): "
        "precision, recall, F1 and support per class, accuracy, balanced accuracy and the "
        "confusion matrix. The three axes of a row always fall in one fold; --group keeps "
        "whole machines or days together, --holdout-after tests on the rows after a time. With a "
        "class table (torvoctl classes) it evaluates the model the service then trains: one "
        "forest per class over the row's 30 features, the best score deciding the file's class, "
        "scored by class name, with the alarm view: false alarms (rows of a level-0 class that "
        "raise an alarm) and missed alarms (rows of level 1 or more that raise a lower level or "
        "none); rows whose label is not in the table take no part. The "
        "database is only read; the model files are not touched. Shows progress on a terminal.\n"
        "Exit status: 0 evaluated, 1 usage error, 2 database unreadable, too few labelled rows "
        "or groups for the folds, a training failed or the picture cannot be written.");
    cli::addCommonOptions(parser);
    cli::addFilterOptions(parser);
    // The defaults given here are what parser.value() returns for an option that is absent.
    // Whether the user really gave one has to be asked with isSet().
    parser.addOption({"folds", "Number of folds (default 5).", "N", "5"});
    parser.addOption({"group",
                      "What stays whole in one fold: row (default), target (leave whole machines "
                      "out) or day (whole UTC days of --time).",
                      "WHAT", "row"});
    parser.addOption({"time",
                      "What --group day and --holdout-after read: StartTime (default; Unix "
                      "seconds or an ISO time, UTC) or created_at.",
                      "COLUMN", "StartTime"});
    parser.addOption({"holdout-after",
                      "Train on the rows before TIME, test on those at or after it (Unix "
                      "seconds or UTC YYYY-MM-DD[ HH[:MM[:SS]]]); no folds.",
                      "TIME"});
    parser.addOption({"json", "Every figure as one JSON object instead of the text."});
    parser.addOption(
        {"csv", "Every figure as CSV lines (level,figure,fold,class,predicted,value)."});
    cli::addPictureOptions(parser,
                           "Draw the file-level confusion matrix and the recall of each class.");
}

// Lists the filters in the order of the names below, not that of the command line, and repeats the
// name for each value: "target P1, target P2, label 3". A filter option missing from the list
// would still apply but go unreported.
QString describeFilters(const QCommandLineParser &parser)
{
    QStringList parts;
    for (const char *name :
         {"id", "target", "from", "to", "created-from", "created-to", "label", "limit", "latest"})
        for (const QString &v : parser.values(name))
            parts << QString("%1 %2").arg(name, v);
    return parts.join(", ");
}

// Ensures: true with `r` filled from valid options; false with exitCode Usage otherwise.
bool requestFromOptions(const QCommandLineParser &parser, Request &r, int &exitCode)
{
    // Returns false so that a check can print, set the exit code and leave in one statement.
    auto usage = [&](const QString &why) {
        exitCode = cli::fail(cli::Usage, "evaluate: " + why);
        return false;
    };
    if (!parser.positionalArguments().isEmpty())
        return usage("takes no arguments besides options");
    bool ok = false;
    r.folds = parser.value("folds").toInt(&ok);
    if (!ok || r.folds < 2 || r.folds > kMaxFolds)
        return usage(QString("--folds '%1' is not a whole number from 2 to %2")
                         .arg(parser.value("folds"))
                         .arg(kMaxFolds));
    r.group = parser.value("group");
    if (r.group != "row" && r.group != "target" && r.group != "day")
        return usage(QString("--group wants row, target or day, not '%1'").arg(r.group));
    r.timeField = parser.value("time");
    if (r.timeField != "StartTime" && r.timeField != "created_at")
        return usage(QString("--time wants StartTime or created_at, not '%1'").arg(r.timeField));
    if (parser.isSet("holdout-after")) {
        // Tests isSet() rather than the values, since the defaults of --folds and --group are
        // there even when neither was given.
        if (parser.isSet("folds") || parser.isSet("group"))
            return usage("--holdout-after tests the rows after a time and takes no --folds or "
                         "--group");
        r.holdout = parser.value("holdout-after");
        if (!instantOf(r.holdout, r.holdoutAt))
            return usage(QString("--holdout-after wants Unix seconds or a UTC time like "
                                 "2026-12-20 or '2026-12-20 14:05:00', not '%1'")
                             .arg(r.holdout));
        // From here on the holdout is a run of one fold: rows before the time get fold -1 and only
        // train, the others get fold 0 and are tested.
        r.group = "holdout";
        r.folds = 1;
    } else if (parser.isSet("time") && r.group != "day") {
        // Refused rather than ignored, so that nobody takes the column to have had an effect. The
        // default value passes, because isSet() is false for it.
        return usage("--time is read by --group day and --holdout-after only");
    }
    if (parser.isSet("csv") && parser.isSet("json"))
        return usage("--csv and --json exclude each other");
    r.json = parser.isSet("json");
    r.csv = parser.isSet("csv");
    // Both print their own error and set exitCode, which can be Unreachable here as well as Usage.
    if (!cli::filterFromOptions(parser, r.filter, exitCode) ||
        !cli::pictureFromOptions(parser, "evaluate", r.size, r.png, exitCode))
        return false;
    r.filters = describeFilters(parser);
    r.paths = cli::paths(parser);
    return true;
}

// Ensures: true with the class table read into r.classes; false with exitCode Unreachable.
bool readClasses(Request &r, int &exitCode)
{
    QString error;
    // Needs r.paths, so requestFromOptions has to run first. An empty list is a success and
    // selects the per-axis model.
    if (readLabelClasses(r.paths.db, r.classes, error))
        return true;
    exitCode = cli::fail(cli::Unreachable, "evaluate: " + error);
    return false;
}

// The labelled rows as the service's training would take them, each with what it is grouped by.
struct Loaded
{
    // Index i means the same database row in rows, targets and times, and in rowSamples when there
    // is a class table. Whatever adds to one must add to the others.
    std::vector<CrossValidation::Row> rows;             // with a class table: id and label only
    std::vector<RowClassifier::sample_type> rowSamples; // with a class table, one per row
    std::vector<QByteArray> targets;
    std::vector<QByteArray> times; // the column --time names
    // Counts axes, not rows, and stays 0 with a class table: a row with two unusable axes adds 2.
    long samplesLeftOut = 0;
    std::map<int, long> outsideTable; // rows per label that is not in the class table
    long rowsLeftOut = 0;             // class rows without ten finite features on every axis
    // The upper limit to which the per-axis model's labels and predictions are clamped.
    int numClasses = 0;
};

// A labelled row as the class model's training takes it. Ensures: true when it takes part.
bool takeClassRow(const Request &r, const FeatureRow &f, CrossValidation::Row &row, Loaded &out)
{
    // Both refusals happen before anything is appended, so a refused row leaves the vectors in
    // step; it is only counted under its reason.
    if (!findClass(r.classes, f.Label)) {
        ++out.outsideTable[f.Label];
        return false;
    }
    RowClassifier::sample_type sample;
    if (!RowClassifier::row_sample(parseFeatureText(QString::fromUtf8(f.x), false),
                                   parseFeatureText(QString::fromUtf8(f.y), false),
                                   parseFeatureText(QString::fromUtf8(f.z), false), sample)) {
        ++out.rowsLeftOut;
        return false;
    }
    // The features go to rowSamples and row.axes stays unfilled. The flags are set so that
    // loadRows counts the row as usable.
    row.kept[0] = row.kept[1] = row.kept[2] = true;
    out.rowSamples.push_back(sample);
    return true;
}

// Ensures: true with at least one labelled row; false with exitCode Unreachable otherwise.
bool loadRows(const Request &r, Loaded &out, int &exitCode)
{
    RandomForestClassifier classifier;
    out.numClasses = classifier.get_num_classes();
    QString error;
    bool read;
    {
        // The service's selection prints its "[train] drop" lines; the tool's output stays clean.
        StdoutCapture quiet;
        read = forEachFeatureRow(
            r.paths.db, r.filter,
            [&](const FeatureRow &f) {
                // Label 0 means unlabelled; such rows are passed over without being counted.
                if (f.Label == 0)
                    return true;
                CrossValidation::Row row;
                row.id = f.id;
                row.label = f.Label;
                const QByteArray *axes[3] = {&f.x, &f.y, &f.z};
                if (!r.classes.isEmpty() && !takeClassRow(r, f, row, out))
                    return true;
                // The loop does not run at all with a class table, where takeClassRow has already
                // done the selection.
                for (int a = 0; a < 3 && r.classes.isEmpty(); ++a) {
                    std::vector<CrossValidation::sample_type> kept;
                    std::vector<double> labels;
                    // Selecting from a single row asks the service's own rule about this one axis.
                    // The result converts to whether it was kept, and only then is kept.front()
                    // read.
                    row.kept[a] = classifier.select_training_rows(
                        {parseFeatureText(QString::fromUtf8(*axes[a]), false)}, {f.Label}, kept,
                        labels);
                    if (row.kept[a])
                        row.axes[a] = kept.front();
                    else
                        ++out.samplesLeftOut;
                }
                // A row is added even when none of its axes was kept: it still takes a place in
                // the folds and in the row count, and is tested as a file left out.
                out.rows.push_back(row);
                // Builds a new array from the bytes instead of sharing the row's, so what is kept
                // does not depend on the row's storage after the callback returns.
                out.targets.emplace_back(f.target.constData(), f.target.size());
                const QByteArray &t = r.timeField == "created_at" ? f.created_at : f.StartTime;
                out.times.emplace_back(t.constData(), t.size());
                return true;
            },
            error);
    }
    if (!read) {
        exitCode = cli::fail(cli::Unreachable, "evaluate: " + error);
        return false;
    }
    // One kept axis in one row is enough to go on. Without this test, a database whose labelled
    // rows are all unusable would get as far as training the first fold.
    const bool any = std::any_of(out.rows.begin(), out.rows.end(), [](const auto &row) {
        return row.kept[0] || row.kept[1] || row.kept[2];
    });
    if (!any) {
        exitCode =
            cli::fail(cli::Unreachable,
                      QString("evaluate: no usable labelled rows %1 %2 (label rows first%3)")
                          .arg(r.filters.isEmpty() ? "in" : "match the filters in", r.paths.db,
                               r.classes.isEmpty() ? QString()
                                                   : QString(", with labels of the class table")));
        return false;
    }
    return true;
}

// How the rows are dealt: one fold per row (-1: trains only), and what each fold tests.
struct Split
{
    std::vector<int> fold;
    std::vector<long> foldRows;
    // The target or day names in each fold; the lists are empty for --group row and for a holdout.
    std::vector<QStringList> foldGroups;
    // Filled for a holdout only; with folds, each row trains in every fold but its own.
    long trainRows = 0;
    // Remarks for the report about classes that the split cannot test or train properly.
    QStringList notes;
};

QString plural(long n, const QString &one, const QString &many)
{
    return QString("%1 %2").arg(n).arg(n == 1 ? one : many);
}

// Requires labels sorted, without duplicates and holding `label`: in {1, 3, 4}, label 3 has index
// 1. A label that is absent would yield a neighbour's index or one past the end.
size_t classIndex(const std::vector<int> &labels, int label)
{
    return size_t(std::lower_bound(labels.begin(), labels.end(), label) - labels.begin());
}

// Ensures: true with each row's group (its own index for --group row; -1 before the holdout time
// and 0 after it) and the names of the target or day groups; false with `why` for a time that
// cannot be read.
bool groupRows(const Request &r, const Loaded &data, std::vector<int> &groupOf, QStringList &names,
               QString &why)
{
    const size_t n = data.rows.size();
    groupOf.assign(n, 0);
    // Maps a target or day to its group number. Numbers are given in order of first appearance, so
    // names[number] leads back to the name.
    QHash<QString, int> index;
    for (size_t i = 0; i < n; ++i) {
        if (r.group == "row") {
            groupOf[i] = int(i);
            continue;
        }
        QString key;
        if (r.group == "target") {
            key = QString::fromUtf8(data.targets[i]);
        } else {
            qint64 t = 0;
            // One unreadable time fails the whole split; the row is not dropped, as that would
            // change what is evaluated without a word.
            if (!instantOf(QString::fromUtf8(data.times[i]), t)) {
                why = QString("%1 '%2' of row %3 reads as no time%4")
                          .arg(r.timeField, QString::fromUtf8(data.times[i]))
                          .arg(data.rows[i].id)
                          .arg(r.timeField == "StartTime" ? " (try --time created_at)" : "");
                return false;
            }
            if (r.group == "holdout") {
                // A row exactly at the holdout time is tested, not trained on.
                groupOf[i] = t < r.holdoutAt ? -1 : 0;
                continue;
            }
            // Days are cut at midnight UTC, so rows at 23:59 and 00:01 UTC fall in different
            // groups.
            key = QDateTime::fromSecsSinceEpoch(t, Qt::UTC).date().toString(Qt::ISODate);
        }
        auto it = index.find(key);
        if (it == index.end()) {
            it = index.insert(key, names.size());
            names << key;
        }
        groupOf[i] = it.value();
    }
    return true;
}

// Ensures: true with the rows before the holdout training and the rest tested; false with `why`
// when one side is empty.
bool holdoutSplit(const Request &r, const Loaded &data, const std::vector<int> &labels,
                  const std::vector<int> &groupOf, Split &s, QString &why)
{
    // groupRows has already written -1 and 0 for a holdout, which are fold numbers as they stand.
    s.fold = groupOf;
    s.trainRows = long(std::count(s.fold.begin(), s.fold.end(), -1));
    s.foldRows = {long(s.fold.size()) - s.trainRows};
    s.foldGroups = {QStringList()};
    if (s.trainRows == 0 || s.foldRows[0] == 0) {
        why = QString("no labelled rows %1 %2 in %3 (%4)")
                  .arg(s.trainRows == 0 ? "before" : "at or after", r.holdout, r.paths.db,
                       r.timeField);
        return false;
    }
    // Marks which labels occur on each side of the time. A class found only on the tested side
    // still counts in the scores, although no model has seen it, so the report gets a note.
    std::vector<bool> trained(labels.size(), false), tested(labels.size(), false);
    for (size_t i = 0; i < s.fold.size(); ++i)
        (s.fold[i] < 0 ? trained : tested)[classIndex(labels, data.rows[i].label)] = true;
    for (size_t c = 0; c < labels.size(); ++c)
        if (tested[c] && !trained[c])
            s.notes << QString("class %1 is tested but has no row before %2 to train on")
                           .arg(EvaluationReport::className(labels[c], r.classes), r.holdout);
    return true;
}

// Ensures: true with whole groups dealt to r.folds folds; false with `why` when the groups are
// fewer than the folds.
bool foldSplit(const Request &r, const Loaded &data, const std::vector<int> &labels,
               const std::vector<int> &groupOf, const QStringList &names, Split &s, QString &why)
{
    const size_t n = data.rows.size();
    const QString many = r.group == "target" ? "targets" : r.group == "day" ? "days" : "rows";
    // Drops the final s: "targets" gives "target", "days" gives "day".
    const QString one = many.left(many.size() - 1);
    // groupRows leaves names empty for --group row, where every row is a group of its own.
    const size_t groups = r.group == "row" ? n : size_t(names.size());
    // Fewer groups than folds would leave a fold with nothing to test. The hint about --folds
    // appears from 2 groups up, since 2 is the lowest number the option accepts.
    if (groups < size_t(r.folds)) {
        const QString counted = r.group == "row"
                                    ? plural(long(groups), "labelled row", "labelled rows")
                                    : plural(long(groups), one, many) + " with labelled rows";
        why = QString("%1 %2 too few for %3 folds%4")
                  .arg(counted, groups == 1 ? "is" : "are")
                  .arg(r.folds)
                  .arg(groups >= 2 ? QString(" (--folds %1 at most)").arg(groups) : QString());
        return false;
    }
    // counts[g][c] is the number of rows of group g with the c-th label. The dealing sees these
    // counts and not the rows.
    std::vector<std::vector<long>> counts(groups, std::vector<long>(labels.size(), 0));
    for (size_t i = 0; i < n; ++i)
        ++counts[size_t(groupOf[i])][classIndex(labels, data.rows[i].label)];
    const std::vector<int> groupFold = GroupFolds::deal(counts, r.folds, kSeed);
    s.fold.assign(n, 0);
    s.foldRows.assign(size_t(r.folds), 0);
    s.foldGroups.assign(size_t(r.folds), QStringList());
    for (size_t i = 0; i < n; ++i) {
        // Every row takes the fold of its group, which is what keeps a machine or a day from being
        // trained on and tested at once.
        s.fold[i] = groupFold[size_t(groupOf[i])];
        ++s.foldRows[size_t(s.fold[i])];
    }
    // For single rows there are no names to index, so the lists stay empty.
    if (r.group != "row")
        for (size_t g = 0; g < groups; ++g)
            s.foldGroups[size_t(groupFold[g])] << names[int(g)];
    // Say where the groups cannot give every fold a share of a class.
    for (size_t c = 0; c < labels.size(); ++c) {
        // The number of groups with at least one row of the class. With 5 folds and a class held
        // by 2 targets, the note speaks of 5 - 2 = 3 folds without it.
        long holding = 0;
        for (size_t g = 0; g < groups; ++g)
            holding += counts[g][c] > 0 ? 1 : 0;
        if (holding >= r.folds)
            continue;
        QString note =
            QString("class %1 is in %2 only, so %3 of the %4 folds test none of it")
                .arg(EvaluationReport::className(labels[c], r.classes), plural(holding, one, many))
                .arg(r.folds - holding)
                .arg(r.folds);
        // When the only group with the class is tested, the other folds' rows hold none of it, so
        // that fold's model cannot have learned it.
        if (holding == 1)
            note += ", and the fold that does has none of it to train on";
        s.notes << note;
    }
    return true;
}

// Ensures: true with a split of every row; false with exitCode Unreachable when a time cannot be
// read, the groups are too few for the folds or a holdout leaves one side empty.
bool splitRows(const Request &r, const Loaded &data, const std::vector<int> &labels, Split &s,
               int &exitCode)
{
    std::vector<int> groupOf;
    QStringList names;
    QString why;
    // The split runs only when the grouping succeeded, so `why` holds the reason of the step that
    // failed.
    const bool ok = groupRows(r, data, groupOf, names, why) &&
                    (r.group == "holdout" ? holdoutSplit(r, data, labels, groupOf, s, why)
                                          : foldSplit(r, data, labels, groupOf, names, s, why));
    if (!ok)
        exitCode = cli::fail(cli::Unreachable, "evaluate: " + why);
    return ok;
}

} // namespace

// Goes from options to database, split, cross-validation and report, each stage using what the one
// before it filled in. A stage that fails has set the exit code and printed its error, and the
// report is not written.
int runEvaluate(const QStringList &args)
{
    QCommandLineParser parser;
    addEvaluateOptions(parser);
    int code = cli::Ok;
    Request r;
    // The order matters: the class table is read from the path the options give. When help was
    // printed, parse returns false with the code still Ok, so the command ends with status 0.
    if (!cli::parse(parser, args, code) || !requestFromOptions(parser, r, code) ||
        !readClasses(r, code))
        return code;
    // An unknown target ends here as a usage error that names the existing ones, before the rows
    // are read and found to be none.
    if (!cli::checkTargets(r.paths.db, r.filter.targets, code))
        return code;
    QElapsedTimer clock;
    clock.start();

    Loaded data;
    if (!loadRows(r, data, code))
        return code;
    settingscheck::warnOtherSettings(parser, r.paths.db, data.rows);
    // Sorted and without duplicates, as classIndex requires for its binary search.
    std::vector<int> labels;
    for (const auto &row : data.rows)
        labels.push_back(row.label);
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    Split split;
    if (!splitRows(r, data, labels, split, code))
        return code;

    CrossValidation::Outcome outcome;
    QString error;
    {
        // The inner block ends Progress before the report is made, so the ticker has stopped and
        // its line is gone by then.
        Progress progress(r.folds);
        const auto onFold = [&](int k) { progress.fold(k); };
        bool ran = false;
        if (r.classes.isEmpty()) {
            ran = CrossValidation::run(data.rows, split.fold, r.folds, data.numClasses, onFold,
                                       outcome, error);
        } else {
            // runByClass takes labels and ids as separate vectors; filled in row order, they match
            // data.rowSamples and split.fold index by index.
            std::vector<int> rowLabels, tableLabels;
            std::vector<qint64> ids;
            for (const auto &row : data.rows) {
                rowLabels.push_back(row.label);
                ids.push_back(row.id);
            }
            // Table order is kept, because the forests are trained in the order of this list.
            for (const LabelClass &c : r.classes)
                tableLabels.push_back(c.label);
            ran = CrossValidation::runByClass(data.rowSamples, rowLabels, ids, split.fold, r.folds,
                                              tableLabels, onFold, outcome, error);
        }
        if (!ran)
            return cli::fail(cli::Unreachable, "evaluate: " + error);
    }

    EvaluationSetup setup;
    setup.db = r.paths.db;
    setup.filters = r.filters;
    setup.grouping = r.group;
    setup.timeField = r.timeField;
    setup.holdoutAfter = r.holdout;
    setup.folds = r.folds;
    setup.seed = kSeed;
    setup.rows = long(data.rows.size());
    // The per-axis model counts three samples a row, those left out included: 40 rows make 120.
    // The class model has one sample a row.
    setup.samples = r.classes.isEmpty() ? 3 * setup.rows : setup.rows;
    setup.samplesLeftOut = data.samplesLeftOut;
    setup.classes = r.classes;
    setup.outsideTable = data.outsideTable;
    setup.rowsLeftOut = data.rowsLeftOut;
    setup.labels = labels;
    setup.foldRows = split.foldRows;
    setup.foldGroups = split.foldGroups;
    setup.trainRows = split.trainRows;
    setup.notes = split.notes;
    // Covers reading, splitting, training and prediction, but not drawing or writing.
    setup.seconds = double(clock.nsecsElapsed()) / 1e9;
    const EvaluationReport report(setup, outcome);
    // The picture comes before any output, so a file that cannot be written leaves standard output
    // empty.
    if (!r.png.isEmpty() && !report.draw(r.png, r.size, error))
        return cli::fail(cli::Unreachable, "evaluate: " + error);
    QByteArray out = r.json ? report.json() : r.csv ? report.csv() : report.text();
    // Added to the plain text only; a further line would break the JSON object or the CSV columns.
    if (!r.png.isEmpty() && !r.json && !r.csv)
        out += "\nPicture: " + r.png.toUtf8() + "\n";
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return cli::Ok;
}
