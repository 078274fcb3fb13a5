// evaluate: the service's own training tried on folds of the labelled rows (by row, by target,
// by day, or before and after a time), scored per axis sample and per file; with a class table,
// the class model per file and what its alarms would be. With --model, the service's model files
// decide the rows instead, as the service decides them. The database is only read and the
// model files are never written.

#include "torvoctl/access/SettingsCheck.h"
#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Commands.h"
#include "torvoctl/evaluation/CrossValidation.h"
#include "torvoctl/evaluation/EvaluationRequest.h"
#include "torvoctl/evaluation/FoldRun.h"
#include "torvoctl/evaluation/FoldSplit.h"
#include "torvoctl/evaluation/LabelledRows.h"
#include "torvoctl/evaluation/ModelScoring.h"
#include "torvoctl/views/EvaluateProgress.h"
#include "torvoctl/views/EvaluationReport.h"

#include "store/ClassTable.h"
#include "store/FeatureStore.h"
#include "store/ModelRecord.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

using evaluate::Loaded;
using evaluate::Progress;
using evaluate::Request;
using evaluate::Split;

// Folds, group and time have defaults, so value() answers even when the option was not given. Code
// that must know whether the user gave one has to ask isSet, as requestFromOptions does.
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
        "With --model [DIR] it trains nothing: the model in use, the service's model files in DIR "
        "(default: --model-dir), decides every filtered labelled row as the service decides its "
        "file, by the class model when the class table names classes and DIR holds "
        "rf_classes.dat, else by the per-axis model; the same figures follow, and --json lists "
        "each file's decision. Rows stored before the newest training may have been trained on: "
        "a warning says how many.\n"
        "Exit status: 0 evaluated, 1 usage error, 2 database unreadable, too few labelled rows "
        "or groups for the folds, a training failed, the model files missing or unreadable or "
        "the picture cannot be written.");
    cli::addCommonOptions(parser);
    cli::addFilterOptions(parser);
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
    // The option is declared without a value, which makes its DIR optional: in "--model m" the
    // parser reads m as a positional argument, and requestFromOptions puts the two together again.
    parser.addOption({"model",
                      "Score the model in use (the model files in DIR, else in --model-dir) "
                      "instead of training folds; takes no --folds, --group, --time or "
                      "--holdout-after."});
    parser.addPositionalArgument("DIR", "With --model: the folder of the model files.", "[DIR]");
    parser.addOption({"json", "Every figure as one JSON object instead of the text."});
    parser.addOption(
        {"csv", "Every figure as CSV lines (level,figure,fold,class,predicted,value)."});
    cli::addPictureOptions(parser,
                           "Draw the file-level confusion matrix and the recall of each class.");
}

// Gives the filters as text for the report, in the order of this list and not as typed: "--limit
// 10 --target pump1" becomes "target pump1, limit 10". An option given twice appears twice.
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
    // Prints the reason, sets the exit status and returns false, so that a failed check can leave
    // in one statement.
    auto usage = [&](const QString &why) {
        exitCode = cli::fail(cli::Usage, "evaluate: " + why);
        return false;
    };
    const QStringList dirs = parser.positionalArguments();
    r.model = parser.isSet("model");
    if (!dirs.isEmpty() && !r.model)
        return usage("takes no arguments besides options");
    // Nothing is trained in this mode, so options that shape the folds would have no effect and
    // are refused. Their defaults do not trip the check, as isSet sees only what was given.
    if (r.model) {
        for (const char *name : {"folds", "group", "time", "holdout-after"})
            if (parser.isSet(name))
                return usage(QString("--model scores the model files as they are and takes no "
                                     "--%1")
                                 .arg(name));
        if (dirs.size() > 1 || (dirs.size() == 1 && parser.isSet("model-dir")))
            return usage("--model takes one model folder (DIR or --model-dir)");
    }
    QString why;
    // This has to come before the holdout block, which puts its own group and number of folds in
    // place of the ones read here.
    if (!evaluate::foldsFromOptions(parser, r, why))
        return usage(why);
    if (parser.isSet("holdout-after")) {
        if (parser.isSet("folds") || parser.isSet("group"))
            return usage("--holdout-after tests the rows after a time and takes no --folds or "
                         "--group");
        // The text is kept as typed for the report, while instantOf turns it into the moment the
        // rows are compared with. One split at that moment counts as a single fold.
        r.holdout = parser.value("holdout-after");
        if (!evaluate::instantOf(r.holdout, r.holdoutAt))
            return usage(QString("--holdout-after wants Unix seconds or a UTC time like "
                                 "2026-12-20 or '2026-12-20 14:05:00', not '%1'")
                             .arg(r.holdout));
        r.group = "holdout";
        r.folds = 1;
    } else if (parser.isSet("time") && r.group != "day") {
        return usage("--time is read by --group day and --holdout-after only");
    }
    if (parser.isSet("csv") && parser.isSet("json"))
        return usage("--csv and --json exclude each other");
    r.json = parser.isSet("json");
    r.csv = parser.isSet("csv");
    // Both helpers set exitCode themselves, so a failure returns directly instead of going through
    // usage.
    if (!cli::filterFromOptions(parser, r.filter, exitCode) ||
        !cli::pictureFromOptions(parser, "evaluate", r.size, r.png, exitCode))
        return false;
    r.filters = describeFilters(parser);
    r.paths = cli::paths(parser);
    // A DIR argument replaces the folder from the common options; giving both was refused above.
    // The path is made absolute afterwards, so messages and the report name the folder in full
    // whichever way it was given.
    if (!dirs.isEmpty())
        r.paths.modelDir = dirs.first();
    r.paths.modelDir = QFileInfo(r.paths.modelDir).absoluteFilePath();
    return true;
}

// Ensures: true with the class table read into r.classes; false with exitCode Unreachable.
bool readClasses(Request &r, int &exitCode)
{
    QString error;
    QStringList skipped;
    const bool read = readLabelClasses(r.paths.db, r.classes, skipped, error);
    // The warnings go out before the result is looked at, so they appear even when reading the
    // table then failed.
    cli::warn(skipped);
    if (read)
        return true;
    exitCode = cli::fail(cli::Unreachable, "evaluate: " + error);
    return false;
}

// Fills what both ways of evaluating have in common. evaluateModel and runEvaluate add the rest
// once their figures are known.
EvaluationSetup setupOf(const Request &r)
{
    EvaluationSetup setup;
    setup.db = r.paths.db;
    setup.filters = r.filters;
    return setup;
}

// Prints the report in the form asked for and draws its picture.
int writeReport(const Request &r, const EvaluationSetup &setup,
                const CrossValidation::Outcome &outcome)
{
    QString error;
    const EvaluationReport report(setup, outcome);
    // The picture is drawn before the figures are printed, so a failure to write it leaves
    // standard output empty.
    if (!r.png.isEmpty() && !report.draw(r.png, r.size, error))
        return cli::fail(cli::Unreachable, "evaluate: " + error);
    QByteArray out = r.json ? report.json() : r.csv ? report.csv() : report.text();
    // The line is for the text form alone, since it would break the JSON object or the CSV lines.
    if (!r.png.isEmpty() && !r.json && !r.csv)
        out += "\nPicture: " + r.png.toUtf8() + "\n";
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return cli::Ok;
}

// unique drops only equal neighbours, so the labels must be sorted first: 3, 1, 3 becomes 1, 3, 3
// and then 1, 3.
std::vector<int> sortedLabels(const std::vector<CrossValidation::Row> &rows)
{
    std::vector<int> labels;
    for (const auto &row : rows)
        labels.push_back(row.label);
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    return labels;
}

// --model: the service's model files decide every filtered labelled row; nothing is trained.
int evaluateModel(const QCommandLineParser &parser, const Request &r)
{
    QElapsedTimer clock;
    clock.start();
    ModelScoring scoring;
    QString error;
    if (!scoring.load(r.paths.modelDir, r.classes, error))
        return cli::fail(cli::Unreachable, "evaluate: " + error);
    // recorded stays apart from an error: without a recorded training the evaluation goes on, but
    // no row can be counted as older than the model.
    ModelRecord record;
    bool recorded = false;
    if (!latestModelTraining(r.paths.db, record, recorded, error))
        return cli::fail(cli::Unreachable, "evaluate: " + error);
    // From here on the model's own classes count, not r.classes. They are empty when the per-axis
    // model decides, even if the table names classes, and that emptiness selects the per-axis form
    // in the steps below.
    const QList<LabelClass> &classes = scoring.classes();

    std::vector<ModelScoring::Row> rows;
    std::vector<CrossValidation::Row> ids; // for the settings check
    std::map<int, long> outsideTable;
    long beforeTraining = 0;
    // Times of this fixed form, largest unit first, sort as text in the order of time: "09:59:59"
    // comes before "10:00:00". A row stored in the very second of the training does not count as
    // older.
    const QByteArray trainedAt = record.trainedAt.toUtf8();
    const bool read = forEachFeatureRow(
        r.paths.db, r.filter,
        [&](const FeatureRow &f) {
            // Label 0 marks a row as not labelled, so it is passed over without being counted.
            // Labels missing from a class table are counted in outsideTable for the report.
            if (f.Label == 0)
                return true;
            if (!classes.isEmpty() && !findClass(classes, f.Label)) {
                ++outsideTable[f.Label];
                return true;
            }
            ModelScoring::Row row;
            row.id = f.id;
            row.label = f.Label;
            const QByteArray *axes[3] = {&f.x, &f.y, &f.z};
            for (int a = 0; a < 3; ++a)
                row.texts[a] = QString::fromUtf8(*axes[a]);
            rows.push_back(row);
            CrossValidation::Row id;
            id.id = f.id;
            id.label = f.Label;
            ids.push_back(id);
            // Both are the database's UTC "YYYY-MM-DD HH:MM:SS".
            if (recorded && f.created_at < trainedAt)
                ++beforeTraining;
            return true;
        },
        error);
    if (!read)
        return cli::fail(cli::Unreachable, "evaluate: " + error);
    if (rows.empty())
        return evaluate::noRows(r, !classes.isEmpty());
    settingscheck::warnOtherSettings(parser, r.paths.db, ids);
    // With Ok as its status, fail serves to print the warning here; its result is dropped and the
    // evaluation goes on. The marker %3 stands twice in the text, and a single arg() fills both
    // places.
    if (beforeTraining > 0)
        cli::fail(cli::Ok,
                  QString("Warning: %1 of the %2 evaluated rows were stored before the model's "
                          "training (%3 UTC) and may have been in its training set; "
                          "--created-from '%3' evaluates only the rows stored since")
                      .arg(beforeTraining)
                      .arg(rows.size())
                      .arg(record.trainedAt));

    CrossValidation::Outcome outcome;
    // This forest is never trained. It is made to ask for the default number of classes, which the
    // scoring needs.
    RandomForestClassifier defaults;
    scoring.run(rows, defaults.get_num_classes(), outcome);

    EvaluationSetup setup = setupOf(r);
    // All rows are scored by one finished model, so the report gets a single fold holding every
    // row. foldRows and foldGroups must each have one entry to agree with folds.
    setup.grouping = "model";
    setup.folds = 1;
    setup.rows = long(rows.size());
    // The per-axis model decides each of the three axes, the class model the file as a whole: 100
    // rows are 300 samples in the first case and 100 in the second.
    setup.samples = classes.isEmpty() ? 3 * setup.rows : setup.rows;
    setup.classes = classes;
    setup.outsideTable = outsideTable;
    setup.labels = sortedLabels(ids);
    setup.foldRows = {setup.rows};
    setup.foldGroups = {QStringList()};
    setup.modelDir = r.paths.modelDir;
    setup.trainedAt = recorded ? record.trainedAt : QString();
    // Both conditions together mean that the table names classes but the loaded model does not use
    // them. The report has to say so, because its figures are then per axis.
    if (classes.isEmpty() && !r.classes.isEmpty())
        setup.notes << QString("the class table names classes, but %1 holds no class model "
                               "(rf_classes.dat): the per-axis model decides, as the service "
                               "does until it trains one")
                           .arg(r.paths.modelDir);
    setup.seconds = double(clock.nsecsElapsed()) / 1e9;
    return writeReport(r, setup, outcome);
}

} // namespace

// Options, class table and targets are checked before any row is loaded. With --model the work is
// handed to evaluateModel; otherwise the rows are loaded, split and trained fold by fold, and the
// outcome is put into a setup for the report.
int runEvaluate(const QStringList &args)
{
    QCommandLineParser parser;
    addEvaluateOptions(parser);
    int code = cli::Ok;
    Request r;
    // The order counts: readClasses needs the database path that requestFromOptions puts into r.
    // The chain stops at the first failure, and code is then that step's exit status.
    if (!cli::parse(parser, args, code) || !requestFromOptions(parser, r, code) ||
        !readClasses(r, code))
        return code;
    if (!cli::checkTargets(r.paths.db, r.filter.targets, code))
        return code;
    if (r.model)
        return evaluateModel(parser, r);
    QElapsedTimer clock;
    clock.start();

    Loaded data;
    if (!evaluate::loadRows(r, data, code))
        return code;
    settingscheck::warnOtherSettings(parser, r.paths.db, data.rows);
    // The labels are gathered over all loaded rows, so the split and the report work with the same
    // list, whichever labels a single fold happens to hold.
    const std::vector<int> labels = sortedLabels(data.rows);
    Split split;
    if (!evaluate::splitRows(r, data, labels, split, code))
        return code;
    // A single label is a warning and not an error: the folds still run and the report is still
    // written.
    if (labels.size() == 1)
        cli::warn({QString("evaluate: every labelled row is of label %1: with one class there is "
                           "nothing to tell apart, so the figures below say nothing")
                       .arg(labels.front())});

    CrossValidation::Outcome outcome;
    QString error;
    {
        // The inner block ends the life of the progress display before the report is written, so
        // the two do not overlap. onFold hands it the fold numbers from runFolds.
        Progress progress(r.folds);
        const auto onFold = [&](int k) { progress.fold(k); };
        const bool ran = evaluate::runFolds(r, data, split, onFold, outcome, error);
        if (!ran)
            return cli::fail(cli::Unreachable, "evaluate: " + error);
    }

    EvaluationSetup setup = setupOf(r);
    setup.grouping = r.group;
    setup.timeField = r.timeField;
    setup.holdoutAfter = r.holdout;
    setup.folds = r.folds;
    setup.seed = evaluate::kSeed;
    setup.rows = long(data.rows.size());
    // The same count as in evaluateModel, but here r.classes decides, because the training follows
    // the class table itself and not a model file.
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
    // The time covers loading, splitting and training, but not the drawing and printing that
    // follow. Nanoseconds become seconds: 2500000000 gives 2.5.
    setup.seconds = double(clock.nsecsElapsed()) / 1e9;
    return writeReport(r, setup, outcome);
}
