// The envelope feature chain of one axis and its statistics. extract_features runs the public
// steps fused in one pair of FFTW arrays, and what that buys is memory: at N = 2,000,000 one
// call peaks 32.9 MiB above baseline against 53.4 MiB for the step-by-step chain (4.3 and 7.0
// times the input), while the two take the same time within the noise of a shared machine
// (0.8 to 1.3 times each other from N = 2,000 to 2,000,000), as bench/features/run.sh prints.
#include "features/FeatureExtractor.h"

#include "features/ButterworthDesign.h"
#include "features/DftWorkspace.h"
#include "features/FloatLanes.h"
#include "features/ZeroPhaseFilter.h"
#include "log/Logging.h"

#include <sys/time.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

using namespace feature_chain;

namespace {

// Compared in double, like the literal thresholds it stands for.
constexpr double kGuard = 1e-10;

struct TimeDomainSums
{
    float sum, sumSquares, sumAbs, sumSqrtAbs, maximum;
};

// One pass over e (n >= 1): the sums of the time-domain features, lane-wise in float.
TimeDomainSums timeDomainSums(const float *e, std::size_t n)
{
    Float4 sum = splat4(0.0f), squares = sum, absolute = sum, roots = sum;
    Float4 peak = splat4(e[0]);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Float4 v = load4(e + i);
        const Float4 magnitude = abs4(v);
        sum += v;
        squares += v * v;
        absolute += magnitude;
        roots += sqrt4(magnitude);
        peak = select4(v > peak, v, peak);
    }
    TimeDomainSums total{sum4(sum), sum4(squares), sum4(absolute), sum4(roots), e[0]};
    for (int l = 0; l < 4; ++l)
        total.maximum = peak[l] > total.maximum ? peak[l] : total.maximum;
    for (; i < n; ++i) {
        const float v = e[i];
        total.sum += v;
        total.sumSquares += v * v;
        total.sumAbs += std::fabs(v);
        total.sumSqrtAbs += std::sqrt(std::fabs(v));
        total.maximum = v > total.maximum ? v : total.maximum;
    }
    return total;
}

// Σ (e - mean)^4, lane-wise in float.
float fourthMomentSum(const float *e, std::size_t n, float mean)
{
    const Float4 centre = splat4(mean);
    Float4 lanes = splat4(0.0f);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Float4 d = load4(e + i) - centre;
        const Float4 d2 = d * d;
        lanes += d2 * d2;
    }
    float sum = sum4(lanes);
    for (; i < n; ++i) {
        const float d = e[i] - mean;
        const float d2 = d * d;
        sum += d2 * d2;
    }
    return sum;
}

// Time-domain features of e[0..n) into fields 1 to 8; the body of
// extract_time_domain_features.
bool timeDomainFeatures(const float *e, std::size_t n, SignalFeatures &features)
{
    if (n < 100) {
        std::printf("[%s] invalid input: signal_size=%ld", "extract_time_domain_features", long(n));
        return false;
    }
    const TimeDomainSums sums = timeDomainSums(e, n);
    const float count = float(n);
    const float mean = sums.sum / count;
    float var = (sums.sumSquares - mean * sums.sum) / float(n - 1);
    if (var < 0.0f)
        var = 0.0f;
    const float rms = std::sqrt(sums.sumSquares / count);
    features.Envelope_Mean = mean;
    features.Envelope_RMS = rms;
    features.Envelope_Peak = sums.maximum;
    features.Envelope_Std = std::sqrt(var);

    const float m4 = fourthMomentSum(e, n, mean);
    const float meanAbs = sums.sumAbs / count;
    const float meanSqrt = sums.sumSqrtAbs / count;
    const float peak = sums.maximum;
    features.Envelope_Kurtosis = double(var) > kGuard ? (m4 / count) / (var * var) - 3.0f : 0.0f;
    features.Envelope_CrestFactor = double(rms) > kGuard ? peak / rms : 0.0f;
    features.Envelope_ImpulseFactor = double(meanAbs) > kGuard ? peak / meanAbs : 0.0f;
    features.Envelope_ClearanceFactor =
        double(meanSqrt) > kGuard ? peak / (meanSqrt * meanSqrt) : 0.0f;
    return true;
}

// Sums of the two spectral features over the envelope spectrum in dft.out, chunk by chunk
// so the bins need not be stored.
void spectralFeatures(const DftWorkspace &dft, int sampleRate, SignalFeatures &features)
{
    constexpr std::size_t kChunk = 512;
    float frequency[kChunk], amplitude[kChunk];
    Float4 weight = splat4(0.0f), moment = weight, energy = weight;
    float totalWeight = 0.0f, totalMoment = 0.0f, totalEnergy = 0.0f;
    const std::size_t bins = dft.n / 2;
    for (std::size_t first = 0; first < bins; first += kChunk) {
        const std::size_t count = std::min(kChunk, bins - first);
        envelopeBins(dft, sampleRate, first, count, frequency, amplitude);
        std::size_t j = 0;
        for (; j + 4 <= count; j += 4) {
            const Float4 a = load4(amplitude + j);
            weight += a;
            moment += load4(frequency + j) * a;
            energy += a * a;
        }
        for (; j < count; ++j) {
            totalWeight += amplitude[j];
            totalMoment += frequency[j] * amplitude[j];
            totalEnergy += amplitude[j] * amplitude[j];
        }
    }
    totalWeight += sum4(weight);
    totalMoment += sum4(moment);
    totalEnergy += sum4(energy);
    features.Envelope_SpectralCentroid = totalWeight > 0.0f ? totalMoment / totalWeight : 0.0f;
    features.Envelope_TotalEnergy = totalEnergy;
}

// The two filter wrappers and hilbert_transform of signal[0..n), fused: the filters work in
// dft's arrays, the envelope overwrites the spent output array and both transforms share
// two plans. Requires: dft.valid() and dft.n == n, so that dft.in and dft.out each hold n
// complex values (2n floats) without overlapping. Ensures: true with the envelope in the
// first n floats of dft.out, false when a transform could not be planned.
bool fusedEnvelope(DftWorkspace &dft, const FilterSet &high, const FilterSet &band,
                   const float *signal)
{
    const std::size_t n = dft.n;
    assert(dft.valid() && dft.out >= dft.in + n);
    const std::size_t arenaSize = 2 * n;
    std::vector<float> highSpare, bandSpare;
    const float *highPassed = filterStage(high, signal, n, &dft.out[0][0], arenaSize, highSpare);
    float *bandArena = &dft.in[0][0];
    const float *bandPassed = filterStage(band, highPassed, n, bandArena, arenaSize, bandSpare);
    const std::size_t bandPad = padLength(band);
    if (bandPassed == bandArena + bandPad)
        loadRealInPlace(dft, bandPad);
    else
        loadReal(dft, bandPassed);
    return envelopeOfLoaded(dft, &dft.out[0][0]);
}

} // namespace

FeatureExtractor::FeatureExtractor() : FeatureExtractor(2000, 200, 500, 900, 4) {}

FeatureExtractor::FeatureExtractor(int sample_rate, int highpass_cutoff, int bandpass_low,
                                   int bandpass_high, int filter_order)
    : sample_rate(sample_rate), highpass_cutoff(highpass_cutoff), bandpass_low(bandpass_low),
      bandpass_high(bandpass_high), filter_order(filter_order)
{
}

FeatureExtractor::~FeatureExtractor() {}

std::vector<std::complex<float>> FeatureExtractor::compute_fft(const std::vector<float> &x) const
{
    DftWorkspace dft(x.size());
    if (!dft.valid())
        return {};
    loadReal(dft, x.data());
    if (!dft.forward())
        return {};
    std::vector<std::complex<float>> spectrum(dft.n);
    std::memcpy(static_cast<void *>(spectrum.data()), dft.out, dft.n * sizeof(fftwf_complex));
    return spectrum;
}

std::vector<std::complex<float>>
FeatureExtractor::compute_ifft(const std::vector<std::complex<float>> &X) const
{
    DftWorkspace dft(X.size());
    if (!dft.valid())
        return {};
    std::memcpy(static_cast<void *>(dft.out), X.data(), dft.n * sizeof(fftwf_complex));
    if (!dft.backward())
        return {};
    const float scale = float(dft.n);
    std::vector<std::complex<float>> signal(dft.n);
    for (std::size_t i = 0; i < dft.n; ++i)
        signal[i] = {dft.in[i][0] / scale, dft.in[i][1] / scale};
    return signal;
}

std::vector<float> FeatureExtractor::hilbert_transform(const std::vector<float> &x) const
{
    DftWorkspace dft(x.size());
    if (!dft.valid())
        return {};
    loadReal(dft, x.data());
    std::vector<float> envelope(dft.n);
    if (!envelopeOfLoaded(dft, envelope.data()))
        return {};
    return envelope;
}

std::pair<std::vector<float>, std::vector<float>>
FeatureExtractor::compute_envelope_spectrum(const std::vector<float> &envelope) const
{
    std::pair<std::vector<float>, std::vector<float>> spectrum;
    if (envelope.size() < 2) {
        std::printf("[%s] 请先提取包络信号", "compute_envelope_spectrum");
        return spectrum;
    }
    DftWorkspace dft(envelope.size());
    if (!dft.valid())
        return spectrum;
    loadCentred(dft, envelope.data());
    if (!dft.forward())
        return spectrum;
    const std::size_t bins = dft.n / 2;
    spectrum.first.resize(bins);
    spectrum.second.resize(bins);
    envelopeBins(dft, sample_rate, 0, bins, spectrum.first.data(), spectrum.second.data());
    return spectrum;
}

bool FeatureExtractor::extract_time_domain_features(const std::vector<float> &envelope,
                                                    SignalFeatures &features) const
{
    return timeDomainFeatures(envelope.data(), envelope.size(), features);
}

SignalFeatures FeatureExtractor::extract_features(const std::vector<float> &signal) const
{
    SignalFeatures features;
    if (signal.empty()) {
        std::cerr << "Error: Input signal is empty!" << std::endl;
        return features;
    }
    timeval started{};
    gettimeofday(&started, nullptr);

    const std::size_t n = signal.size();
    DftWorkspace dft(n);
    bool haveEnvelope = false;
    if (dft.valid()) {
        const FilterSet high = chainFilter(HIGHPASS, sample_rate, highpass_cutoff, 0);
        const FilterSet band = chainFilter(BANDPASS, sample_rate, bandpass_low, bandpass_high);
        haveEnvelope = fusedEnvelope(dft, high, band, signal.data());
    }

    const float *envelope = haveEnvelope ? &dft.out[0][0] : nullptr;
    if (haveEnvelope && n >= 2) {
        loadCentred(dft, envelope);
        timeDomainFeatures(envelope, n, features);
        if (dft.forward())
            spectralFeatures(dft, sample_rate, features);
    } else {
        std::printf("[%s] 请先提取包络信号", "compute_envelope_spectrum");
        timeDomainFeatures(envelope, haveEnvelope ? n : 0, features);
    }

    timeval finished{};
    gettimeofday(&finished, nullptr);
    const long elapsedMs =
        (finished.tv_sec - started.tv_sec) * 1000 + (finished.tv_usec - started.tv_usec) / 1000;
    TORVO_LOG("[extract_features] elapsed_time: {}", elapsedMs);
    return features;
}

bool isFeatureValid(const std::vector<float> &values)
{
    for (float v : values) {
        const float magnitude = std::fabs(v);
        if (!std::isfinite(magnitude) || magnitude > 1e10f)
            return false;
    }
    return true;
}

void hexdump(std::vector<float> values, int count)
{
    const std::size_t shown = count > 0 ? std::min(values.size(), std::size_t(count)) : 0;
    for (std::size_t i = 0; i < shown; ++i) {
        std::printf("%.8f ", double(values[i]));
        if ((i + 1) % 6 == 0)
            std::printf("\n");
    }
    std::printf("\n");
}
