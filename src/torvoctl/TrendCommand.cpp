// trend --target T: one feature of one target over time, per axis, coloured by label.

#include "Cli.h"
#include "Commands.h"
#include "FeatureNames.h"
#include "PngPlot.h"
#include "ReadOnlyFeatureDb.h"

#include "LogText.h"
#include "store/TrainingSamples.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

const char kAxisNames[] = {'x', 'y', 'z'};

struct Point
{
    qint64 id = 0;
    QString when;   // as stored
    double seconds; // since the epoch, UTC
    int label = 0;
    double value[3];
};

// Seconds since the epoch of a stored time: SQLite's "YYYY-MM-DD HH:MM:SS" (UTC), ISO 8601, or
// a number of epoch seconds or milliseconds as some peers send.
bool toSeconds(const QString &text, double &seconds)
{
    QDateTime t = QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss");
    if (!t.isValid())
        t = QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss.zzz");
    if (t.isValid()) {
        t.setTimeSpec(Qt::UTC);
    } else {
        t = QDateTime::fromString(text, Qt::ISODateWithMs);
    }
    if (t.isValid()) {
        seconds = t.toMSecsSinceEpoch() / 1000.0;
        return true;
    }
    bool ok = false;
    const double n = text.toDouble(&ok);
    if (!ok || !std::isfinite(n) || n <= 0)
        return false;
    seconds = n > 1e11 ? n / 1000.0 : n;
    return true;
}

// The feature of each axis, parsed from the stored texts as the service parses them; NaN
// where a text does not hold ten numbers.
void featureOfAxes(const QString texts[3], int feature, double out[3])
{
    SACRecord record;
    record.x = texts[0];
    record.y = texts[1];
    record.z = texts[2];
    std::vector<std::vector<float>> values;
    std::vector<int> labels;
    DealRecord({record}, values, labels);
    for (int a = 0; a < 3; ++a) {
        const auto &v = values[size_t(a)];
        out[a] = v.size() == size_t(kFeatureCount) ? double(v[size_t(feature)])
                                                   : std::numeric_limits<double>::quiet_NaN();
    }
}

QString knownTargets(QSqlDatabase db)
{
    QSqlQuery query(db);
    QStringList names;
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

QString number(double v)
{
    return std::isfinite(v) ? QString::number(v, 'g', 6) : QString();
}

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

// The labels present, lowest first.
std::vector<int> labelsOf(const std::vector<Point> &points)
{
    std::vector<int> labels;
    for (const Point &p : points)
        if (std::find(labels.begin(), labels.end(), p.label) == labels.end())
            labels.push_back(p.label);
    std::sort(labels.begin(), labels.end());
    return labels;
}

// A short span is labelled with times of day only: its date goes beside the axis name.
QString timeAxisLabel(const QString &timeColumn, double t0, double t1)
{
    const QDate first = QDateTime::fromMSecsSinceEpoch(qint64(t0 * 1000), Qt::UTC).date();
    const QDate last = QDateTime::fromMSecsSinceEpoch(qint64(t1 * 1000), Qt::UTC).date();
    return first == last && t1 - t0 < 7200
               ? QString("%1 (UTC, %2)").arg(timeColumn, first.toString(Qt::ISODate))
               : QString("%1 (UTC)").arg(timeColumn);
}

struct TrendRequest
{
    QString target;
    int feature = 0;
    QString timeColumn;
    PlotSize size;
    QString png; // empty: no picture
};

// One panel per axis: the axis's values over time, one colour per label.
void drawAxis(PngPlot &plot, int a, const TrendRequest &req, const std::vector<Point> &points,
              const std::vector<int> &labels, double t0, double t1)
{
    const double pad = std::max(60.0, 0.03 * (t1 - t0));
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const Point &p : points)
        if (std::isfinite(p.value[a])) {
            lo = std::min(lo, p.value[a]);
            hi = std::max(hi, p.value[a]);
        }
    if (!std::isfinite(lo))
        lo = hi = 0;
    const double margin = hi > lo ? 0.08 * (hi - lo) : std::max(1e-6, 0.1 * std::fabs(hi));
    const double top = 0.89 - a * 0.30;
    const double bottom = top - 0.18;
    plot.panel(0.09, 0.86, bottom, top, t0 - pad, t1 + pad, lo - margin, hi + margin,
               timeAxisLabel(req.timeColumn, t0, t1), featureUnit(req.feature),
               QString("%1 axis: %2")
                   .arg(QChar(kAxisNames[a]).toUpper())
                   .arg(kFeatureNames[size_t(req.feature)]),
               true);
    for (int label : labels) {
        std::vector<double> xs, ys;
        for (const Point &p : points)
            if (p.label == label && std::isfinite(p.value[a])) {
                xs.push_back(p.seconds);
                ys.push_back(p.value[a]);
            }
        plot.points(xs, ys, labelColour(label), 0.8);
    }
}

bool drawTrend(const TrendRequest &req, const std::vector<Point> &points, QString &error)
{
    double t0 = points.front().seconds, t1 = t0;
    for (const Point &p : points) {
        t0 = std::min(t0, p.seconds);
        t1 = std::max(t1, p.seconds);
    }
    const std::vector<int> labels = labelsOf(points);

    PngPlot plot(req.png, req.size);
    if (!plot.begin(error))
        return false;
    plot.pageTitle(
        QString("%1 of target %2 over time").arg(kFeatureNames[size_t(req.feature)], req.target));
    for (int a = 0; a < 3; ++a)
        drawAxis(plot, a, req, points, labels, t0, t1);
    // Legend of the labels present, right of the panels.
    plot.plainPanel(0.88, 0.99, 0.3, 0.7, 0, 1, 0, 1);
    plot.text(0.05, 0.95, "Label", PngPlot::Black, 0.0, 1.0);
    for (size_t i = 0; i < labels.size(); ++i) {
        const double y = 0.85 - 0.1 * double(i);
        plot.points({0.1}, {y}, labelColour(labels[i]), 1.2);
        plot.text(0.25, y, labels[i] == 0 ? QString("0 (none)") : QString::number(labels[i]),
                  PngPlot::Black, 0.0, 0.9);
    }
    return plot.finish(error);
}

void addTrendOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription("One feature of one target over time, per axis, with the "
                                     "label of each row: a table, --csv or a --png picture.");
    cli::addCommonOptions(parser);
    parser.addOption({"target", "The target whose rows to show (required).", "T"});
    parser.addOption({"feature", "The feature (default Envelope_RMS): " + featureNameList() + ".",
                      "NAME", "Envelope_RMS"});
    parser.addOption(
        {"time", "The time of a row: created_at (default) or StartTime.", "COLUMN", "created_at"});
    parser.addOption({"csv", "Print the series as CSV."});
    cli::addPictureOptions(parser, "Draw the series.");
}

// Ensures: true with `req` filled from the options; false with exitCode set after printing
// what is wrong.
bool trendRequest(const QCommandLineParser &parser, TrendRequest &req, int &exitCode)
{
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
    req.timeColumn = parser.value("time");
    if (req.timeColumn != "created_at" && req.timeColumn != "StartTime") {
        exitCode = cli::fail(
            cli::Usage,
            QString("trend: --time '%1' is neither created_at nor StartTime").arg(req.timeColumn));
        return false;
    }
    return cli::pictureFromOptions(parser, "trend", req.size, req.png, exitCode);
}

// Ensures: true with the target's rows whose time reads as one, in id order, and the count of
// the others in `untimed`; false with exitCode Unreachable when the query fails.
bool readPoints(const ReadOnlyFeatureDb &store, const QString &db, const TrendRequest &req,
                std::vector<Point> &points, long &untimed, int &exitCode)
{
    QSqlQuery query(store.database());
    query.setForwardOnly(true);
    query.prepare(QString("SELECT id, %1, Label, x, y, z FROM RamdomForestFeatureValue "
                          "WHERE target = ? ORDER BY id")
                      .arg(req.timeColumn));
    query.addBindValue(req.target);
    if (!query.exec()) {
        exitCode =
            cli::fail(cli::Unreachable,
                      QString("trend: cannot read %1: %2").arg(db, query.lastError().text()));
        return false;
    }
    while (query.next()) {
        Point p;
        p.id = query.value(0).toLongLong();
        p.when = query.value(1).toString();
        p.label = query.value(2).toInt();
        const QString texts[3] = {query.value(3).toString(), query.value(4).toString(),
                                  query.value(5).toString()};
        if (!toSeconds(p.when, p.seconds)) {
            ++untimed;
            continue;
        }
        featureOfAxes(texts, req.feature, p.value);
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
    if (points.empty() && untimed == 0) {
        exitCode = cli::fail(cli::Usage, QString("trend: no rows of target '%1' in %2 (%3)")
                                             .arg(req.target, db, knownTargets(store.database())));
        return false;
    }
    if (points.empty()) {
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

void printCsv(const TrendRequest &req, const std::vector<Point> &points)
{
    const QByteArray name = kFeatureNames[size_t(req.feature)];
    std::printf("id,%s,Label,x_%s,y_%s,z_%s\n", req.timeColumn.toUtf8().constData(),
                name.constData(), name.constData(), name.constData());
    for (const Point &p : points) {
        QByteArray when;
        cli::appendCsvField(when, p.when);
        std::printf("%lld,%s,%d,%s,%s,%s\n", (long long)p.id, when.constData(), p.label,
                    number(p.value[0]).toUtf8().constData(),
                    number(p.value[1]).toUtf8().constData(),
                    number(p.value[2]).toUtf8().constData());
    }
}

void printTable(const TrendRequest &req, const std::vector<Point> &points)
{
    const QByteArray name = kFeatureNames[size_t(req.feature)];
    std::printf("%s of target %s (%zu rows)\n", name.constData(),
                visibleText(req.target.toUtf8()).constData(), points.size());
    std::printf("%8s  %-23s %5s %14s %14s %14s\n", "id", req.timeColumn.toUtf8().constData(),
                "Label", "x", "y", "z");
    for (const Point &p : points)
        std::printf("%8lld  %-23s %5d %14s %14s %14s\n", (long long)p.id,
                    visibleText(p.when.toUtf8()).constData(), p.label,
                    number(p.value[0]).toUtf8().constData(),
                    number(p.value[1]).toUtf8().constData(),
                    number(p.value[2]).toUtf8().constData());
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

    QLoggingCategory::setFilterRules("default.debug=false");
    const QString db = cli::paths(parser).db;
    ReadOnlyFeatureDb store;
    QString error;
    if (!store.open(db, error))
        return cli::fail(cli::Unreachable, "trend: " + error);
    std::vector<Point> points;
    long untimed = 0;
    if (!readPoints(store, db, req, points, untimed, code) ||
        !checkPoints(store, db, req, points, untimed, code))
        return code;
    std::stable_sort(points.begin(), points.end(),
                     [](const Point &a, const Point &b) { return a.seconds < b.seconds; });

    if (!req.png.isEmpty() && !drawTrend(req, points, error))
        return cli::fail(cli::Unreachable, "trend: " + error);
    if (parser.isSet("csv"))
        printCsv(req, points);
    else if (req.png.isEmpty())
        printTable(req, points);
    else
        std::printf("Picture: %s (%zu rows of target %s)\n",
                    visibleText(req.png.toUtf8()).constData(), points.size(),
                    visibleText(req.target.toUtf8()).constData());
    return cli::Ok;
}
