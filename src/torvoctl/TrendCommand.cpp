// trend --target T: one feature of one target over time, per axis, coloured by label and ringed
// by the alarm type each row raised.

#include "Cli.h"
#include "Commands.h"
#include "FeatureNames.h"
#include "PngPlot.h"
#include "ReadOnlyFeatureDb.h"

#include "LogText.h"
#include "store/AlarmHistory.h"
#include "store/TrainingSamples.h"

#include <QDateTime>
#include <QHash>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

namespace {

// Loads one target's rows, turns the stored x, y and z texts into one number each, and prints the
// series or plots it. runTrend drives the work: options become a TrendRequest, readPoints joins
// rows with their kept alarms into Points, checkPoints decides whether anything can be shown, and
// the sorted points go to drawTrend and the printers. The request is filled in stages:
// trendRequest takes the options, runTrend adds the row filter and label classes, and readPoints
// settles the time column. Output must come last, because it reads that column and drawTrend needs
// at least one point.
const char kAxisNames[] = {'x', 'y', 'z'};

// One row of the series. readPoints first fills the texts, label and values; `when`, `seconds` and
// `alarm` follow in a second pass, because the time column may depend on all rows read.
struct Point
{
    // Also the key that joins the row to its alarm in readPoints.
    qint64 id = 0;
    QString start;      // StartTime as stored
    QString created;    // created_at as stored
    QString when;       // the one of them the series runs on
    double seconds = 0; // since the epoch, UTC
    int label = 0;
    int alarm = -1; // the typealarm its row raised; -1: none kept
    // The chosen feature for x, y and z in that order, NaN where an axis text could not be used.
    // It has no initialiser, so featureOfAxes must fill it before the point is read.
    double value[3];
};

// Seconds since the epoch of a time written as text: SQLite's "YYYY-MM-DD HH:MM:SS" (UTC) or
// ISO 8601.
bool dateSeconds(const QString &text, double &seconds)
{
    // The fixed formats are tried first because they carry no zone and need UTC imposed; the ISO
    // fallback comes last and keeps the zone its text states.
    QDateTime t = QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss");
    if (!t.isValid())
        t = QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss.zzz");
    if (t.isValid()) {
        // Reinterprets the same clock reading as UTC without shifting it; otherwise the parsed
        // value would count as local time, and results would vary with the machine's zone.
        t.setTimeSpec(Qt::UTC);
    } else {
        t = QDateTime::fromString(text, Qt::ISODateWithMs);
    }
    if (!t.isValid())
        return false;
    // Dividing by a double keeps the milliseconds as a fraction, so 1500 ms becomes 1.5.
    seconds = t.toMSecsSinceEpoch() / 1000.0;
    return true;
}

// As dateSeconds, or a number of epoch seconds or milliseconds as some peers send.
bool toSeconds(const QString &text, double &seconds)
{
    // Dates go first; `seconds` is written only on success, so a caller's value survives a failed
    // parse.
    if (dateSeconds(text, seconds))
        return true;
    bool ok = false;
    const double n = text.toDouble(&ok);
    if (!ok || !std::isfinite(n) || n <= 0)
        return false;
    // The size tells the unit: 1700000000 stays as seconds, while 1700000000000 exceeds 1e11 and
    // is divided down to the same moment. As seconds, 1e11 would lie thousands of years ahead.
    seconds = n > 1e11 ? n / 1000.0 : n;
    return true;
}

// The feature of each axis, parsed from the stored texts as the service parses them; NaN
// where a text does not hold ten numbers.
void featureOfAxes(const QString texts[3], int feature, double out[3])
{
    // Just the three axis texts are set; a single record is passed, so the first three entries of
    // `values` are read as x, y and z.
    SACRecord record;
    record.x = texts[0];
    record.y = texts[1];
    record.z = texts[2];
    std::vector<std::vector<float>> values;
    std::vector<int> labels;
    DealRecord({record}, values, labels);
    for (int a = 0; a < 3; ++a) {
        const auto &v = values[size_t(a)];
        // The length is checked before indexing, so a short or unparsable axis gives NaN for
        // itself and leaves the other two usable.
        out[a] = v.size() == size_t(kFeatureCount) ? double(v[size_t(feature)])
                                                   : std::numeric_limits<double>::quiet_NaN();
    }
}

// Builds the hint that checkPoints puts in its message when the target has no rows.
QString knownTargets(QSqlDatabase db)
{
    QSqlQuery query(db);
    QStringList names;
    // Eleven names are requested to learn whether there are more than ten without reading them
    // all: with eleven back, the last is replaced by "...", so ten names are shown.
    if (query.exec("SELECT DISTINCT target FROM RamdomForestFeatureValue ORDER BY target LIMIT 11"))
        while (query.next())
            names << query.value(0).toString();
    if (names.isEmpty())
        return "the table is empty";
    if (names.size() > 10) {
        names.removeLast();
        names << "...";
    }
    return "targets: " + names.join(", ");
}

// Six significant digits, or an empty string for NaN and infinity. CSV and the table print that as
// a blank; printJson tests for it first, since JSON needs null there.
QString number(double v)
{
    return std::isfinite(v) ? QString::number(v, 'g', 6) : QString();
}

// Shared by the panels and the legend, so a label has the same colour in both. Labels outside 0 to
// 4 share brown.
int labelColour(int label)
{
    switch (label) {
    case 0:
        return PngPlot::Grey;
    case 1:
        return PngPlot::Green;
    case 2:
        return PngPlot::Orange;
    case 3:
        return PngPlot::Red;
    case 4:
        return PngPlot::Purple;
    default:
        return PngPlot::Brown;
    }
}

// The ring of a point whose row raised an alarm of `type`: no alarm blue, then warmer.
int alarmColour(int type)
{
    switch (type) {
    case 0:
        return PngPlot::Blue;
    case 1:
        return PngPlot::Orange;
    case 2:
        return PngPlot::Red;
    default:
        return PngPlot::Black;
    }
}

// The values of `key` present, lowest first.
std::vector<int> valuesOf(const std::vector<Point> &points, int Point::*key)
{
    // A linear search is enough for the few distinct labels or alarm types expected; -1 is
    // returned like any other value, so callers working on alarms must drop it.
    std::vector<int> values;
    for (const Point &p : points)
        if (std::find(values.begin(), values.end(), p.*key) == values.end())
            values.push_back(p.*key);
    std::sort(values.begin(), values.end());
    return values;
}

// The ticks name times of day for a short span, and months and days for spans up to a year or
// so: the date, or the first and last dates with their years, go beside the axis name.
QString timeAxisLabel(const QString &timeColumn, double t0, double t1)
{
    const QDate first = QDateTime::fromMSecsSinceEpoch(qint64(t0 * 1000), Qt::UTC).date();
    const QDate last = QDateTime::fromMSecsSinceEpoch(qint64(t1 * 1000), Qt::UTC).date();
    // Both conditions matter: 23:30 to 00:30 is short but crosses midnight, so it gets two dates,
    // and a five-hour span within one day also takes the two-date form, with the same date twice.
    if (first == last && t1 - t0 < 7200)
        return QString("%1 (UTC, %2)").arg(timeColumn, first.toString(Qt::ISODate));
    return QString("%1 (UTC, %2 to %3)")
        .arg(timeColumn, first.toString(Qt::ISODate), last.toString(Qt::ISODate));
}

// What to show and how. An empty string carries meaning in two fields: no column chosen yet, and
// no picture wanted.
struct TrendRequest
{
    QString target;
    int feature = 0;
    QString timeColumn; // empty: StartTime when its values are times, else created_at
    RowFilter filter;   // the target and --from/--to
    QList<LabelClass> classes;
    PlotSize size;
    QString png; // empty: no picture
};

// One panel per axis: the axis's values over time, one colour per label.
void drawAxis(PngPlot &plot, int a, const TrendRequest &req, const std::vector<Point> &points,
              const std::vector<int> &labels, double t0, double t1)
{
    // At least a minute is added on each side, so a single point, or several at one time, still
    // gives the axis a width. A one-hour span gets 3%, or 108 seconds.
    const double pad = std::max(60.0, 0.03 * (t1 - t0));
    // Starting at plus and minus infinity lets the first finite value set both bounds; NaN is
    // skipped, because it would not compare sensibly.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const Point &p : points)
        if (std::isfinite(p.value[a])) {
            lo = std::min(lo, p.value[a]);
            hi = std::max(hi, p.value[a]);
        }
    // No finite value on this axis: an empty panel around zero is drawn instead of passing
    // infinite limits to the plot.
    if (!std::isfinite(lo))
        lo = hi = 0;
    // Keeps the height above zero. Values from 2 to 12 get a margin of 0.8, so the panel runs from
    // 1.2 to 12.8; a flat series at 5 gets 0.5, and one at 0 gets 1e-6.
    const double margin = hi > lo ? 0.08 * (hi - lo) : std::max(1e-6, 0.1 * std::fabs(hi));
    // Stacks the panels downwards: x spans 0.71 to 0.89, y 0.41 to 0.59 and z 0.11 to 0.29,
    // leaving 0.12 between them for axis text and titles.
    const double top = 0.89 - a * 0.30;
    const double bottom = top - 0.18;
    plot.panel(0.09, 0.86, bottom, top, t0 - pad, t1 + pad, lo - margin, hi + margin,
               timeAxisLabel(req.timeColumn, t0, t1), featureUnit(req.feature),
               QString("%1 axis: %2")
                   .arg(QChar(kAxisNames[a]).toUpper())
                   .arg(kFeatureNames[size_t(req.feature)]),
               true);
    // A ring in the alarm's colour around a point whose row raised one, the label's dot inside.
    const auto series = [&](int Point::*key, int value) {
        // Collects the finite points whose label or alarm, chosen by the member pointer, equals
        // `value`; x and y stay the same length because they are pushed together.
        std::pair<std::vector<double>, std::vector<double>> xy;
        for (const Point &p : points)
            if (p.*key == value && std::isfinite(p.value[a])) {
                xy.first.push_back(p.seconds);
                xy.second.push_back(p.value[a]);
            }
        return xy;
    };
    // Rings must be drawn before the label dots, since their white centres would otherwise paint
    // over them. Type -1 means no kept alarm and is skipped, while type 0 does get a ring.
    for (int type : valuesOf(points, &Point::alarm))
        if (type >= 0) {
            const auto xy = series(&Point::alarm, type);
            plot.points(xy.first, xy.second, alarmColour(type), 1.7);
            // The smaller white disc covers the middle of the coloured one, leaving a ring between
            // sizes 1.2 and 1.7; the 0.8 dot drawn later fits inside.
            plot.points(xy.first, xy.second, PngPlot::White, 1.2);
        }
    for (int label : labels) {
        const auto xy = series(&Point::label, label);
        plot.points(xy.first, xy.second, labelColour(label), 0.8);
    }
}

// Legend entries in a column right of the panels, from `y` downwards; returns the next free y.
double legend(PngPlot &plot, double y, const QString &title, const std::vector<int> &values,
              const std::function<void(int, double)> &mark, const std::function<QString(int)> &name)
{
    // The title sits at `y` and each entry 0.07 lower. Three entries from 0.97 land at 0.90, 0.83
    // and 0.76, and 0.66 is returned for the next legend.
    plot.text(0.05, y, title, PngPlot::Black, 0.0, 1.0);
    for (int v : values) {
        y -= 0.07;
        mark(v, y);
        plot.text(0.25, y, name(v), PngPlot::Black, 0.0, 0.9);
    }
    return y - 0.1;
}

bool drawTrend(const TrendRequest &req, const std::vector<Point> &points, QString &error)
{
    // front() requires a non-empty series, which checkPoints has established. The range is
    // searched for, so drawing does not depend on the points being sorted.
    double t0 = points.front().seconds, t1 = t0;
    for (const Point &p : points) {
        t0 = std::min(t0, p.seconds);
        t1 = std::max(t1, p.seconds);
    }
    const std::vector<int> labels = valuesOf(points, &Point::label);
    std::vector<int> alarms = valuesOf(points, &Point::alarm);
    // Drops the "none kept" marker so it gets no legend entry; if nothing remains, the alarm
    // legend is left out.
    alarms.erase(std::remove(alarms.begin(), alarms.end(), -1), alarms.end());

    PngPlot plot(req.png, req.size);
    if (!plot.begin(error))
        return false;
    plot.pageTitle(
        QString("%1 of target %2 over time").arg(kFeatureNames[size_t(req.feature)], req.target));
    // The axes share the same time range and label set, so the panels line up and can be compared
    // vertically.
    for (int a = 0; a < 3; ++a)
        drawAxis(plot, a, req, points, labels, t0, t1);
    // Legends of the labels and alarm types present, right of the panels.
    plot.plainPanel(0.87, 0.995, 0.1, 0.9, 0, 1, 0, 1);
    double y = legend(
        plot, 0.97, "Label (dot)", labels,
        [&](int label, double at) { plot.points({0.1}, {at}, labelColour(label), 1.2); },
        [&](int label) {
            // A label without a class yields null and is shown as a bare number. Names are cut to
            // 14 characters because the column is narrow.
            const LabelClass *cls = findClass(req.classes, label);
            return label == 0 ? QString("0 (none)")
                   : cls      ? QString("%1 %2").arg(label).arg(cls->name.left(14))
                              : QString::number(label);
        });
    if (!alarms.empty())
        legend(
            plot, y, "Alarm (ring)", alarms,
            [&](int type, double at) {
                // Same colours and sizes as in drawAxis, so the sample matches the rings in the
                // panels; keep the two in step.
                plot.points({0.1}, {at}, alarmColour(type), 1.7);
                plot.points({0.1}, {at}, PngPlot::White, 1.2);
            },
            [](int type) { return type == 0 ? QString("0 (none)") : QString::number(type); });
    return plot.finish(error);
}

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
    parser.addOption({"feature", "The feature (default Envelope_RMS): " + featureNameList() + ".",
                      "NAME", "Envelope_RMS"});
    parser.addOption({"time",
                      "The time of a row: StartTime or created_at (default StartTime when every "
                      "chosen row's StartTime is a time: epoch seconds or milliseconds, or ISO "
                      "text; else created_at).",
                      "COLUMN"});
    cli::addStartOptions(parser);
    parser.addOption({"csv", "Print the series as CSV."});
    parser.addOption({"json", "Print the series as a JSON array."});
    cli::addPictureOptions(parser, "Draw the series.");
}

// Ensures: true with `req` filled from the options; false with exitCode set after printing
// what is wrong.
bool trendRequest(const QCommandLineParser &parser, TrendRequest &req, int &exitCode)
{
    // The checks here need no database, so a mistyped option is reported before anything is
    // opened.
    if (!parser.positionalArguments().isEmpty()) {
        exitCode = cli::fail(cli::Usage, "trend: takes no arguments besides options");
        return false;
    }
    if (!parser.isSet("target") || parser.value("target").isEmpty()) {
        exitCode = cli::fail(cli::Usage, "trend: --target T is required");
        return false;
    }
    req.target = parser.value("target");
    req.feature = featureIndex(parser.value("feature"));
    if (req.feature < 0) {
        exitCode = cli::fail(cli::Usage, QString("trend: unknown feature '%1'; one of %2")
                                             .arg(parser.value("feature"), featureNameList()));
        return false;
    }
    // The option has no default, so an empty value here means it was not given. An explicit empty
    // --time is refused below, which keeps empty free to mean "choose for me" in readPoints.
    req.timeColumn = parser.value("time");
    if (parser.isSet("time") && req.timeColumn != "created_at" && req.timeColumn != "StartTime") {
        exitCode = cli::fail(
            cli::Usage,
            QString("trend: --time '%1' is neither created_at nor StartTime").arg(req.timeColumn));
        return false;
    }
    if (parser.isSet("csv") && parser.isSet("json")) {
        exitCode = cli::fail(cli::Usage, "trend: --csv and --json exclude each other");
        return false;
    }
    return cli::pictureFromOptions(parser, "trend", req.size, req.png, exitCode);
}

// Every stored time of `column` reads as one: StartTime as ISO text or epoch numbers.
bool allTimes(const std::vector<Point> &points, QString Point::*column)
{
    // The emptiness test matters because all_of is true for an empty range; with no rows the
    // answer is false and created_at is chosen.
    return !points.empty() && std::all_of(points.begin(), points.end(), [&](const Point &p) {
        double s = 0;
        return dateSeconds(p.*column, s) || cli::epochSeconds((p.*column).toUtf8(), s);
    });
}

// Ensures: true with the chosen rows whose time reads as one, in id order, each with the alarm
// type kept for it, the time column chosen when none was asked for, and the count of rows
// without a time in `untimed`; false with exitCode Unreachable when the database cannot be read.
bool readPoints(const QString &db, TrendRequest &req, std::vector<Point> &points, long &untimed,
                int &exitCode)
{
    QString error;
    // Rows are held back here until the time column is known; `points` and `untimed` are added to,
    // not reset, so the caller passes them empty and zero.
    std::vector<Point> read;
    if (!forEachFeatureRow(
            db, req.filter,
            [&](const FeatureRow &r) {
                Point p;
                p.id = r.id;
                p.start = QString::fromUtf8(r.StartTime);
                p.created = QString::fromUtf8(r.created_at);
                p.label = r.Label;
                const QString texts[3] = {QString::fromUtf8(r.x), QString::fromUtf8(r.y),
                                          QString::fromUtf8(r.z)};
                featureOfAxes(texts, req.feature, p.value);
                read.push_back(p);
                return true;
            },
            error)) {
        exitCode = cli::fail(cli::Unreachable, "trend: " + error);
        return false;
    }
    // Maps row id to alarm type. insert replaces an earlier value, so if a row has several entries
    // the last one visited counts.
    QHash<qint64, int> alarms;
    AlarmFilter byTarget;
    // Just the target is copied, not the time bounds: alarms of rows outside the range may be
    // loaded, but they match no row id below and have no effect.
    byTarget.rows.targets = req.filter.targets;
    if (!forEachAlarm(
            db, byTarget,
            [&](const AlarmEntry &e) {
                alarms.insert(e.rowId, e.typealarm);
                return true;
            },
            error)) {
        exitCode = cli::fail(cli::Unreachable, "trend: " + error);
        return false;
    }
    // One column serves the whole series: a single StartTime that is not a time switches every row
    // to created_at, so two clocks are never mixed on one axis.
    if (req.timeColumn.isEmpty())
        req.timeColumn = allTimes(read, &Point::start) ? "StartTime" : "created_at";
    const bool byStart = req.timeColumn == "StartTime";
    for (Point &p : read) {
        p.when = byStart ? p.start : p.created;
        if (!toSeconds(p.when, p.seconds)) {
            // Counted rather than treated as an error, so one bad time does not hide the rest;
            // checkPoints reports the number.
            ++untimed;
            continue;
        }
        // A row without an entry gets -1, which later means no ring, an empty CSV field, null in
        // JSON and "-" in the table.
        p.alarm = alarms.value(p.id, -1);
        points.push_back(p);
    }
    return true;
}

// Ensures: true when there are points to show, after warning of rows left out; false with
// exitCode Unreachable otherwise.
bool checkPoints(const ReadOnlyFeatureDb &store, const QString &db, const TrendRequest &req,
                 const std::vector<Point> &points, long untimed, int &exitCode)
{
    const QString &timeColumn = req.timeColumn;
    // No points and nothing untimed means that no row matched the filter, which counts as a usage
    // error; rows that matched but had no readable time are handled further down with a different
    // status.
    if (points.empty() && untimed == 0) {
        QStringList missing;
        QString error;
        const bool bounded = !req.filter.startFrom.isEmpty() || !req.filter.startTo.isEmpty();
        // With bounds given, the target is looked up separately to tell "exists, but not in this
        // range" from "unknown". If that lookup fails, the general message with the known targets
        // is used.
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
    if (points.empty()) {
        // Rows exist but none can be placed in time, so the message suggests the other time
        // column.
        exitCode = cli::fail(cli::Unreachable,
                             QString("trend: no %1 of target '%2' reads as a time; try --time %3")
                                 .arg(timeColumn, req.target,
                                      timeColumn == "StartTime" ? "created_at" : "StartTime"));
        return false;
    }
    if (untimed > 0)
        std::fprintf(stderr, "torvoctl: trend: %ld rows left out, their %s is not a time\n",
                     untimed, timeColumn.toUtf8().constData());
    return true;
}

// `none` lets each output format choose its own text for a row without a kept alarm.
QString alarmText(const Point &p, const char *none)
{
    return p.alarm >= 0 ? QString::number(p.alarm) : QString(none);
}

void printCsv(const TrendRequest &req, const std::vector<Point> &points)
{
    const QByteArray name = kFeatureNames[size_t(req.feature)];
    std::printf("id,%s,Label,x_%s,y_%s,z_%s,typealarm\n", req.timeColumn.toUtf8().constData(),
                name.constData(), name.constData(), name.constData());
    for (const Point &p : points) {
        QByteArray when;
        // The time is stored text and could hold a comma or quote, so it goes through the CSV
        // helper; the other fields are numbers or blank.
        cli::appendCsvField(when, p.when);
        std::printf("%lld,%s,%d,%s,%s,%s,%s\n", (long long)p.id, when.constData(), p.label,
                    number(p.value[0]).toUtf8().constData(),
                    number(p.value[1]).toUtf8().constData(),
                    number(p.value[2]).toUtf8().constData(), alarmText(p, "").toUtf8().constData());
    }
}

void printJson(const TrendRequest &req, const std::vector<Point> &points)
{
    const QString name = kFeatureNames[size_t(req.feature)];
    QByteArray out = "[";
    for (const Point &p : points) {
        // A size above 1 means that something follows the opening bracket, so a comma is needed
        // before this object; the first one gets none.
        out += out.size() > 1 ? ",\n{\"id\":" : "\n{\"id\":";
        out += QByteArray::number(p.id) + ",";
        cli::appendJsonString(out, req.timeColumn);
        out += ":";
        cli::appendJsonString(out, p.when);
        out += ",\"Label\":" + QByteArray::number(p.label);
        for (int a = 0; a < 3; ++a) {
            out += ",";
            cli::appendJsonString(out, QString("%1_%2").arg(kAxisNames[a]).arg(name));
            // NaN has no JSON form, so null is written and each object keeps its three axis keys.
            out += ":" +
                   (std::isfinite(p.value[a]) ? number(p.value[a]).toUtf8() : QByteArray("null"));
        }
        out += ",\"typealarm\":" + alarmText(p, "null").toUtf8() + "}";
    }
    out += "\n]\n";
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
}

void printTable(const TrendRequest &req, const std::vector<Point> &points)
{
    const QByteArray name = kFeatureNames[size_t(req.feature)];
    std::printf("%s of target %s (%zu rows)\n", name.constData(),
                visibleText(req.target.toUtf8()).constData(), points.size());
    // Column widths must match the row format below. The time column's 23 characters fit
    // "yyyy-MM-dd HH:mm:ss.zzz" exactly.
    std::printf("%8s  %-23s %5s %14s %14s %14s  %s\n", "id", req.timeColumn.toUtf8().constData(),
                "Label", "x", "y", "z", "alarm");
    for (const Point &p : points)
        std::printf(
            "%8lld  %-23s %5d %14s %14s %14s  %5s\n", (long long)p.id,
            visibleText(p.when.toUtf8()).constData(), p.label,
            number(p.value[0]).toUtf8().constData(), number(p.value[1]).toUtf8().constData(),
            number(p.value[2]).toUtf8().constData(), alarmText(p, "-").toUtf8().constData());
}

} // namespace

int runTrend(const QStringList &args)
{
    QCommandLineParser parser;
    addTrendOptions(parser);
    int code = cli::Ok;
    TrendRequest req;
    if (!cli::parse(parser, args, code) || !trendRequest(parser, req, code))
        return code;

    // Turns off debug messages of Qt's default category before the database work starts.
    QLoggingCategory::setFilterRules("default.debug=false");
    const QString db = cli::paths(parser).db;
    ReadOnlyFeatureDb store;
    QString error;
    if (!store.open(db, error))
        return cli::fail(cli::Unreachable, "trend: " + error);
    // The filter must be complete before readPoints runs, since that uses it for both rows and
    // alarms; startBounds adds --from and --to.
    req.filter.targets = QStringList{req.target};
    if (!cli::startBounds(parser, req.filter, code) || !cli::readClasses(db, req.classes, code))
        return code;
    std::vector<Point> points;
    long untimed = 0;
    if (!readPoints(db, req, points, untimed, code) ||
        !checkPoints(store, db, req, points, untimed, code))
        return code;
    // Rows arrive in id order, which need not be time order; the stable sort keeps id order among
    // rows with equal times, so output is repeatable.
    std::stable_sort(points.begin(), points.end(),
                     [](const Point &a, const Point &b) { return a.seconds < b.seconds; });

    // Drawn before anything is printed, so a picture that cannot be written ends the command with
    // no series on stdout.
    if (!req.png.isEmpty() && !drawTrend(req, points, error))
        return cli::fail(cli::Unreachable, "trend: " + error);
    // --csv and --json still print when a picture was drawn; the table appears just when neither
    // they nor --png were given, and a picture alone is confirmed with one line.
    if (parser.isSet("csv"))
        printCsv(req, points);
    else if (parser.isSet("json"))
        printJson(req, points);
    else if (req.png.isEmpty())
        printTable(req, points);
    else
        std::printf("Picture: %s (%zu rows of target %s)\n",
                    visibleText(req.png.toUtf8()).constData(), points.size(),
                    visibleText(req.target.toUtf8()).constData());
    return cli::Ok;
}
