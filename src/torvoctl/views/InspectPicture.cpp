// inspect's picture: per axis the band-passed signal with its envelope, the spectrum and the
// envelope spectrum with its peaks and the machine's frequencies marked.

#include "torvoctl/commands/Inspection.h"
#include "torvoctl/views/FeatureNames.h"
#include "torvoctl/views/PngPlot.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace inspect {

namespace {

// At most about `columns` pairs of (min, max) per bucket, so a long file draws as fast as a
// short one and keeps its extremes.
void thinOut(const std::vector<double> &t, const std::vector<double> &v, size_t columns,
             std::vector<double> &tOut, std::vector<double> &vOut)
{
    if (v.size() <= 2 * columns) {
        tOut = t;
        vOut = v;
        return;
    }
    const size_t bucket = (v.size() + columns - 1) / columns;
    for (size_t start = 0; start < v.size(); start += bucket) {
        const size_t end = std::min(v.size(), start + bucket);
        const auto [lo, hi] = std::minmax_element(v.begin() + long(start), v.begin() + long(end));
        const size_t first = size_t(std::min(lo, hi) - v.begin());
        const size_t second = size_t(std::max(lo, hi) - v.begin());
        tOut.push_back(t[first]);
        vOut.push_back(v[first]);
        tOut.push_back(t[second]);
        vOut.push_back(v[second]);
    }
}

// Labels of one panel placed so that no two boxes meet: peak labels rise from their peak,
// marker labels drop from the panel's top, each moved past the boxes already placed.
class LabelLayout
{
public:
    LabelLayout(PngPlot &plot, double xRight, double yTop) : plot(plot), xRight(xRight), yTop(yTop)
    {
    }

    void place(double x, double y, const QString &text, int colour, bool downwards)
    {
        double w, h;
        plot.textSize(text, kScale, w, h);
        const double gap = 0.3 * w / double(std::max<qsizetype>(text.size(), 1));
        // A label that would leave the panel on the right stands left of its line.
        const double x0 = x + gap + w > xRight ? x - gap - w : x + gap;
        for (bool clash = true; clash;) {
            clash = false;
            for (const Box &b : boxes)
                // Boxes that only touch do not clash: y - h + h need not be y in doubles.
                if (x0 < b.x1 && b.x0 < x0 + w && y < b.y1 - kTouch * h &&
                    b.y0 < y + h - kTouch * h) {
                    y = downwards ? b.y0 - h : b.y1;
                    clash = true;
                }
        }
        boxes.push_back({x0, y, x0 + w, y + h});
        plot.text(x0, y + 0.25 * h, text, colour, 0.0, kScale);
    }
    // The baseline of a label that hangs from the top.
    double top(const QString &text) const
    {
        double w, h;
        plot.textSize(text, kScale, w, h);
        return yTop - h;
    }

private:
    static constexpr double kScale = 0.8;
    static constexpr double kTouch = 1e-6;
    struct Box
    {
        double x0, y0, x1, y1;
    };
    PngPlot &plot;
    double xRight, yTop;
    std::vector<Box> boxes;
};

void drawMarkers(PngPlot &plot, LabelLayout &labels, const Request &request, double xTop,
                 double yBottom, double yTop, bool shaftOnly)
{
    for (const Marker &m : request.markers) {
        if ((shaftOnly && !m.shaft) || m.hz > xTop)
            continue;
        const int colour = m.shaft ? PngPlot::Green : PngPlot::Purple;
        plot.line({m.hz, m.hz}, {yBottom, yTop}, colour, 0.8);
        labels.place(m.hz, labels.top(m.name), m.name, colour, true);
    }
}

void drawSignal(PngPlot &plot, int a, const Stages &s, size_t samples, double rate, size_t columns,
                double bottom, double top)
{
    std::vector<double> tb, vb, te, ve;
    thinOut(s.t, s.band, columns, tb, vb);
    thinOut(s.t, s.envelope, columns, te, ve);
    double peak = 0;
    for (double v : s.band)
        peak = std::max(peak, std::fabs(v));
    for (double v : s.envelope)
        peak = std::max(peak, std::fabs(v));
    const double tEnd = s.t.empty() ? 1.0 : s.t.back();
    const double length = double(samples) / rate;
    const QString span = tEnd + 1.0 / rate < length
                             ? QString(", first %1 s of %2 s").arg(kSignalShown).arg(length)
                             : QString();
    plot.panel(0.06, 0.33, bottom, top, 0, tEnd, -1.15 * peak, 1.15 * peak, "Time (s)" + span,
               kSampleUnits, QString("%1: band-passed signal and envelope").arg(axisName(a)));
    plot.line(tb, vb, PngPlot::Blue, 0.6);
    plot.line(te, ve, PngPlot::Orange, 1.2);
    plot.sideText("t", -1.3, 0.99, 1.0, "blue: signal   orange: envelope", 0.85);
}

std::vector<double> logOf(const std::vector<double> &amp, double floor)
{
    std::vector<double> out;
    for (double v : amp)
        out.push_back(std::log10(std::max(v, floor)));
    return out;
}

void drawRawSpectrum(PngPlot &plot, int a, const Stages &s, double rate, const Request &request,
                     size_t columns, double bottom, double top, const Stages *baseline)
{
    double hi = 0;
    for (double v : s.rawAmp)
        hi = std::max(hi, v);
    // Five decades below the strongest line: deeper is the noise of the sensor's converter.
    const double floor = hi > 0 ? hi * 1e-5 : 1e-5;
    const std::vector<double> logAmp = logOf(s.rawAmp, floor);
    const double yTop = std::log10(hi > 0 ? hi : 1.0) + 1.0, yBottom = std::log10(floor);
    plot.logPanel(0.39, 0.64, bottom, top, 0, rate / 2.0, yBottom, yTop, "Frequency (Hz)",
                  "Amplitude",
                  QString("%1: spectrum, RMS %2, band RMS %3")
                      .arg(axisName(a))
                      .arg(s.rms, 0, 'g', 3)
                      .arg(s.bandRms, 0, 'g', 3));
    std::vector<double> fx, fy;
    if (baseline) {
        // Clipped to this file's range: a louder earlier state stays inside the frame.
        std::vector<double> clipped = logOf(baseline->rawAmp, floor);
        for (double &v : clipped)
            v = std::min(v, yTop);
        thinOut(baseline->rawFreq, clipped, columns, fx, fy);
        plot.line(fx, fy, PngPlot::Orange, 0.6);
        fx.clear();
        fy.clear();
    }
    thinOut(s.rawFreq, logAmp, columns, fx, fy);
    plot.line(fx, fy, PngPlot::Blue, 0.6);
    LabelLayout labels(plot, rate / 2.0, yTop);
    drawMarkers(plot, labels, request, rate / 2.0, yBottom, yTop, true);
}

void drawEnvelopeSpectrum(PngPlot &plot, int a, const Stages &s, const Request &request,
                          double bottom, double top, const Stages *baseline)
{
    double ampTop = 0;
    for (double v : s.amp)
        ampTop = std::max(ampTop, v);
    if (baseline)
        for (double v : baseline->amp)
            ampTop = std::max(ampTop, v);
    const double yTop = ampTop > 0 ? 1.6 * ampTop : 1.0;
    plot.panel(0.73, 0.98, bottom, top, 0, request.fmax, 0, yTop, "Frequency (Hz)", kSampleUnits,
               QString("%1: envelope spectrum").arg(axisName(a)));
    if (baseline)
        plot.line(baseline->freq, baseline->amp, PngPlot::Orange, 1.0);
    plot.line(s.freq, s.amp, PngPlot::Blue, 1.0);
    std::vector<double> px, py;
    std::vector<size_t> peaks = s.peaks;
    for (size_t i : peaks) {
        px.push_back(s.freq[i]);
        py.push_back(s.amp[i]);
    }
    plot.points(px, py, PngPlot::Red, 0.9);
    // Peaks first: their labels rise into the headroom, the markers' hang above them.
    LabelLayout labels(plot, request.fmax, yTop);
    std::sort(peaks.begin(), peaks.end());
    for (size_t i : peaks)
        labels.place(s.freq[i], s.amp[i] + 0.02 * ampTop,
                     QString("%1 Hz").arg(s.freq[i], 0, 'f', 1), PngPlot::Red, false);
    drawMarkers(plot, labels, request, request.fmax, 0, yTop, false);
}

} // namespace

bool drawPicture(const QString &png, PlotSize size, const QString &dataPath, const Axis axes[3],
                 const Stages stages[3], const Request &request, const AnalysisSettings &settings,
                 const Baseline &baseline, QString &error)
{
    PngPlot plot(png, size);
    if (!plot.begin(error))
        return false;
    const QFileInfo file(dataPath);
    const QString name =
        request.target.isEmpty()
            ? file.fileName()
            : QString("%1 of target %2 (%3 UTC)")
                  .arg(file.fileName(), request.target,
                       file.lastModified().toUTC().toString("yyyy-MM-dd HH:mm:ss"));
    plot.pageTitle(QString("%1: band-passed signal (%2-%3 Hz) with envelope, spectrum and "
                           "envelope spectrum")
                       .arg(name)
                       .arg(settings.band_low_hz)
                       .arg(settings.band_high_hz));
    for (int a = 0; a < 3; ++a) {
        const double top = 0.89 - a * 0.305;
        const double bottom = top - 0.195;
        drawSignal(plot, a, stages[a], axes[a].samples.size(), settings.sample_rate_hz,
                   size_t(size.width / 3), bottom, top);
        const Stages *earlier = baseline.present ? &baseline.stages[a] : nullptr;
        drawRawSpectrum(plot, a, stages[a], settings.sample_rate_hz, request,
                        size_t(size.width / 3), bottom, top, earlier);
        // In the decade of headroom above the strongest line, clear of the axes' numbers.
        if (earlier)
            plot.sideText("t", -1.3, 0.99, 1.0, QString("orange: %1").arg(baseline.label), 0.85);
        drawEnvelopeSpectrum(plot, a, stages[a], request, bottom, top, earlier);
    }
    return plot.finish(error);
}

} // namespace inspect
