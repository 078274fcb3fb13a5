// band --png: the kurtogram of each axis, its levels named beside it, one colour scale for all
// three (blue below the impulsive kurtosis, white at it, red above), the proposed band outlined,
// and a line that says what was found, or that nothing impulsive was.

#include "torvoctl/views/BandReport.h"
#include "torvoctl/views/PngPlot.h"

#include <algorithm>
#include <cmath>

namespace {

const char kAxisNames[] = {'x', 'y', 'z'};
// The note's fill when nothing impulsive was found: it must not be missed.
const int kNothingFound[3] = {255, 236, 150};

// Blue at 0, white at the impulsive kurtosis, red at `top`; a kurtosis below 0 (a tone) is 0.
void heat(double kurtosis, double top, int &r, int &g, int &b)
{
    const double k = std::clamp(kurtosis, 0.0, top);
    if (k <= Kurtogram::kImpulsive) {
        const double s = k / Kurtogram::kImpulsive;
        r = g = int(std::lround(255 * s));
        b = 255;
    } else {
        const double s = (k - Kurtogram::kImpulsive) / (top - Kurtogram::kImpulsive);
        r = 255;
        g = b = int(std::lround(255 * (1 - s)));
    }
}

// The levels of an axis's kurtogram, in the order they were computed.
std::vector<double> levelsOf(const std::vector<KurtogramBand> &bands)
{
    std::vector<double> rows;
    for (const KurtogramBand &b : bands)
        if (rows.empty() || rows.back() != b.level)
            rows.push_back(b.level);
    return rows;
}

// The top of the colour scale: the largest kurtosis of the three axes, and at least twice the
// impulsive one, so a quiet machine's kurtogram stays blue.
double scaleTop(const BandFindings &f)
{
    double top = 2 * Kurtogram::kImpulsive;
    for (const std::vector<KurtogramBand> &bands : f.kurtograms)
        for (const KurtogramBand &b : bands)
            if (std::isfinite(b.kurtosis))
                top = std::max(top, b.kurtosis);
    return top;
}

void drawAxis(PngPlot &plot, int a, const BandFindings &f, double top, double vy0, double vy1)
{
    const std::vector<KurtogramBand> &bands = f.kurtograms[a];
    double largest = -HUGE_VAL;
    for (const KurtogramBand &b : bands)
        if (std::isfinite(b.kurtosis))
            largest = std::max(largest, b.kurtosis);
    const std::vector<double> rows = levelsOf(bands);
    const int n = std::max<int>(int(rows.size()), 1);
    plot.rowsPanel(
        0.08, 0.86, vy0, vy1, 0, f.rate / 2.0, n, "Frequency (Hz)", "Level",
        QString("%1 axis: largest kurtosis %2")
            .arg(QChar(kAxisNames[a]).toUpper())
            .arg(std::isfinite(largest) ? QString::number(largest, 'f', 2) : QString("none")));
    const auto rowOf = [&](double level) {
        return double(std::find(rows.begin(), rows.end(), level) - rows.begin());
    };
    for (const KurtogramBand &b : bands) {
        int r, g, bl;
        heat(std::isfinite(b.kurtosis) ? b.kurtosis : 0.0, top, r, g, bl);
        const double row = rowOf(b.level);
        plot.fill(b.lowHz, -row - 1, b.highHz, -row, r, g, bl);
    }
    if (f.impulsive()) {
        const KurtogramBand &best = f.proposals.front().band;
        const double row = rowOf(best.level);
        plot.outline(best.lowHz, -row - 1, best.highHz, -row, PngPlot::Black, 2.0);
    }
    // The frame again over the cells' edges, then the levels by name beside their rows.
    plot.frame("", "", "");
    QStringList names;
    for (double level : rows)
        names << bandLevelText(level);
    plot.rowNames(names, 0.04, 0.9);
}

// The colour scale beside the panels, from 0 to `top`, white at the impulsive kurtosis.
void drawScale(PngPlot &plot, double top, double vy0, double vy1)
{
    plot.plainPanel(0.9, 0.925, vy0, vy1, 0, 1, 0, top);
    const int steps = 120;
    for (int i = 0; i < steps; ++i) {
        int r, g, b;
        heat((i + 0.5) * top / steps, top, r, g, b);
        plot.fill(0, i * top / steps, 1, (i + 1) * top / steps, r, g, b);
    }
    plot.line({0, 1}, {Kurtogram::kImpulsive, Kurtogram::kImpulsive}, PngPlot::Black, 1.0);
    plot.scalePanel(0.9, 0.925, vy0, vy1, 0, top,
                    QString("Kurtosis (impulsive from %1)").arg(Kurtogram::kImpulsive));
}

} // namespace

bool drawBandPicture(const QString &png, PlotSize size, const BandFindings &f, QString &error)
{
    PngPlot plot(png, size);
    if (!plot.begin(error))
        return false;
    plot.pageTitle(QString("Kurtogram of %1 data file(s) at %2 Hz: spectral kurtosis of each "
                           "band's envelope, per level")
                       .arg(f.files.size())
                       .arg(f.rate));
    if (f.impulsive()) {
        const BandProposal &best = f.proposals.front();
        plot.pageNote(0.47, 0.905, 0.8,
                      QString("Best band for the service: %1-%2 Hz (level %3, mean kurtosis of "
                              "the axes %4), outlined")
                          .arg(best.settings.band_low_hz)
                          .arg(best.settings.band_high_hz)
                          .arg(bandLevelText(best.band.level))
                          .arg(best.band.kurtosis, 0, 'f', 2),
                      1.0);
    } else {
        const QString largest = std::isfinite(f.largest) ? QString::number(f.largest, 'f', 2)
                                                         : QString("not a finite number");
        plot.pageNote(0.47, 0.905, 0.8,
                      QString("Nothing impulsive found: the largest kurtosis is %1, below %2; "
                              "no settings are proposed")
                          .arg(largest)
                          .arg(Kurtogram::kImpulsive),
                      1.0, kNothingFound);
    }
    const double top = scaleTop(f);
    // Each panel's numbers and axis name below it, and the next one's title, keep apart.
    const double panelTop = 0.84, height = 0.175, step = 0.29;
    for (int a = 0; a < 3; ++a)
        drawAxis(plot, a, f, top, panelTop - a * step - height, panelTop - a * step);
    drawScale(plot, top, panelTop - 2 * step - height, panelTop);
    return plot.finish(error);
}
