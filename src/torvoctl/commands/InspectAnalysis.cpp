// inspect's reading of the data file and what is computed from its signal: levels, spectra and
// the envelope spectrum's peaks.

#include "torvoctl/access/DataFileAxes.h"
#include "torvoctl/access/StdoutCapture.h"
#include "torvoctl/commands/Inspection.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace inspect {

namespace {

constexpr int kPeaksShown = 5;
// A lesser maximum belongs to a stronger peak's hill unless the spectrum between them falls
// below this share of it: the skirt and ripple of one line are one peak.
constexpr double kSaddleShare = 0.5;

// Root mean square about the mean: the level a vibration meter shows, an offset left out.
double rmsOf(const std::vector<float> &v)
{
    if (v.empty())
        return 0;
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
    double sum = 0;
    for (float x : v)
        sum += (x - mean) * (x - mean);
    return std::sqrt(sum / double(v.size()));
}

// Indices of at most kPeaksShown peaks of amp within (1 Hz, top], strongest first. A peak is a
// local maximum that no stronger peak shares a hill with (see kSaddleShare).
std::vector<size_t> strongestPeaks(const std::vector<double> &freq, const std::vector<double> &amp,
                                   double top)
{
    std::vector<size_t> candidates;
    for (size_t i = 1; i + 1 < amp.size() && freq[i] <= top; ++i)
        if (freq[i] > 1.0 && amp[i] > 0 && amp[i] >= amp[i - 1] && amp[i] > amp[i + 1])
            candidates.push_back(i);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](size_t a, size_t b) { return amp[a] > amp[b]; });
    std::vector<size_t> chosen;
    for (size_t c : candidates) {
        if (chosen.size() == size_t(kPeaksShown))
            break;
        const bool sameHill = std::any_of(chosen.begin(), chosen.end(), [&](size_t k) {
            const auto [lo, hi] = std::minmax(c, k);
            const double saddle = *std::min_element(amp.begin() + long(lo), amp.begin() + long(hi));
            return saddle > kSaddleShare * amp[c];
        });
        if (!sameHill)
            chosen.push_back(c);
    }
    return chosen;
}

// One-sided amplitude spectrum of the mean-removed signal: a tone of amplitude A reads A.
void rawSpectrum(const FeatureExtractor &extractor, const std::vector<float> &samples, double rate,
                 Stages &s)
{
    const size_t n = samples.size();
    if (n < 2)
        return;
    const double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / double(n);
    std::vector<float> centred(n);
    for (size_t i = 0; i < n; ++i)
        centred[i] = float(samples[i] - mean);
    const auto spectrum = extractor.compute_fft(centred);
    for (size_t k = 1; k <= n / 2 && k < spectrum.size(); ++k) {
        s.rawFreq.push_back(double(k) * rate / double(n));
        s.rawAmp.push_back((k == n - k ? 1.0 : 2.0) * std::abs(spectrum[k]) / double(n));
    }
}

} // namespace

bool readSamples(const QString &path, Axis axes[3], qint64 &trailing, QString &error)
{
    std::vector<float> samples[3];
    if (!readDataFileAxes(path, samples, trailing, error))
        return false;
    for (int a = 0; a < 3; ++a)
        axes[a].samples.swap(samples[a]);
    return true;
}

FeatureExtractor extractorFor(const AnalysisSettings &s)
{
    return FeatureExtractor(s.sample_rate_hz, s.highpass_hz, s.band_low_hz, s.band_high_hz, kOrder);
}

double amplitudeAt(const std::vector<double> &freq, const std::vector<double> &amp, double hz)
{
    if (freq.size() < 2 || hz > freq.back() + (freq[1] - freq[0]))
        return std::nan("");
    const double step = freq[1] - freq[0];
    double best = 0;
    for (size_t i = 0; i < freq.size(); ++i)
        if (std::fabs(freq[i] - hz) <= step)
            best = std::max(best, amp[i]);
    return best;
}

void computeStages(const Axis axes[3], const AnalysisSettings &settings, const Request &request,
                   Stages stages[3])
{
    const FeatureExtractor extractor = extractorFor(settings);
    const double rate = settings.sample_rate_hz;
    // The stages report on standard output where the service would; the tool stays clean.
    StdoutCapture quiet;
    for (int a = 0; a < 3; ++a) {
        const auto high =
            extractor.butterworth_highpass_filter(axes[a].samples, settings.highpass_hz, kOrder);
        const auto band = extractor.butterworth_bandpass_filter(high, settings.band_low_hz,
                                                                settings.band_high_hz, kOrder);
        const auto envelope = extractor.hilbert_transform(band);
        const auto spectrum = extractor.compute_envelope_spectrum(envelope);
        Stages &s = stages[a];
        s.rms = rmsOf(axes[a].samples);
        s.bandRms = rmsOf(band);
        const size_t shown = std::min(band.size(), size_t(kSignalShown * rate));
        for (size_t i = 0; i < shown; ++i) {
            s.t.push_back(double(i) / rate);
            s.band.push_back(band[i]);
            s.envelope.push_back(i < envelope.size() ? envelope[i] : 0.0);
        }
        rawSpectrum(extractor, axes[a].samples, rate, s);
        for (size_t i = 0; i < spectrum.first.size() && spectrum.first[i] <= request.fmax; ++i) {
            s.freq.push_back(spectrum.first[i]);
            s.amp.push_back(spectrum.second[i]);
        }
        s.peaks = strongestPeaks(s.freq, s.amp, request.fmax);
    }
}

} // namespace inspect
