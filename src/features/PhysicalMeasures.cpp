#include "features/PhysicalMeasures.h"

#include "features/DftWorkspace.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace {

using feature_chain::DftWorkspace;

// A Hann window's main lobe is four bins wide: two either side of the peak hold its power.
constexpr int kLobeBins = 2;
// The floor is the median of the bins this fraction either side, the line's own lobe left out.
constexpr double kFloorSpan = 0.2;
constexpr int kFloorMinBins = 8;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + long(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

double toMetresPerSecond2(SampleUnits units)
{
    return units == SampleUnits::G ? kStandardGravity : 1.0;
}

// The envelope of the part of x above `highpassHz`: the analytic signal of those bins alone.
bool envelopeAbove(const std::vector<float> &x, int sampleRate, int highpassHz,
                   std::vector<float> &envelope, QString &error)
{
    const std::size_t n = x.size();
    DftWorkspace dft(n);
    if (!dft.valid()) {
        error = QStringLiteral("out of memory for the envelope's transform");
        return false;
    }
    feature_chain::loadReal(dft, x.data());
    if (!dft.forward()) {
        error = QStringLiteral("the envelope's transform could not be planned");
        return false;
    }
    const double binHz = double(sampleRate) / double(n);
    for (std::size_t k = 0; k < n; ++k) {
        const bool positive = k > 0 && 2 * k < n && double(k) * binHz >= highpassHz;
        const float weight = positive ? 2.0f / float(n) : 0.0f;
        dft.out[k][0] *= weight;
        dft.out[k][1] *= weight;
    }
    if (!dft.backward()) {
        error = QStringLiteral("the envelope's transform could not be planned");
        return false;
    }
    envelope.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        envelope[i] = std::hypot(dft.in[i][0], dft.in[i][1]);
    return true;
}

} // namespace

bool parseSampleUnits(const QString &text, SampleUnits &units)
{
    if (text == "g")
        units = SampleUnits::G;
    else if (text == "m/s2")
        units = SampleUnits::MetresPerSecond2;
    else
        return false;
    return true;
}

QString sampleUnitsText(SampleUnits units)
{
    switch (units) {
    case SampleUnits::G:
        return "g";
    case SampleUnits::MetresPerSecond2:
        return "m/s2";
    case SampleUnits::None:
        break;
    }
    return QString();
}

bool powerSpectrum(const float *x, std::size_t n, int sampleRate, PowerSpectrum &out)
{
    DftWorkspace dft(n);
    if (!dft.valid())
        return false;
    double mean = 0;
    for (std::size_t i = 0; i < n; ++i)
        mean += x[i];
    mean /= double(n);
    double windowSquares = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
        windowSquares += w * w;
        dft.in[i][0] = float((x[i] - mean) * w);
        dft.in[i][1] = 0;
    }
    if (!dft.forward())
        return false;
    out.binHz = double(sampleRate) / double(n);
    out.power.assign(n / 2 + 1, 0.0);
    // Two-sided power over n * sum(w^2) is the mean square; the one side carries both halves.
    const double scale = 1.0 / (double(n) * windowSquares);
    for (std::size_t k = 1; k < out.power.size(); ++k) {
        const double re = dft.out[k][0], im = dft.out[k][1];
        const bool nyquist = 2 * k == n;
        out.power[k] = (nyquist ? 1.0 : 2.0) * (re * re + im * im) * scale;
    }
    return true;
}

PowerSpectrum velocitySpectrum(const PowerSpectrum &acceleration)
{
    PowerSpectrum velocity;
    velocity.binHz = acceleration.binHz;
    velocity.power.assign(acceleration.power.size(), 0.0);
    for (std::size_t k = 1; k < velocity.power.size(); ++k) {
        const double hz = double(k) * velocity.binHz;
        if (hz < kVelocityLowHz)
            continue;
        const double toMmPerS = 1000.0 / (2 * M_PI * hz);
        velocity.power[k] = acceleration.power[k] * toMmPerS * toMmPerS;
    }
    return velocity;
}

LineFound findLine(const PowerSpectrum &spectrum, double hz)
{
    LineFound line;
    const long last = long(spectrum.power.size()) - 1;
    if (!(hz > 0) || spectrum.binHz <= 0 || hz / spectrum.binHz > double(last))
        return line;
    const double centre = hz / spectrum.binHz;
    const double reach = std::max(2.0, centre * kLineSearch);
    const long from = std::max(1L, long(std::floor(centre - reach)));
    const long to = std::min(last, long(std::ceil(centre + reach)));
    long peak = from;
    for (long k = from; k <= to; ++k)
        peak = spectrum.power[std::size_t(k)] > spectrum.power[std::size_t(peak)] ? k : peak;
    double lobe = 0;
    for (long k = std::max(1L, peak - kLobeBins); k <= std::min(last, peak + kLobeBins); ++k)
        lobe += spectrum.power[std::size_t(k)];
    const long span = std::max(long(kFloorMinBins), long(centre * kFloorSpan));
    std::vector<double> around;
    for (long k = std::max(1L, peak - span); k <= std::min(last, peak + span); ++k)
        if (std::abs(k - peak) > kLobeBins + 1)
            around.push_back(std::sqrt(spectrum.power[std::size_t(k)]));
    const double floor = median(around);
    line.hz = double(peak) * spectrum.binHz;
    line.amplitude = std::sqrt(lobe);
    line.ratio = floor > 0 ? std::sqrt(spectrum.power[std::size_t(peak)]) / floor : 0;
    return line;
}

bool measureAxis(const std::vector<float> &samples, const MeasureRequest &request,
                 AxisMeasures &out, QString &error)
{
    assert(request.units != SampleUnits::None && request.sampleRate > 0 && samples.size() >= 16);
    out = AxisMeasures();
    const double toSi = toMetresPerSecond2(request.units);
    std::vector<float> si(samples.size());
    double mean = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        si[i] = float(samples[i] * toSi);
        mean += si[i];
    }
    mean /= double(si.size());
    double squares = 0, peak = 0;
    for (float v : si) {
        squares += (v - mean) * (v - mean);
        peak = std::max(peak, std::abs(v - mean));
    }
    out.accelRmsG = std::sqrt(squares / double(si.size())) / kStandardGravity;
    out.accelPeakG = peak / kStandardGravity;
    out.crest = out.accelRmsG > 0 ? out.accelPeakG / out.accelRmsG : 0;

    PowerSpectrum acceleration;
    if (!powerSpectrum(si.data(), si.size(), request.sampleRate, acceleration)) {
        error = QStringLiteral("the spectrum's transform could not be planned");
        return false;
    }
    const PowerSpectrum velocity = velocitySpectrum(acceleration);
    // The top bin's Hann lobe reaches two bins above it: kept below Nyquist.
    const double nyquist = request.sampleRate / 2.0;
    out.velocityTopHz = std::min(kVelocityHighHz, nyquist - kLobeBins * velocity.binHz);
    double power = 0;
    for (std::size_t k = 1; k < velocity.power.size(); ++k) {
        const double hz = double(k) * velocity.binHz;
        if (hz >= kVelocityLowHz && hz <= out.velocityTopHz)
            power += velocity.power[k];
    }
    out.velocityRms = std::sqrt(power);
    if (!(request.rpm > 0))
        return true;
    const double shaftHz = request.rpm / 60.0;
    for (int h = 0; h < 3; ++h)
        out.shaft[h] = findLine(velocity, shaftHz * (h + 1));
    if (!request.orders.present())
        return true;

    std::vector<float> envelope;
    if (!envelopeAbove(si, request.sampleRate, request.envelopeHighpassHz, envelope, error))
        return false;
    for (float &v : envelope)
        v = float(v / kStandardGravity);
    PowerSpectrum envelopeSpectrum;
    if (!powerSpectrum(envelope.data(), envelope.size(), request.sampleRate, envelopeSpectrum)) {
        error = QStringLiteral("the envelope spectrum's transform could not be planned");
        return false;
    }
    for (int d = 0; d < 4; ++d) {
        const double hz = defectOrder(request.orders, d) * shaftHz;
        for (int h = 0; h < 3; ++h)
            out.defect[d][h] = findLine(envelopeSpectrum, hz * (h + 1));
    }
    const double bpfiHz = request.orders.bpfi * shaftHz;
    out.bpfiSideband[0] = findLine(envelopeSpectrum, bpfiHz - shaftHz);
    out.bpfiSideband[1] = findLine(envelopeSpectrum, bpfiHz + shaftHz);
    return true;
}
