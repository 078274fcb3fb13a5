#pragma once

#include "features/SignalFeatures.h"

#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

enum FilterType
{
    HIGHPASS = 0,
    BANDPASS = 1
};

// The envelope feature chain of one axis: high-pass, band-pass, envelope, envelope spectrum,
// statistics. Holds only its parameters; every operation may run on several threads at once.
class FeatureExtractor
{
public:
    FeatureExtractor();
    FeatureExtractor(int sample_rate, int highpass_cutoff, int bandpass_low, int bandpass_high,
                     int filter_order);
    ~FeatureExtractor();

    // Ensures: the ten features of signal; all zero for an empty signal. Logs the elapsed time.
    SignalFeatures extract_features(const std::vector<float> &signal) const;
    // Requires: envelope.size() >= 100, else prints a diagnostic and returns false with
    // features untouched. Ensures: fields 1 to 8 of features are set.
    bool extract_time_domain_features(const std::vector<float> &envelope,
                                      SignalFeatures &features) const;

    // Ensures: the fourth-order Butterworth set (b, a) for sample_rate, whatever the order
    // asked; for cut-offs that name no filter (not above 0 and below half the sample rate, a
    // band's low not below its high, a high-pass with a high_cut) the diagnostic and the
    // identity set. That the set is faithful in float is the caller's to check
    // (AnalysisSettings::check).
    std::pair<std::vector<float>, std::vector<float>> get_coeffs(FilterType type, int low_cut,
                                                                 int high_cut, int order) const;
    // Zero-phase filtering with odd reflection and zero initial state. Requires: x.size() >= 100,
    // b and a non-empty, |a[0]| >= 1e-10 and 3 * (max(na, nb) - 1) < x.size(); otherwise prints
    // a diagnostic and returns x unchanged. Ensures: result.size() == x.size().
    std::vector<float> filtfilt(const std::vector<float> &b, const std::vector<float> &a,
                                const std::vector<float> &x) const;
    // The chain's zero-phase filters, in the form extract_features runs them: the set of
    // get_coeffs where that is accurate in float, else its second-order sections.
    std::vector<float> butterworth_highpass_filter(const std::vector<float> &signal, int cutoff,
                                                   int order) const;
    std::vector<float> butterworth_bandpass_filter(const std::vector<float> &signal, int low_cut,
                                                   int high_cut, int order) const;

    // Unscaled forward DFT; empty when x is empty or FFTW memory is unavailable.
    std::vector<std::complex<float>> compute_fft(const std::vector<float> &x) const;
    // Inverse DFT scaled by 1/N; empty when X is empty or FFTW memory is unavailable.
    std::vector<std::complex<float>> compute_ifft(const std::vector<std::complex<float>> &X) const;
    // Magnitude of the one-sided inverse spectrum (positive bins kept at unit weight, so a tone
    // of amplitude A gives A/2 and a constant c gives |c|). Ensures: size() == x.size() or empty.
    std::vector<float> hilbert_transform(const std::vector<float> &x) const;
    // (frequencies in Hz, amplitudes) of the first N/2 bins of the mean-removed envelope;
    // two empty sequences, with a diagnostic, for fewer than 2 samples.
    std::pair<std::vector<float>, std::vector<float>>
    compute_envelope_spectrum(const std::vector<float> &envelope) const;

private:
    int sample_rate;
    int highpass_cutoff;
    int bandpass_low;
    int bandpass_high;
    int filter_order;
};

// One direction of the filter difference equation from zero state:
// y[j] = (sum_k b[k] x[j-k] - sum_{k>=1} a[k] y[j-k]) / a[0], terms before the start left out,
// the partial sums in an order that keeps the recursion short. Runs from the last sample
// towards the first when backward. Requires: in and out arrays of len floats, the same array
// (in place) or not overlapping; b and a non-empty, a[0] != 0.
void iir_filter_pass(const std::vector<float> &b, const std::vector<float> &a, const float *in,
                     float *out, std::size_t len, bool backward);

// True when every value is finite with magnitude at most 1e10 (also for an empty sequence).
bool isFeatureValid(const std::vector<float> &values);
// Prints the first count values (at most values.size()) as "%.8f ", six to a line.
void hexdump(std::vector<float> values, int count);
