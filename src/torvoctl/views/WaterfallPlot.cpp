#include "torvoctl/views/WaterfallPlot.h"

#include "log/LogText.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace {

// Dark blue through green to yellow: the quiet background recedes, lines stand out, and the
// order of levels survives a grey print.
void colourOf(double level, int &r, int &g, int &b)
{
    static const double stops[][3] = {{0.05, 0.03, 0.25},
                                      {0.15, 0.25, 0.55},
                                      {0.10, 0.55, 0.55},
                                      {0.45, 0.78, 0.30},
                                      {0.99, 0.91, 0.15}};
    const double x = std::clamp(level, 0.0, 1.0) * 4.0;
    const int i = std::min(int(x), 3);
    const double f = x - i;
    r = int(255 * (stops[i][0] + f * (stops[i + 1][0] - stops[i][0])));
    g = int(255 * (stops[i][1] + f * (stops[i + 1][1] - stops[i][1])));
    b = int(255 * (stops[i][2] + f * (stops[i + 1][2] - stops[i][2])));
}

// Colour levels drawn: neighbouring bins of one level are filled as one rectangle.
constexpr int kLevels = 48;

int levelOf(double amp, double strongest)
{
    if (!(amp > 0) || !(strongest > 0))
        return 0;
    const double db = 20.0 * std::log10(amp / strongest);
    return std::clamp(int(std::lround((db + kWaterfallRangeDb) / kWaterfallRangeDb * kLevels)), 0,
                      kLevels);
}

// The time each column spans: halfway to its neighbours, so uneven gaps stay readable.
std::vector<double> columnEdges(const std::vector<WaterfallColumn> &columns)
{
    const size_t n = columns.size();
    std::vector<double> edges(n + 1);
    if (n == 1) {
        edges[0] = columns[0].time - 1800;
        edges[1] = columns[0].time + 1800;
        return edges;
    }
    for (size_t i = 1; i < n; ++i)
        edges[i] = (columns[i - 1].time + columns[i].time) / 2;
    edges[0] = columns[0].time - (edges[1] - columns[0].time);
    edges[n] = columns[n - 1].time + (columns[n - 1].time - edges[n - 1]);
    // Files of one second still get a sliver of their own.
    const double least = (edges[n] - edges[0]) / double(4 * n);
    for (size_t i = 1; i <= n; ++i)
        edges[i] = std::max(edges[i], edges[i - 1] + least);
    return edges;
}

// The panels' right edge: with markers their names stand between it and the colour bar.
double panelRight(const WaterfallPicture &w)
{
    return w.markers.empty() ? 0.86 : 0.80;
}

constexpr double kMarkerScale = 0.7;

// Each marker a thin line across the panel at its frequency, named beside the frame; names too
// close for their height are moved apart, keeping their order, and stay within the panel's side.
void drawMarkers(PngPlot &plot, const WaterfallPicture &w, double xmin, double xmax, double bottom,
                 double top)
{
    std::vector<WaterfallMarker> shown;
    for (const WaterfallMarker &m : w.markers)
        if (m.hz > 0 && m.hz < w.fmax)
            shown.push_back(m);
    std::sort(shown.begin(), shown.end(),
              [](const WaterfallMarker &a, const WaterfallMarker &b) { return a.hz < b.hz; });
    // Label centres as fractions of the panel's height, at least one label's height apart.
    const double h = 1.3 * plot.pageHeight(kMarkerScale) / (top - bottom);
    std::vector<double> pos;
    for (const WaterfallMarker &m : shown)
        pos.push_back(std::max(m.hz / w.fmax, pos.empty() ? 0.5 * h : pos.back() + h));
    double ceiling = 1.0 - 0.5 * h;
    for (size_t i = pos.size(); i-- > 0; ceiling = pos[i] - h)
        pos[i] = std::min(pos[i], ceiling);
    for (size_t i = 0; i < shown.size(); ++i) {
        plot.line({xmin, xmax}, {shown[i].hz, shown[i].hz}, PngPlot::White, 1.0);
        plot.sideText("rv", 0.4, pos[i], 0.0, shown[i].name, kMarkerScale);
    }
}

void drawAxis(PngPlot &plot, const WaterfallPicture &w, int a, const std::vector<double> &edges,
              double strongest, double bottom, double top)
{
    const char *const names[] = {"X", "Y", "Z"};
    // The time's label once, under the last panel: between panels it would meet the next title.
    plot.panel(0.08, panelRight(w), bottom, top, edges.front(), edges.back(), 0, w.fmax,
               a == 2 ? "Time (UTC)" : "", "Frequency (Hz)",
               QString("%1: %2 spectrum").arg(names[a], w.envelope ? "envelope" : "raw"), true);
    const double step = w.fmax / kWaterfallBins;
    for (size_t c = 0; c < w.columns.size(); ++c) {
        const std::vector<double> &bins = w.columns[c].bins[a];
        for (int start = 0; start < kWaterfallBins;) {
            const int level = levelOf(bins[size_t(start)], strongest);
            int end = start + 1;
            while (end < kWaterfallBins && levelOf(bins[size_t(end)], strongest) == level)
                ++end;
            int r, g, b;
            colourOf(double(level) / kLevels, r, g, b);
            plot.fill(edges[c], start * step, edges[c + 1], end * step, r, g, b);
            start = end;
        }
    }
    drawMarkers(plot, w, edges.front(), edges.back(), bottom, top);
    // The frame again over the fills.
    plot.frame("", "", "");
}

void drawColourBar(PngPlot &plot, double bottom, double top)
{
    plot.plainPanel(0.89, 0.91, bottom, top, 0, 1, -kWaterfallRangeDb, 0);
    const double step = kWaterfallRangeDb / kLevels;
    for (int l = 0; l < kLevels; ++l) {
        int r, g, b;
        colourOf((l + 0.5) / kLevels, r, g, b);
        plot.fill(0, -kWaterfallRangeDb + l * step, 1, -kWaterfallRangeDb + (l + 1) * step, r, g,
                  b);
    }
    plot.frame("", "", "");
    for (int db = 0; db >= -int(kWaterfallRangeDb); db -= 20)
        plot.sideText("rv", 0.5, (db + kWaterfallRangeDb) / kWaterfallRangeDb, 0.0,
                      QString("%1 dB").arg(db), 0.8);
}

QString dateOf(double t)
{
    return QDateTime::fromSecsSinceEpoch(qint64(t), Qt::UTC).toString("yyyy-MM-dd HH:mm");
}

} // namespace

bool drawWaterfall(const QString &png, PlotSize size, const WaterfallPicture &w, QString &error)
{
    PngPlot plot(png, size);
    if (!plot.begin(error))
        return false;
    double strongest = 0;
    for (const WaterfallColumn &c : w.columns)
        for (const std::vector<double> &axis : c.bins)
            for (double v : axis)
                strongest = std::max(strongest, v);
    const QString target = QString::fromUtf8(visibleText(w.target.toUtf8()));
    plot.pageTitle(QString("%1: %2 spectra of %3 kept files, %4 to %5 UTC (0 dB: the strongest "
                           "line)")
                       .arg(target, w.envelope ? "envelope" : "raw")
                       .arg(w.columns.size())
                       .arg(dateOf(w.columns.front().time), dateOf(w.columns.back().time)));
    const std::vector<double> edges = columnEdges(w.columns);
    for (int a = 0; a < 3; ++a) {
        const double top = 0.88 - a * 0.3;
        const double bottom = top - 0.2;
        drawAxis(plot, w, a, edges, strongest, bottom, top);
        drawColourBar(plot, bottom, top);
    }
    return plot.finish(error);
}
