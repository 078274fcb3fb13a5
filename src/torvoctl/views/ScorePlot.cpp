/*
 * Turns a list of scored points into a time plot. One pass over the points finds the time range,
 * the top of the score axis and the span of the baseline; the layers then go down from back to
 * front: shading, threshold lines, the joined scores, rings and dots. That order matters, as later
 * layers cover earlier ones.
 */
#include "torvoctl/views/ScorePlot.h"

#include <algorithm>
#include <cmath>

namespace {

// The x and y of the scored points that `keep` chooses.
void series(const std::vector<ScorePoint> &points, bool (*keep)(const ScorePoint &),
            std::vector<double> &x, std::vector<double> &y)
{
    for (const ScorePoint &p : points)
        if (p.scored && keep(p)) {
            x.push_back(p.seconds);
            y.push_back(p.score);
        }
}

} // namespace

bool drawScoreTrend(const TrendRequest &req, const std::vector<ScorePoint> &points, double alert,
                    double alarm, QString &error)
{
    // The top starts above the alarm line so that the line is in the panel even when the scores
    // are low: an alarm of 2 gives 2.5, and a score of 4 raises that to 4.2.
    double t0 = points.front().seconds, t1 = t0, top = alarm * 1.25;
    // Reversed infinities stand for no baseline: without a baseline file b0 stays above b1 and
    // nothing is shaded.
    double b0 = INFINITY, b1 = -INFINITY;
    for (const ScorePoint &p : points) {
        t0 = std::min(t0, p.seconds);
        t1 = std::max(t1, p.seconds);
        if (p.scored)
            top = std::max(top, p.score * 1.05);
        if (p.inBaseline) {
            b0 = std::min(b0, p.seconds);
            b1 = std::max(b1, p.seconds);
        }
    }
    // At least a minute on each side, so that a single point, where t1 equals t0, still gets an
    // axis with some width.
    const double pad = std::max(60.0, 0.03 * (t1 - t0));
    PngPlot plot(req.png, req.size);
    if (!plot.begin(error))
        return false;
    plot.pageTitle(QString("Novelty score of target %1 against its baseline").arg(req.target));
    plot.panel(
        0.09, 0.95, 0.12, 0.88, t0 - pad, t1 + pad, 0.0, top,
        QString("%1 (UTC)").arg(req.timeColumn), "score (units of the baseline's limit)",
        QString("alert at %1, alarm at %2; shaded: the baseline's own files").arg(alert).arg(alarm),
        true);
    if (b0 <= b1)
        // At least a hair wide: one file's baseline is a time, not a span.
        plot.fill(b0, 0.0, std::max(b1, b0 + 0.002 * (t1 - t0 + 2 * pad)), top, 225, 235, 245);
    plot.line({t0 - pad, t1 + pad}, {alert, alert}, PngPlot::Orange, 1.5);
    plot.line({t0 - pad, t1 + pad}, {alarm, alarm}, PngPlot::Red, 1.5);
    std::vector<double> x, y;
    series(
        points, [](const ScorePoint &) { return true; }, x, y);
    plot.line(x, y, PngPlot::Grey, 0.8);
    for (int level : {1, 2}) {
        std::vector<double> lx, ly;
        // The unary plus turns each lambda into a plain function pointer, giving both branches the
        // one type that the conditional and `keep` need.
        series(
            points,
            level == 1 ? +[](const ScorePoint &p) { return p.level == 1; }
                       : +[](const ScorePoint &p) { return p.level == 2; },
            lx, ly);
        plot.points(lx, ly, level == 1 ? PngPlot::Orange : PngPlot::Red, 1.7);
        // A smaller white dot over the coloured one leaves a ring; the blue dot drawn last sits
        // inside it.
        plot.points(lx, ly, PngPlot::White, 1.2);
    }
    plot.points(x, y, PngPlot::Blue, 0.8);
    return plot.finish(error);
}
