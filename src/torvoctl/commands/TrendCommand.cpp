// trend --target T: one feature of one target over time, per axis, coloured by label and ringed
// by the alarm type each row raised.

#include "torvoctl/access/ReadOnlyFeatureDb.h"
#include "torvoctl/access/TrendPoints.h"
#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Commands.h"
#include "torvoctl/commands/TrendScore.h"
#include "torvoctl/views/FeatureNames.h"
#include "torvoctl/views/TrendPlot.h"
#include "torvoctl/views/TrendText.h"

#include "features/AnalysisSettings.h"
#include "log/LogText.h"
#include "machine/MeasureColumns.h"

#include <QLoggingCategory>
#include <QStringList>

#include <algorithm>
#include <cstdio>

namespace {

void addTrendOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        "One feature of one target over time, per axis, with the label of each row and the "
        "alarm type it raised (as the service kept it): a table, --csv, --json or a --png "
        "picture (dots coloured by label, rings by alarm type; rows without a kept alarm have "
        "no ring).\n"
        "Exit status: 0 shown, 1 usage error or unknown target, 2 database unreadable, no row "
        "with a readable time, or picture unwritable.");
    cli::addCommonOptions(parser);
    parser.addOption({"target", "The target whose rows to show (required).", "T"});
    // The default lets featureIndex find a feature when none is given. QCommandLineParser::isSet
    // stays false for a default, which is how trendRequest tells a named feature from this one.
    parser.addOption({"feature", "The feature (default Envelope_RMS): " + featureNameList() + ".",
                      "NAME", "Envelope_RMS"});
    parser.addOption({"measure",
                      "A physical measure in place of the feature (with units set): rpm, " +
                          measureNames().join(", ") + ".",
                      "NAME"});
    // No default is declared, so without the option trendRequest leaves the time column empty and
    // does not check it.
    parser.addOption({"time",
                      "The time of a row: StartTime or created_at (default StartTime when every "
                      "chosen row's StartTime is a time: epoch seconds or milliseconds, or ISO "
                      "text; else created_at).",
                      "COLUMN"});
    cli::addStartOptions(parser);
    parser.addOption({"score",
                      "The target's novelty score against its baseline instead of a feature: "
                      "the picture draws the alert and alarm thresholds, shades the baseline's "
                      "own files and rings the files in alert or alarm."});
    parser.addOption({"csv", "Print the series as CSV."});
    parser.addOption({"json", "Print the series as a JSON array."});
    cli::addPictureOptions(parser, "Draw the series.");
    parser.addOption({"log", "Draw the values on a logarithmic axis (values not above 0 are left "
                             "out of the picture); with --png."});
}

// Ensures: true with `req` filled from the options; false with exitCode set after printing
// what is wrong.
bool trendRequest(const QCommandLineParser &parser, TrendRequest &req, int &exitCode)
{
    if (!parser.positionalArguments().isEmpty()) {
        exitCode = cli::fail(cli::Usage, "trend: takes no arguments besides options");
        return false;
    }
    // An option given with an empty value still counts as set, so the value is tested as well.
    if (!parser.isSet("target") || parser.value("target").isEmpty()) {
        exitCode = cli::fail(cli::Usage, "trend: --target T is required");
        return false;
    }
    req.target = parser.value("target");
    // A negative index stands for an unknown name; past this check `req.feature` is a valid index.
    req.feature = featureIndex(parser.value("feature"));
    if (req.feature < 0) {
        exitCode = cli::fail(cli::Usage, QString("trend: unknown feature '%1'; one of %2")
                                             .arg(parser.value("feature"), featureNameList()));
        return false;
    }
    req.measure = parser.value("measure");
    // A measure replaces the feature, so naming both is refused, while the default feature does
    // not count as named. `rpm` is accepted in addition to measureNames().
    if (parser.isSet("measure") &&
        (parser.isSet("feature") || !(QStringList{"rpm"} + measureNames()).contains(req.measure))) {
        exitCode = cli::fail(cli::Usage,
                             QString("trend: --measure takes one of rpm, %1 (and no --feature)")
                                 .arg(measureNames().join(", ")));
        return false;
    }
    req.timeColumn = parser.value("time");
    // Only a value the user gave is checked, and the match is case-sensitive: `starttime` is
    // refused.
    if (parser.isSet("time") && req.timeColumn != "created_at" && req.timeColumn != "StartTime") {
        exitCode = cli::fail(
            cli::Usage,
            QString("trend: --time '%1' is neither created_at nor StartTime").arg(req.timeColumn));
        return false;
    }
    // Both would write to the same standard output, and the two formats cannot be mixed there.
    // showScoreTrend relies on this check too, as it gets both flags.
    if (parser.isSet("csv") && parser.isSet("json")) {
        exitCode = cli::fail(cli::Usage, "trend: --csv and --json exclude each other");
        return false;
    }
    if (!cli::pictureFromOptions(parser, "trend", req.size, req.png, exitCode))
        return false;
    req.logScale = parser.isSet("log");
    // The logarithmic axis exists only in the picture, so --log without a file is refused instead
    // of being silently ignored. It needs `req.png`, which pictureFromOptions has just filled.
    if (req.logScale && req.png.isEmpty()) {
        exitCode = cli::fail(cli::Usage, "trend: --log draws a picture: give --png FILE too");
        return false;
    }
    return true;
}

// Ensures: true when there are points to show, after warning of rows left out; false with
// exitCode Unreachable otherwise.
bool checkPoints(const ReadOnlyFeatureDb &store, const QString &db, const TrendRequest &req,
                 const std::vector<TrendPoint> &points, long untimed, int &exitCode)
{
    const QString &timeColumn = req.timeColumn;
    // Two counts tell three cases apart. No points and nothing untimed means no row was found at
    // all; no points but some untimed means rows exist without a readable time; points together
    // with untimed rows is worth only a warning.
    if (points.empty() && untimed == 0) {
        QStringList missing;
        QString error;
        // With a time range set, an empty result may be due to the range and not to the target. If
        // the lookup finds that the target is not missing, the message blames --from and --to; if
        // the lookup itself fails, the general message with the known targets is used.
        const bool bounded = !req.filter.startFrom.isEmpty() || !req.filter.startTo.isEmpty();
        if (bounded && findMissingTargets(db, {req.target}, missing, error) && missing.isEmpty())
            exitCode = cli::fail(
                cli::Usage,
                QString("trend: no rows of target '%1' within --from and --to").arg(req.target));
        else
            exitCode =
                cli::fail(cli::Usage, QString("trend: no rows of target '%1' in %2 (%3)")
                                          .arg(req.target, db, knownTargets(store.database())));
        return false;
    }
    // `untimed` is above 0 here, so the target does have rows. The hint names the other time
    // column: after StartTime it suggests created_at, and the reverse.
    if (points.empty()) {
        exitCode = cli::fail(cli::Unreachable,
                             QString("trend: no %1 of target '%2' reads as a time; try --time %3")
                                 .arg(timeColumn, req.target,
                                      timeColumn == "StartTime" ? "created_at" : "StartTime"));
        return false;
    }
    // Written to stderr, so that CSV or JSON on standard output can still be parsed.
    if (untimed > 0)
        std::fprintf(stderr, "torvoctl: trend: %ld rows left out, their %s is not a time\n",
                     untimed, timeColumn.toUtf8().constData());
    return true;
}

} // namespace

// Collects the request, reads and checks the points, sorts them by time and then hands them to one
// kind of output. Each helper in the chains below sets `code` when it returns false, so the caller
// only passes it on.
int runTrend(const QStringList &args)
{
    QCommandLineParser parser;
    addTrendOptions(parser);
    int code = cli::Ok;
    TrendRequest req;
    if (!cli::parse(parser, args, code) || !trendRequest(parser, req, code))
        return code;

    // Silences qDebug() output of the default category before the settings and the database are
    // read; warnings still appear.
    QLoggingCategory::setFilterRules("default.debug=false");
    // The settings name the samples' unit for the picture's axis; trend reads no other setting,
    // so settings it cannot read leave the axis in sample units.
    AnalysisSettings settings;
    QString unitsError;
    if (AnalysisSettings::load(parser.isSet("settings") ? parser.value("settings")
                                                        : AnalysisSettings::path(),
                               settings, unitsError))
        req.sampleUnit = sampleUnitName(settings.units);
    // The readers below take the path and not this connection. Opening it first reports an
    // unreadable database early and gives checkPoints the database for its list of known targets.
    const QString db = cli::paths(parser).db;
    ReadOnlyFeatureDb store;
    QString error;
    if (!store.open(db, error))
        return cli::fail(cli::Unreachable, "trend: " + error);
    // startBounds adds the time range to this same filter, so target and range must both be in
    // place before readPoints uses the request.
    req.filter.targets = QStringList{req.target};
    if (!cli::startBounds(parser, req.filter, code) || !cli::readClasses(db, req.classes, code))
        return code;
    std::vector<TrendPoint> points;
    long untimed = 0;
    // The order matters. checkPoints has to judge the rows as they were read, because
    // measurePoints may leave `points` empty for another reason, which gets its own message below.
    if (!readPoints(db, req, points, untimed, code) ||
        !checkPoints(store, db, req, points, untimed, code) ||
        !measurePoints(db, req, points, code))
        return code;
    // checkPoints has already ruled out an empty list, so if it is empty now, no row had the
    // measure.
    if (points.empty())
        return cli::fail(cli::Usage, QString("trend: no row of target '%1' has the measure %2 "
                                             "(measures need units and a machine profile)")
                                         .arg(req.target, req.measure));
    // A stable sort keeps rows of the same second in the order they were read, so repeated runs
    // over the same rows give the same output. showScoreTrend requires this time order.
    std::stable_sort(points.begin(), points.end(), [](const TrendPoint &a, const TrendPoint &b) {
        return a.seconds < b.seconds;
    });
    // The score view produces its own picture and text, so it leaves before the logarithmic
    // warning and the feature output below.
    if (parser.isSet("score"))
        return showScoreTrend(db, req, points, parser.isSet("csv"), parser.isSet("json"));

    if (req.logScale) {
        // Counts rows, not values: a row with 0.5, 0 and 2 counts once, although only its second
        // axis is affected. The negated test also catches NaN, which a plain comparison with `<=
        // 0` would miss.
        const long notPositive =
            long(std::count_if(points.begin(), points.end(), [](const TrendPoint &p) {
                return !(p.value[0] > 0 && p.value[1] > 0 && p.value[2] > 0);
            }));
        if (notPositive > 0)
            std::fprintf(stderr,
                         "torvoctl: trend: %ld rows with a value not above 0 on some axis "
                         "are left out of that axis's logarithmic picture\n",
                         notPositive);
    }
    // Drawn before anything is printed, so a picture that cannot be written leaves standard output
    // empty.
    if (!req.png.isEmpty() && !drawTrend(req, points, error))
        return cli::fail(cli::Unreachable, "trend: " + error);
    // CSV and JSON are printed even when a picture was drawn too. The table appears only without a
    // picture; a picture alone is confirmed with one line.
    if (parser.isSet("csv"))
        printTrendCsv(req, points);
    else if (parser.isSet("json"))
        printTrendJson(req, points);
    else if (req.png.isEmpty())
        printTrendTable(req, points);
    else
        std::printf("Picture: %s (%zu rows of target %s)\n",
                    visibleText(req.png.toUtf8()).constData(), points.size(),
                    visibleText(req.target.toUtf8()).constData());
    return cli::Ok;
}
