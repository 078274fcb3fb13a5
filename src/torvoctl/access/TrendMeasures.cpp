// A trend of a physical measure: the rows' stored measures in place of a feature.

#include "torvoctl/access/TrendPoints.h"
#include "torvoctl/cli/Cli.h"
#include "torvoctl/views/FeatureNames.h"

#include "machine/MeasureColumns.h"
#include "store/MeasureStore.h"

#include <QHash>

#include <cmath>
#include <limits>

QString TrendRequest::valueName() const
{
    return measure.isEmpty() ? QString(kFeatureNames[size_t(feature)]) : measure;
}

QString TrendRequest::valueUnit() const
{
    return measure.isEmpty() ? featureUnit(feature, sampleUnit) : measureUnit(measure);
}

// Works on the points readPoints left, overwriting their feature values in place. After a failure
// the values are already partly or wholly replaced, so the points must not be shown.
bool measurePoints(const QString &db, const TrendRequest &req, std::vector<TrendPoint> &points,
                   int &exitCode)
{
    if (req.measure.isEmpty() || points.empty())
        return true;
    // The store is asked for one id range, so rows between the chosen ones can come back too;
    // those have no entry in byId and are skipped.
    qint64 first = points.front().id, last = first;
    for (const TrendPoint &p : points) {
        first = std::min(first, p.id);
        last = std::max(last, p.id);
    }
    QHash<qint64, TrendPoint *> byId;
    // The pointers stay valid because points is not resized until the scan is over. NaN clears the
    // feature values, so an axis without a stored measure cannot show one.
    for (TrendPoint &p : points) {
        byId.insert(p.id, &p);
        std::fill(std::begin(p.value), std::end(p.value), std::numeric_limits<double>::quiet_NaN());
    }
    QString error;
    const bool ok = forEachMeasure(
        db, first, last,
        [&](const StoredMeasures &m) {
            TrendPoint *p = byId.value(m.rowId);
            const int axis = m.axis == "x" ? 0 : m.axis == "y" ? 1 : m.axis == "z" ? 2 : -1;
            if (p && axis >= 0)
                p->value[axis] = m.values.value(req.measure, std::nan(""));
            return true;
        },
        error);
    if (!ok) {
        exitCode = cli::fail(cli::Unreachable, "trend: " + error);
        return false;
    }
    // One finite axis is enough to keep a point: (NaN, 2.5, NaN) stays, three NaN go.
    const auto none = [](const TrendPoint &p) {
        return !std::isfinite(p.value[0]) && !std::isfinite(p.value[1]) &&
               !std::isfinite(p.value[2]);
    };
    points.erase(std::remove_if(points.begin(), points.end(), none), points.end());
    return true;
}
