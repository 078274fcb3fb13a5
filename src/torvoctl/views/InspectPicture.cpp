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

// x is log10 of the frequency on a logarithmic axis.
void drawMarkers(PngPlot &plot, LabelLayout &labels, const Request &request, double xTop,
                 double yBottom, double yTop, bool shaftOnly, bool logX = false)
{
    for (const Marker &m : request.markers) {
        if ((shaftOnly && !m.shaft) || m.hz > xTop || !(m.hz > 0))
            continue;
        const int colour = m.shaft ? PngPlot::Green : PngPlot::Purple;
        const double x = logX ? std::log10(m.hz) : m.hz;
        plot.line({x, x}, {yBottom, yTop}, colour, 0.8);
        labels.place(x, labels.top(m.name), m.name, colour, true);
    }
}

// Where the panels of one axis stand across the page: signal, spectrum, velocity spectrum (only
// with the physical view) and envelope spectrum.
struct Columns
{
    double x0[4], x1[4];
};

Columns columnsFor(bool velocity)
{
    if (velocity)
        return {{0.065, 0.315, 0.565, 0.815}, {0.235, 0.485, 0.735, 0.985}};
    return {{0.06, 0.39, 0, 0.73}, {0.33, 0.64, 0, 0.98}};
}

void drawSignal(PngPlot &plot, int a, const Stages &s, size_t samples, double rate, size_t columns,
                const QString &unit, double x0, double x1, double bottom, double top)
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
    plot.panel(x0, x1, bottom, top, 0, tEnd, -1.15 * peak, 1.15 * peak, "Time (s)" + span, unit,
               QString("%1: band-passed signal and envelope").arg(axisName(a)));
    plot.line(tb, vb, PngPlot::Blue, 0.6);
    plot.line(te, ve, PngPlot::Orange, 1.2);
    // A narrow panel (four to a row) takes its legend smaller, clear of the numbers.
    plot.sideText("t", -1.3, 0.99, 1.0, "blue: signal   orange: envelope",
                  x1 - x0 < 0.25 ? 0.6 : 0.85);
}

std::vector<double> logOf(const std::vector<double> &amp, double floor)
{
    std::vector<double> out;
    for (double v : amp)
        out.push_back(std::log10(std::max(v, floor)));
    return out;
}

// On a logarithmic axis the frequencies are log10 of the bins', from the first above 0.
std::vector<double> frequencyAxis(const std::vector<double> &freq, bool logX, double lowest)
{
    if (!logX)
        return freq;
    std::vector<double> out;
    for (double f : freq)
        out.push_back(std::log10(std::max(f, lowest)));
    return out;
}

void drawRawSpectrum(PngPlot &plot, int a, const Stages &s, double rate, const Request &request,
                     size_t columns, double x0, double x1, double bottom, double top,
                     const Stages *baseline)
{
    double hi = 0;
    for (double v : s.rawAmp)
        hi = std::max(hi, v);
    // Five decades below the strongest line: deeper is the noise of the sensor's converter.
    const double floor = hi > 0 ? hi * 1e-5 : 1e-5;
    const std::vector<double> logAmp = logOf(s.rawAmp, floor);
    const double yTop = std::log10(hi > 0 ? hi : 1.0) + 1.0, yBottom = std::log10(floor);
    const QString title = QString("%1: spectrum, RMS %2, band RMS %3")
                              .arg(axisName(a))
                              .arg(s.rms, 0, 'g', 3)
                              .arg(s.bandRms, 0, 'g', 3);
    const QString amplitude = request.unit == kSampleUnits
                                  ? QString("Amplitude")
                                  : QString("Amplitude (%1)").arg(request.unit);
    const double lowest = s.rawFreq.size() > 1 ? s.rawFreq[1] : 1.0;
    const bool logX = request.logFreq;
    const double xLeft = logX ? std::log10(lowest) : 0,
                 xRight = logX ? std::log10(rate / 2.0) : rate / 2.0;
    if (logX)
        plot.logLogPanel(x0, x1, bottom, top, xLeft, xRight, yBottom, yTop, "Frequency (Hz)",
                         amplitude, title);
    else
        plot.logPanel(x0, x1, bottom, top, 0, rate / 2.0, yBottom, yTop, "Frequency (Hz)",
                      amplitude, title);
    std::vector<double> fx, fy;
    if (baseline) {
        // Clipped to this file's range: a louder earlier state stays inside the frame.
        std::vector<double> clipped = logOf(baseline->rawAmp, floor);
        for (double &v : clipped)
            v = std::min(v, yTop);
        thinOut(frequencyAxis(baseline->rawFreq, logX, lowest), clipped, columns, fx, fy);
        plot.line(fx, fy, PngPlot::Orange, 0.6);
        fx.clear();
        fy.clear();
    }
    thinOut(frequencyAxis(s.rawFreq, logX, lowest), logAmp, columns, fx, fy);
    plot.line(fx, fy, PngPlot::Blue, 0.6);
    LabelLayout labels(plot, xRight, yTop);
    drawMarkers(plot, labels, request, rate / 2.0, yBottom, yTop, true, logX);
}

void drawEnvelopeSpectrum(PngPlot &plot, int a, const Stages &s, const Request &request, double x0,
                          double x1, double bottom, double top, const Stages *baseline)
{
    double ampTop = 0;
    for (double v : s.amp)
        ampTop = std::max(ampTop, v);
    if (baseline)
        for (double v : baseline->amp)
            ampTop = std::max(ampTop, v);
    const double yTop = ampTop > 0 ? 1.6 * ampTop : 1.0;
    plot.panel(x0, x1, bottom, top, 0, request.fmax, 0, yTop, "Frequency (Hz)", request.unit,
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

// The shaft orders with the amplitudes found and the bearing's defect frequencies within the
// velocity spectrum.
void drawVelocityMarkers(PngPlot &plot, const PhysicalRequest &request, const AxisMeasures *found,
                         double yTop)
{
    LabelLayout labels(plot, request.rawFmax, yTop);
    if (!found || request.rpm <= 0)
        return;
    const AxisMeasures &m = *found;
    for (int h = 0; h < 3; ++h) {
        const LineFound &line = m.shaft[h];
        const double hz = line.hz > 0 ? line.hz : (h + 1) * request.rpm / 60.0;
        if (hz > request.rawFmax)
            continue;
        const QString name =
            line.hz > 0 ? QString("%1 %2").arg(shaftLineName(h)).arg(line.amplitude, 0, 'f', 2)
                        : shaftLineName(h);
        plot.line({hz, hz}, {0, yTop}, PngPlot::Green, 0.8);
        labels.place(hz, labels.top(name), name, PngPlot::Green, true);
    }
    if (!request.orders.present())
        return;
    const double orders[4] = {request.orders.bpfo, request.orders.bpfi, request.orders.bsf,
                              request.orders.ftf};
    for (int d = 0; d < 4; ++d) {
        const double hz = orders[d] * request.rpm / 60.0;
        if (hz > request.rawFmax)
            continue;
        plot.line({hz, hz}, {0, yTop}, PngPlot::Purple, 0.8);
        labels.place(hz, labels.top(defectLineName(d, 0)), defectLineName(d, 0), PngPlot::Purple,
                     true);
    }
}

// The velocity spectrum in mm/s to the physical view's top, its lines marked.
void drawVelocity(PngPlot &plot, int a, const PhysicalRequest &request, const PhysicalView &view,
                  double x0, double x1, double bottom, double top)
{
    const PowerSpectrum &v = view.velocity[a];
    std::vector<double> f, amp;
    for (size_t k = 1; k + 1 < v.power.size() && double(k) * v.binHz <= request.rawFmax; ++k) {
        f.push_back(double(k) * v.binHz);
        amp.push_back(velocityLine(v, k));
    }
    const double hi = amp.empty() ? 0 : *std::max_element(amp.begin(), amp.end());
    const double yTop = hi > 0 ? 1.6 * hi : 1.0;
    QString title = QString("%1: velocity spectrum").arg(axisName(a));
    if (view.measured[a]) {
        title += QString(", %1 mm/s r.m.s.").arg(view.measures[a].velocityRms, 0, 'f', 2);
        if (request.zones.present())
            title += ", zone " + zoneName(request.zones, view.measures[a].velocityRms);
    }
    plot.panel(x0, x1, bottom, top, 0, request.rawFmax, 0, yTop, "Frequency (Hz)",
               "Velocity (mm/s)", title);
    drawVelocityMarkers(plot, request, view.measured[a] ? &view.measures[a] : nullptr, yTop);
    // Over the markers: the lines they mark stand on them.
    plot.line(f, amp, PngPlot::Blue, 1.0);
}

} // namespace

bool drawPicture(const QString &png, PlotSize size, const QString &dataPath, const Axis axes[3],
                 const Stages stages[3], const Request &request, const AnalysisSettings &settings,
                 const Baseline &baseline, const PhysicalRequest &physicalRequest,
                 const PhysicalView &physical, QString &error)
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
    plot.pageTitle(QString("%1: band-passed signal (%2-%3 Hz) with envelope, spectrum%4 and "
                           "envelope spectrum")
                       .arg(name)
                       .arg(settings.band_low_hz)
                       .arg(settings.band_high_hz)
                       .arg(physical.present ? ", velocity spectrum" : ""));
    const Columns c = columnsFor(physical.present);
    const size_t columns = size_t(size.width / (physical.present ? 4 : 3));
    for (int a = 0; a < 3; ++a) {
        const double top = 0.89 - a * 0.305;
        const double bottom = top - 0.195;
        drawSignal(plot, a, stages[a], axes[a].samples.size(), settings.sample_rate_hz, columns,
                   request.unit, c.x0[0], c.x1[0], bottom, top);
        const Stages *earlier = baseline.present ? &baseline.stages[a] : nullptr;
        drawRawSpectrum(plot, a, stages[a], settings.sample_rate_hz, request, columns, c.x0[1],
                        c.x1[1], bottom, top, earlier);
        // In the decade of headroom above the strongest line, clear of the axes' numbers.
        if (earlier)
            plot.sideText("t", -1.3, 0.99, 1.0, QString("orange: %1").arg(baseline.label), 0.85);
        if (physical.present)
            drawVelocity(plot, a, physicalRequest, physical, c.x0[2], c.x1[2], bottom, top);
        drawEnvelopeSpectrum(plot, a, stages[a], request, c.x0[3], c.x1[3], bottom, top, earlier);
    }
    return plot.finish(error);
}

} // namespace inspect
