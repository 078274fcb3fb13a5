// trend --png: the panels of the axes and the legends of labels and alarm types. Each panel is a
// slot of the page's column left of the legend; a dense series is thinned to dots kept apart.

#include "torvoctl/views/TrendPlot.h"

#include "torvoctl/views/FeatureNames.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <tuple>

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

// The dates, with their years, go beside the axis name; the ticks name what their step needs.
QString timeAxisLabel(const QString &timeColumn, double t0, double t1)
{
    const QDate first = QDateTime::fromMSecsSinceEpoch(qint64(t0 * 1000), Qt::UTC).date();
    const QDate last = QDateTime::fromMSecsSinceEpoch(qint64(t1 * 1000), Qt::UTC).date();
    if (first == last && t1 - t0 < 7200)
        return QString("%1 (UTC, %2)").arg(timeColumn, first.toString(Qt::ISODate));
    return QString("%1 (UTC, %2 to %3)")
        .arg(timeColumn, first.toString(Qt::ISODate), last.toString(Qt::ISODate));
}

// Where panel `index` of `count` stands: stacked from the top, left of `right`.
struct Slot
{
    double left, right, bottom, top;
};

Slot slotOf(int index, int count, double right)
{
    const double height = 0.84 / count;
    const double top = 0.89 - index * height;
    return {0.09, right, top - 0.6 * height, top};
}

// Marks of a point: a ring in its alarm's colour, its label's dot inside.
struct Marks
{
    double ring = 1.7;
    double hole = 1.2;
    double dot = 0.8;
};

// How a series of `count` rows across `pixels` is drawn: as it is while its rings have room;
// with smaller marks while points average six pixels apart; beyond that also thinned to one
// column of marks in each `columns` of the span.
struct Density
{
    Marks marks;
    int columns = 0; // 0: every point drawn
};

Density densityFor(std::size_t count, double pixels)
{
    // A ring at 1.7 is about 12 pixels across, one at 1.0 about 7.
    Density d;
    if (double(count) * 16 <= pixels)
        return d;
    d.marks = {1.0, 0.65, 0.5};
    if (double(count) * 6 > pixels)
        d.columns = std::max(1, int(pixels / 16));
    return d;
}

// The value of axis `a` as the panel draws it: log10 on a logarithmic panel; false when it
// cannot be drawn (not finite, or not above 0 on a logarithmic panel).
bool drawnValue(const TrendPoint &p, int a, bool logScale, double &v)
{
    v = p.value[a];
    if (!std::isfinite(v) || (logScale && v <= 0))
        return false;
    if (logScale)
        v = std::log10(v);
    return true;
}

// A point as drawn: at its time, or at the middle of its column when thinned.
struct Drawn
{
    double x;
    const TrendPoint *point;
};

// The points of axis `a` to draw: all of them, or per column of the span the lowest and the
// highest of each pair of label and alarm, so each column keeps its range and its colours, drawn
// at the column's middle so that columns stay apart.
std::vector<Drawn> drawnPoints(const std::vector<TrendPoint> &points, int a, bool logScale,
                               int columns, double t0, double t1)
{
    std::vector<Drawn> out;
    double v;
    if (columns == 0) {
        for (const TrendPoint &p : points)
            if (drawnValue(p, a, logScale, v))
                out.push_back({p.seconds, &p});
        return out;
    }
    // (column, label, alarm) -> the lowest and highest point.
    std::map<std::tuple<int, int, int>, std::pair<const TrendPoint *, const TrendPoint *>> kept;
    const double width = t1 > t0 ? (t1 - t0) / columns : 1.0;
    for (const TrendPoint &p : points) {
        if (!drawnValue(p, a, logScale, v))
            continue;
        const int column = std::clamp(int((p.seconds - t0) / width), 0, columns - 1);
        auto &range = kept[{column, p.label, p.alarm}];
        if (!range.first || v < range.first->value[a])
            range.first = &p;
        if (!range.second || v > range.second->value[a])
            range.second = &p;
    }
    for (const auto &[key, range] : kept) {
        const double middle = t0 + (std::get<0>(key) + 0.5) * width;
        out.push_back({middle, range.first});
        if (range.second != range.first)
            out.push_back({middle, range.second});
    }
    return out;
}

// Ensures: lo <= hi, the range of the values drawn with a margin; 0 when there are none.
void valueRange(const std::vector<Drawn> &drawn, int a, bool logScale, double &lo, double &hi)
{
    lo = std::numeric_limits<double>::infinity();
    hi = -lo;
    double v;
    for (const Drawn &d : drawn)
        if (drawnValue(*d.point, a, logScale, v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    if (!std::isfinite(lo))
        lo = hi = 0;
    const double margin = hi > lo ? 0.08 * (hi - lo) : std::max(1e-6, 0.1 * std::fabs(hi));
    lo -= margin;
    hi += margin;
}

// The marks of the points drawn: rings by alarm first, then the labels' dots inside them.
void drawMarks(PngPlot &plot, const std::vector<Drawn> &drawn, int a, bool logScale,
               const Marks &marks)
{
    const auto series = [&](int TrendPoint::*key, int value) {
        std::pair<std::vector<double>, std::vector<double>> xy;
        double v;
        for (const Drawn &d : drawn)
            if (d.point->*key == value && drawnValue(*d.point, a, logScale, v)) {
                xy.first.push_back(d.x);
                xy.second.push_back(v);
            }
        return xy;
    };
    std::vector<int> alarms, labels;
    for (const Drawn &d : drawn) {
        if (std::find(alarms.begin(), alarms.end(), d.point->alarm) == alarms.end())
            alarms.push_back(d.point->alarm);
        if (std::find(labels.begin(), labels.end(), d.point->label) == labels.end())
            labels.push_back(d.point->label);
    }
    std::sort(alarms.begin(), alarms.end());
    std::sort(labels.begin(), labels.end());
    for (int type : alarms)
        if (type >= 0) {
            const auto xy = series(&TrendPoint::alarm, type);
            plot.points(xy.first, xy.second, alarmColour(type), marks.ring);
            plot.points(xy.first, xy.second, PngPlot::White, marks.hole);
        }
    for (int label : labels) {
        const auto xy = series(&TrendPoint::label, label);
        plot.points(xy.first, xy.second, labelColour(label), marks.dot);
    }
}

// One panel per axis: the axis's values over time, one colour per label.
void drawAxis(PngPlot &plot, int a, const TrendRequest &req, const std::vector<TrendPoint> &points,
              const Slot &slot, const Density &density, double t0, double t1)
{
    const double pad = std::max(60.0, 0.03 * (t1 - t0));
    const std::vector<Drawn> drawn =
        drawnPoints(points, a, req.logScale, density.columns, t0 - pad, t1 + pad);
    double lo, hi;
    valueRange(drawn, a, req.logScale, lo, hi);
    const QString title =
        QString("%1 axis: %2").arg(QChar(kAxisNames[a]).toUpper()).arg(req.valueName());
    const QString xLabel = timeAxisLabel(req.timeColumn, t0, t1);
    const QString yLabel = req.valueUnit();
    if (req.logScale)
        plot.logPanel(slot.left, slot.right, slot.bottom, slot.top, t0 - pad, t1 + pad, lo, hi,
                      xLabel, yLabel, title, true);
    else
        plot.panel(slot.left, slot.right, slot.bottom, slot.top, t0 - pad, t1 + pad, lo, hi, xLabel,
                   yLabel, title, true);
    drawMarks(plot, drawn, a, req.logScale, density.marks);
}

// One legend entry: its mark and its name.
struct LegendEntry
{
    std::function<void(double x, double y)> mark;
    QString name;
};

// A framed legend of titled groups at the page's right edge, as wide as its longest name needs
// (up to `widest` of the page, names made smaller beyond that); returns its left edge.
double legendWidth(const PngPlot &plot,
                   const std::vector<std::pair<QString, std::vector<LegendEntry>>> &groups,
                   double widest, double &scale)
{
    double wide = 0;
    for (const auto &group : groups) {
        wide = std::max(wide, plot.pageWidth(group.first, 1.0));
        for (const LegendEntry &e : group.second)
            wide = std::max(wide, plot.pageWidth(e.name, 0.9) + 0.03);
    }
    scale = wide > widest ? 0.9 * widest / wide : 0.9;
    return std::min(wide, widest) + 0.02;
}

void drawLegend(PngPlot &plot,
                const std::vector<std::pair<QString, std::vector<LegendEntry>>> &groups,
                double left, double scale)
{
    const double line = 0.045, right = 0.995;
    double rows = 0;
    for (const auto &group : groups)
        rows += double(group.second.size()) + 1.6;
    const double top = 0.9, bottom = std::max(0.02, top - rows * line - 0.01);
    plot.plainPanel(0, 1, 0, 1, 0, 1, 0, 1);
    plot.outline(left, bottom, right, top, PngPlot::Grey, 0.6);
    double y = top - 0.035;
    for (const auto &group : groups) {
        plot.text(left + 0.01, y, group.first, PngPlot::Black, 0.0, std::min(1.0, scale / 0.9));
        for (const LegendEntry &e : group.second) {
            y -= line;
            e.mark(left + 0.018, y);
            plot.text(left + 0.035, y, e.name, PngPlot::Black, 0.0, scale);
        }
        y -= 1.6 * line;
    }
}

} // namespace

bool drawTrend(const TrendRequest &req, const std::vector<TrendPoint> &points, QString &error)
{
    double t0 = points.front().seconds, t1 = t0;
    for (const TrendPoint &p : points) {
        t0 = std::min(t0, p.seconds);
        t1 = std::max(t1, p.seconds);
    }
    std::vector<int> alarms = valuesOf(points, &TrendPoint::alarm);
    alarms.erase(std::remove(alarms.begin(), alarms.end(), -1), alarms.end());

    PngPlot plot(req.png, req.size);
    if (!plot.begin(error))
        return false;
    const auto ring = [&plot](int colour) {
        return [&plot, colour](double x, double y) {
            plot.points({x}, {y}, colour, 1.7);
            plot.points({x}, {y}, PngPlot::White, 1.2);
        };
    };
    std::vector<std::pair<QString, std::vector<LegendEntry>>> legend(1);
    legend[0].first = "Label (dot)";
    for (int label : valuesOf(points, &TrendPoint::label)) {
        const LabelClass *cls = findClass(req.classes, label);
        legend[0].second.push_back(
            {[&plot, label](double x, double y) { plot.points({x}, {y}, labelColour(label), 1.2); },
             label == 0 ? QString("0 (none)")
             : cls      ? QString("%1 %2").arg(label).arg(cls->name)
                        : QString::number(label)});
    }
    if (!alarms.empty()) {
        legend.push_back({"Alarm (ring)", {}});
        for (int type : alarms)
            legend.back().second.push_back(
                {ring(alarmColour(type)), type == 0 ? QString("0 (none)") : QString::number(type)});
    }
    double scale;
    const double left = 0.995 - legendWidth(plot, legend, 0.3, scale);

    plot.pageTitle(
        QString("%1 of target %2 over time%3")
            .arg(req.valueName(), req.target, req.logScale ? QString(", logarithmic") : QString()));
    const Slot first = slotOf(0, 3, left - 0.02);
    const Density density = densityFor(points.size(), (first.right - first.left) * req.size.width);
    for (int a = 0; a < 3; ++a)
        drawAxis(plot, a, req, points, slotOf(a, 3, left - 0.02), density, t0, t1);
    drawLegend(plot, legend, left, scale);
    if (density.columns > 0)
        plot.pageNote(0.5 * first.right, 0.012, first.right,
                      QString("%1 rows, too many to tell apart: each of %2 columns of the span "
                              "shows, at its middle, the lowest and highest of each label and "
                              "alarm")
                          .arg(points.size())
                          .arg(density.columns),
                      0.8);
    return plot.finish(error);
}
