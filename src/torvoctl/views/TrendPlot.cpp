// trend --png: the panels of the axes and the legends of labels and alarm types.

#include "torvoctl/views/TrendPlot.h"

#include "torvoctl/views/FeatureNames.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace {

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
std::vector<int> valuesOf(const std::vector<TrendPoint> &points, int TrendPoint::*key)
{
    std::vector<int> values;
    for (const TrendPoint &p : points)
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
    if (first == last && t1 - t0 < 7200)
        return QString("%1 (UTC, %2)").arg(timeColumn, first.toString(Qt::ISODate));
    return QString("%1 (UTC, %2 to %3)")
        .arg(timeColumn, first.toString(Qt::ISODate), last.toString(Qt::ISODate));
}

// One panel per axis: the axis's values over time, one colour per label.
void drawAxis(PngPlot &plot, int a, const TrendRequest &req, const std::vector<TrendPoint> &points,
              const std::vector<int> &labels, double t0, double t1)
{
    const double pad = std::max(60.0, 0.03 * (t1 - t0));
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const TrendPoint &p : points)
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
               timeAxisLabel(req.timeColumn, t0, t1), req.valueUnit(),
               QString("%1 axis: %2").arg(QChar(kAxisNames[a]).toUpper()).arg(req.valueName()),
               true);
    // A ring in the alarm's colour around a point whose row raised one, the label's dot inside.
    const auto series = [&](int TrendPoint::*key, int value) {
        std::pair<std::vector<double>, std::vector<double>> xy;
        for (const TrendPoint &p : points)
            if (p.*key == value && std::isfinite(p.value[a])) {
                xy.first.push_back(p.seconds);
                xy.second.push_back(p.value[a]);
            }
        return xy;
    };
    for (int type : valuesOf(points, &TrendPoint::alarm))
        if (type >= 0) {
            const auto xy = series(&TrendPoint::alarm, type);
            plot.points(xy.first, xy.second, alarmColour(type), 1.7);
            plot.points(xy.first, xy.second, PngPlot::White, 1.2);
        }
    for (int label : labels) {
        const auto xy = series(&TrendPoint::label, label);
        plot.points(xy.first, xy.second, labelColour(label), 0.8);
    }
}

// Legend entries in a column right of the panels, from `y` downwards; returns the next free y.
double legend(PngPlot &plot, double y, const QString &title, const std::vector<int> &values,
              const std::function<void(int, double)> &mark, const std::function<QString(int)> &name)
{
    plot.text(0.05, y, title, PngPlot::Black, 0.0, 1.0);
    for (int v : values) {
        y -= 0.07;
        mark(v, y);
        plot.text(0.25, y, name(v), PngPlot::Black, 0.0, 0.9);
    }
    return y - 0.1;
}

} // namespace

bool drawTrend(const TrendRequest &req, const std::vector<TrendPoint> &points, QString &error)
{
    double t0 = points.front().seconds, t1 = t0;
    for (const TrendPoint &p : points) {
        t0 = std::min(t0, p.seconds);
        t1 = std::max(t1, p.seconds);
    }
    const std::vector<int> labels = valuesOf(points, &TrendPoint::label);
    std::vector<int> alarms = valuesOf(points, &TrendPoint::alarm);
    alarms.erase(std::remove(alarms.begin(), alarms.end(), -1), alarms.end());

    PngPlot plot(req.png, req.size);
    if (!plot.begin(error))
        return false;
    plot.pageTitle(QString("%1 of target %2 over time").arg(req.valueName(), req.target));
    for (int a = 0; a < 3; ++a)
        drawAxis(plot, a, req, points, labels, t0, t1);
    // Legends of the labels and alarm types present, right of the panels.
    plot.plainPanel(0.87, 0.995, 0.1, 0.9, 0, 1, 0, 1);
    double y = legend(
        plot, 0.97, "Label (dot)", labels,
        [&](int label, double at) { plot.points({0.1}, {at}, labelColour(label), 1.2); },
        [&](int label) {
            const LabelClass *cls = findClass(req.classes, label);
            return label == 0 ? QString("0 (none)")
                   : cls      ? QString("%1 %2").arg(label).arg(cls->name.left(14))
                              : QString::number(label);
        });
    if (!alarms.empty())
        legend(
            plot, y, "Alarm (ring)", alarms,
            [&](int type, double at) {
                plot.points({0.1}, {at}, alarmColour(type), 1.7);
                plot.points({0.1}, {at}, PngPlot::White, 1.2);
            },
            [](int type) { return type == 0 ? QString("0 (none)") : QString::number(type); });
    return plot.finish(error);
}
