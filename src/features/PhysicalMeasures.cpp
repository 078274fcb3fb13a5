#include "features/PhysicalMeasures.h"

#include "features/DftWorkspace.h"
#include "features/FloatLanes.h"
#include "features/RealTransform.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>

namespace {

using feature_chain::DftWorkspace;
using feature_chain::Float4;
using feature_chain::load4;
using feature_chain::splat4;
using feature_chain::store4;

typedef double Double2 __attribute__((vector_size(16)));

// A Hann window's main lobe is four bins wide: two either side of the peak hold its power.
constexpr int kLobeBins = 2;
// The floor is the median of the bins this fraction either side (within bounds), the line's own
// lobe left out.
constexpr double kFloorSpan = 0.1;
constexpr int kFloorMinBins = 8;
constexpr long kFloorMaxBins = 100;

// Reorders `values`.
double median(std::vector<double> &values)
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

// A size at least n whose only prime factors are 2, 3 and 5 and that is a multiple of 8, which
// FFTW transforms fastest: an odd size such as 9375 = 3 * 5^5 takes three times as long as 9600.
std::size_t smoothSize(std::size_t n)
{
    constexpr std::size_t kStep = 8;
    for (std::size_t m = (std::max<std::size_t>(n, 1) + kStep - 1) / kStep * kStep;; m += kStep) {
        std::size_t r = m;
        for (const std::size_t p : {2, 3, 5})
            while (r % p == 0)
                r /= p;
        if (r == 1)
            return m;
    }
}

// The one-sided Hann-windowed power of the real spectrum `bins` (n/2 + 1 of them, of a signal
// of n samples): the window is a three-tap convolution of the bins, the mean is dropped.
void hannPower(const fftwf_complex *bins, std::size_t n, double binHz, PowerSpectrum &out)
{
    const std::size_t half = n / 2;
    out.binHz = binHz;
    out.power.resize(half + 1);
    out.power[0] = 0;
    if (half < 2) {
        out.power.assign(half + 1, 0.0);
        return;
    }
    // Two-sided power over n * sum(w^2) (3n/8 for Hann) is the mean square; one side carries
    // both halves. The mean (bin 0) is dropped; the bin past Nyquist mirrors the one before it.
    const float scale = float(2.0 / (double(n) * 3.0 * double(n) / 8.0));
    const auto at = [&](std::size_t k, float lowRe, float lowIm, float highRe, float highIm) {
        const float re = 0.5f * bins[k][0] - 0.25f * (lowRe + highRe);
        const float im = 0.5f * bins[k][1] - 0.25f * (lowIm + highIm);
        return double((re * re + im * im) * scale);
    };
    out.power[1] = at(1, 0, 0, bins[2][0], bins[2][1]);
    double *power = out.power.data();
    // Two bins a step in vector lanes, each bin's arithmetic as in the scalar loop below.
    std::size_t k = 2;
    for (; k + 2 <= half; k += 2) {
        const Float4 w =
            0.5f * load4(&bins[k][0]) - 0.25f * (load4(&bins[k - 1][0]) + load4(&bins[k + 1][0]));
        const Float4 squares = w * w;
        power[k] = double((squares[0] + squares[1]) * scale);
        power[k + 1] = double((squares[2] + squares[3]) * scale);
    }
    for (; k < half; ++k) {
        const float re = 0.5f * bins[k][0] - 0.25f * (bins[k - 1][0] + bins[k + 1][0]);
        const float im = 0.5f * bins[k][1] - 0.25f * (bins[k - 1][1] + bins[k + 1][1]);
        power[k] = double((re * re + im * im) * scale);
    }
    const bool even = 2 * half == n;
    const std::size_t mirror = even ? half - 1 : half;
    out.power[half] =
        at(half, bins[half - 1][0], bins[half - 1][1], bins[mirror][0], -bins[mirror][1]) *
        (even ? 0.5 : 1.0);
}

// The highest envelope frequency a defect line, its harmonics, its search and its floor reach.
double envelopeReachHz(const MeasureRequest &request)
{
    const double shaftHz = request.rpm / 60.0;
    double top = (request.orders.bpfi + 1) * shaftHz;
    for (int d = 0; d < 4; ++d)
        top = std::max(top, 3 * defectOrder(request.orders, d) * shaftHz);
    return top * (1 + kLineSearch + kFloorSpan) + 4 * request.sampleRate / 1000.0;
}

// The envelope of the part of a signal above highpassHz, from its real spectrum `bins`: the
// analytic signal of those bins alone, shifted down to start at 0 Hz (which leaves its
// magnitude as it is), so it needs only as many samples as the reach asks. Ensures: the envelope
// in `envelope` at the rate in `rate`.
bool envelopeAbove(const fftwf_complex *bins, std::size_t n, const MeasureRequest &request,
                   std::vector<float> &envelope, double &rate, QString &error)
{
    const double binHz = double(request.sampleRate) / double(n);
    const std::size_t first =
        std::max<std::size_t>(1, std::size_t(std::ceil(request.envelopeHighpassHz / binHz)));
    const std::size_t last = (n - 1) / 2; // below Nyquist
    const std::size_t count = last >= first ? last - first + 1 : 0;
    const std::size_t reach = std::size_t(std::ceil(2 * envelopeReachHz(request) / binHz));
    const std::size_t m = smoothSize(std::max({count, reach, std::size_t(16)}));
    // Kept by the thread for the next file of its length: no allocation per file.
    thread_local std::unique_ptr<DftWorkspace> kept;
    if (!kept || kept->n != m)
        kept.reset(new DftWorkspace(m));
    DftWorkspace &dft = *kept;
    if (!dft.valid()) {
        kept.reset();
        error = QStringLiteral("out of memory for the envelope's transform");
        return false;
    }
    const float weight = 2.0f / float(n);
    for (std::size_t j = 0; j < m; ++j) {
        const bool inside = j < count;
        dft.out[j][0] = inside ? bins[first + j][0] * weight : 0.0f;
        dft.out[j][1] = inside ? bins[first + j][1] * weight : 0.0f;
    }
    if (!dft.backward()) {
        error = QStringLiteral("the envelope's transform could not be planned");
        return false;
    }
    envelope.resize(m);
    // Two samples a step in vector lanes (the compiler keeps a scalar square root scalar).
    const float toG = float(1 / kStandardGravity);
    std::size_t i = 0;
    for (; i + 2 <= m; i += 2) {
        const Float4 z = load4(&dft.in[i][0]);
        const Float4 squares = z * z;
        const Float4 magnitude = feature_chain::sqrt4(
            Float4{squares[0] + squares[1], squares[2] + squares[3], 0.0f, 0.0f});
        envelope[i] = magnitude[0] * toG;
        envelope[i + 1] = magnitude[1] * toG;
    }
    for (; i < m; ++i)
        envelope[i] = std::sqrt(dft.in[i][0] * dft.in[i][0] + dft.in[i][1] * dft.in[i][1]) * toG;
    rate = double(request.sampleRate) * double(m) / double(n);
    return true;
}

// The first bin at or above hz and the last at or below it, by the same comparisons a scan of
// every bin would make.
std::size_t firstBinFrom(double hz, double binHz, std::size_t bins)
{
    std::size_t k = std::min(bins, std::size_t(std::max(0.0, std::floor(hz / binHz))));
    while (k > 0 && double(k - 1) * binHz >= hz)
        --k;
    while (k < bins && double(k) * binHz < hz)
        ++k;
    return k;
}

// velocitySpectrum into `velocity`, whose buffer a caller may keep from file to file.
void velocityInto(const PowerSpectrum &acceleration, PowerSpectrum &velocity)
{
    const std::size_t bins = acceleration.power.size();
    velocity.binHz = acceleration.binHz;
    velocity.power.resize(bins);
    const std::size_t from =
        std::max<std::size_t>(1, firstBinFrom(kVelocityLowHz, velocity.binHz, bins));
    std::fill(velocity.power.begin(), velocity.power.begin() + long(std::min(from, bins)), 0.0);
    // (1000 / (2 pi hz))^2 with hz = k * binHz: the 1 / k^2 are kept by the thread for the next
    // file of its length, which leaves a product per bin.
    thread_local std::vector<double> inverseSquares;
    if (inverseSquares.size() != bins) {
        inverseSquares.resize(bins);
        for (std::size_t k = 0; k < bins; ++k)
            inverseSquares[k] = k ? 1.0 / (double(k) * double(k)) : 0.0;
    }
    const double scale = 1000.0 / (2 * M_PI * velocity.binHz);
    const double scale2 = scale * scale;
    const double *a = acceleration.power.data();
    const double *inverse = inverseSquares.data();
    double *v = velocity.power.data();
    for (std::size_t k = from; k < bins; ++k)
        v[k] = a[k] * (scale2 * inverse[k]);
}

// The sum of power[from..to], in four lanes (short dependency chains).
double binSum(const std::vector<double> &power, std::size_t from, std::size_t to)
{
    double lanes[4] = {0, 0, 0, 0};
    std::size_t k = from;
    for (; k + 4 <= to + 1; k += 4)
        for (int l = 0; l < 4; ++l)
            lanes[l] += power[k + std::size_t(l)];
    for (; k <= to; ++k)
        lanes[0] += power[k];
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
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

bool powerSpectrum(const float *x, std::size_t n, double sampleRate, PowerSpectrum &out)
{
    feature_chain::RealTransform dft(n);
    if (!dft.valid())
        return false;
    std::copy(x, x + n, dft.in());
    dft.execute();
    hannPower(dft.out(), n, sampleRate / double(n), out);
    return true;
}

PowerSpectrum velocitySpectrum(const PowerSpectrum &acceleration)
{
    PowerSpectrum velocity;
    velocityInto(acceleration, velocity);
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
    const long span = std::clamp(long(centre * kFloorSpan), long(kFloorMinBins), kFloorMaxBins);
    thread_local std::vector<double> around;
    around.clear();
    for (long k = std::max(1L, peak - span); k <= std::min(last, peak + span); ++k)
        if (std::abs(k - peak) > kLobeBins + 1)
            around.push_back(spectrum.power[std::size_t(k)]);
    // The square root keeps the order, so the median's root is the roots' median.
    const double floor = std::sqrt(median(around));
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
    const std::size_t n = samples.size();
    // One transform serves the velocity, the shaft lines and the envelope.
    feature_chain::RealTransform dft(n);
    if (!dft.valid()) {
        error = QStringLiteral("the spectrum's transform could not be planned");
        return false;
    }
    const float toSi = float(toMetresPerSecond2(request.units));
    float *si = dft.in();
    // In four lanes: the sums' dependency chains are what bound this loop otherwise.
    Float4 low4 = splat4(samples[0] * toSi), high4 = low4;
    Double2 sumsLow = {0, 0}, sumsHigh = {0, 0}, squaresLow = {0, 0}, squaresHigh = {0, 0};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Float4 v = load4(samples.data() + i) * toSi;
        store4(si + i, v);
        low4 = v < low4 ? v : low4;
        high4 = v > high4 ? v : high4;
        const Double2 dLow = {v[0], v[1]}, dHigh = {v[2], v[3]};
        sumsLow += dLow;
        sumsHigh += dHigh;
        squaresLow += dLow * dLow;
        squaresHigh += dHigh * dHigh;
    }
    float low = std::min(std::min(low4[0], low4[1]), std::min(low4[2], low4[3]));
    float high = std::max(std::max(high4[0], high4[1]), std::max(high4[2], high4[3]));
    for (; i < n; ++i) {
        const float v = samples[i] * toSi;
        si[i] = v;
        low = std::min(low, v);
        high = std::max(high, v);
        sumsLow[0] += v;
        squaresLow[0] += double(v) * v;
    }
    const double sum = (sumsLow[0] + sumsLow[1]) + (sumsHigh[0] + sumsHigh[1]);
    const double sumSquares = (squaresLow[0] + squaresLow[1]) + (squaresHigh[0] + squaresHigh[1]);
    const double mean = sum / double(n);
    const double squares = std::max(0.0, sumSquares - sum * mean);
    const double peak = std::max(high - mean, mean - low);
    out.accelRmsG = std::sqrt(squares / double(n)) / kStandardGravity;
    out.accelPeakG = peak / kStandardGravity;
    out.crest = out.accelRmsG > 0 ? out.accelPeakG / out.accelRmsG : 0;
    dft.execute();
    // Kept by the thread, as the velocity's and the envelope's: no allocation per file.
    thread_local PowerSpectrum acceleration;
    hannPower(dft.out(), n, double(request.sampleRate) / double(n), acceleration);
    thread_local PowerSpectrum velocity;
    velocityInto(acceleration, velocity);
    // The top bin's Hann lobe reaches two bins above it: kept below Nyquist.
    const double nyquist = request.sampleRate / 2.0;
    out.velocityTopHz = std::min(kVelocityHighHz, nyquist - kLobeBins * velocity.binHz);
    const std::size_t bins = velocity.power.size();
    const std::size_t from =
        std::max<std::size_t>(1, firstBinFrom(kVelocityLowHz, velocity.binHz, bins));
    std::size_t to = firstBinFrom(out.velocityTopHz, velocity.binHz, bins);
    if (to < bins && double(to) * velocity.binHz <= out.velocityTopHz)
        ++to; // one past the last bin at or below the top
    out.velocityRms = to > from ? std::sqrt(binSum(velocity.power, from, to - 1)) : 0.0;
    if (!(request.rpm > 0))
        return true;
    const double shaftHz = request.rpm / 60.0;
    for (int h = 0; h < 3; ++h)
        out.shaft[h] = findLine(velocity, shaftHz * (h + 1));
    if (!request.orders.present())
        return true;

    thread_local std::vector<float> envelope;
    double envelopeRate = 0;
    if (!envelopeAbove(dft.out(), n, request, envelope, envelopeRate, error))
        return false;
    thread_local PowerSpectrum envelopeSpectrum;
    if (!powerSpectrum(envelope.data(), envelope.size(), envelopeRate, envelopeSpectrum)) {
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
