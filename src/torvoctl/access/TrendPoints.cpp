// A trend's points: the feature of each axis, the row's time and the alarm it raised.

#include "torvoctl/access/TrendPoints.h"

#include "torvoctl/cli/Cli.h"
#include "torvoctl/views/FeatureNames.h"

#include "store/AlarmHistory.h"
#include "store/TrainingSamples.h"

#include <QDateTime>
#include <QHash>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Seconds since the epoch of a time written as text: SQLite's "YYYY-MM-DD HH:MM:SS" (UTC) or
// ISO 8601.
bool dateSeconds(const QString &text, double &seconds)
{
    QDateTime t = QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss");
    if (!t.isValid())
        t = QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss.zzz");
    if (t.isValid()) {
        t.setTimeSpec(Qt::UTC);
    } else {
        t = QDateTime::fromString(text, Qt::ISODateWithMs);
    }
    if (!t.isValid())
        return false;
    seconds = t.toMSecsSinceEpoch() / 1000.0;
    return true;
}

// As dateSeconds, or a number of epoch seconds or milliseconds as some peers send.
bool toSeconds(const QString &text, double &seconds)
{
    if (dateSeconds(text, seconds))
        return true;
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

// Every stored time of `column` reads as one: StartTime as ISO text or epoch numbers.
bool allTimes(const std::vector<TrendPoint> &points, QString TrendPoint::*column)
{
    return !points.empty() && std::all_of(points.begin(), points.end(), [&](const TrendPoint &p) {
        double s = 0;
        return dateSeconds(p.*column, s) || cli::epochSeconds((p.*column).toUtf8(), s);
    });
}

} // namespace

bool readPoints(const QString &db, TrendRequest &req, std::vector<TrendPoint> &points,
                long &untimed, int &exitCode)
{
    QString error;
    std::vector<TrendPoint> read;
    if (!forEachFeatureRow(
            db, req.filter,
            [&](const FeatureRow &r) {
                TrendPoint p;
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
    QHash<qint64, int> alarms;
    AlarmFilter byTarget;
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
    if (req.timeColumn.isEmpty())
        req.timeColumn = allTimes(read, &TrendPoint::start) ? "StartTime" : "created_at";
    const bool byStart = req.timeColumn == "StartTime";
    for (TrendPoint &p : read) {
        p.when = byStart ? p.start : p.created;
        if (!toSeconds(p.when, p.seconds)) {
            ++untimed;
            continue;
        }
        p.alarm = alarms.value(p.id, -1);
        points.push_back(p);
    }
    return true;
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
