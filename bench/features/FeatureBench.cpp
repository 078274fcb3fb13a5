// Times extract_features on one axis against its floor (the same FFTW transforms planned
// once plus the four IIR passes), against the per-call planning it cannot avoid, against
// the same chain run step by step through the public operations and against a numpy/scipy
// run of it, and measures the peak memory of one call.
//
//   bench_features [--reference FILE]   table; FILE holds "N seconds_per_call" lines
//   bench_features --peak-memory N      peak resident memory of one call above baseline

#include "features/FeatureExtractor.h"

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<float> testSignal(std::size_t n)
{
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / 2000.0;
        x[i] = float((1.0 + 0.5 * std::cos(2 * M_PI * 37 * t)) * std::cos(2 * M_PI * 700 * t) +
                     0.8 * std::sin(2 * M_PI * 50 * t)) +
               noise(rng);
    }
    return x;
}

// Seconds per call of fn: the best of several rounds (the machine may be shared), each
// repeating fn until roundSeconds have passed, after a warm-up call.
template <class Fn> double secondsPerCall(Fn fn, double roundSeconds = 0.1, int rounds = 5)
{
    fn();
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        long calls = 0;
        const auto start = Clock::now();
        double elapsed = 0;
        do {
            fn();
            ++calls;
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        } while (elapsed < roundSeconds || calls < 2);
        best = std::min(best, elapsed / double(calls));
    }
    return best;
}

// A textbook pass: every tap tests whether it reaches before the start.
void textbookPass(const std::vector<float> &b, const std::vector<float> &a, const float *in,
                  float *out, std::size_t len)
{
    const float inv = 1.0f / a[0];
    for (std::size_t j = 0; j < len; ++j) {
        float acc = 0.0f;
        for (std::size_t k = 0; k < b.size(); ++k)
            if (j >= k)
                acc += b[k] * in[j - k];
        for (std::size_t k = 1; k < a.size(); ++k)
            if (j >= k)
                acc -= a[k] * out[j - k];
        out[j] = acc * inv;
    }
}

// The floor of one extract_features: four IIR passes and three transforms, with the plans
// and arrays made once outside the timing.
struct Floor
{
    explicit Floor(std::size_t n)
        : n(n), a(n + 48), b(n + 48), hp(FeatureExtractor().get_coeffs(HIGHPASS, 200, 0, 4)),
          bp(FeatureExtractor().get_coeffs(BANDPASS, 500, 900, 4))
    {
        in = fftwf_alloc_complex(n);
        out = fftwf_alloc_complex(n);
        forward = fftwf_plan_dft_1d(int(n), in, out, FFTW_FORWARD, FFTW_ESTIMATE);
        backward = fftwf_plan_dft_1d(int(n), in, out, FFTW_BACKWARD, FFTW_ESTIMATE);
        std::memset(in, 0, n * sizeof(fftwf_complex));
        const std::vector<float> x = testSignal(n + 48);
        std::copy(x.begin(), x.end(), a.begin());
    }
    ~Floor()
    {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(backward);
        fftwf_free(in);
        fftwf_free(out);
    }
    void run()
    {
        iir_filter_pass(hp.first, hp.second, a.data(), b.data(), n + 24, false);
        iir_filter_pass(hp.first, hp.second, b.data(), a.data(), n + 24, true);
        iir_filter_pass(bp.first, bp.second, a.data(), b.data(), n + 48, false);
        iir_filter_pass(bp.first, bp.second, b.data(), a.data(), n + 48, true);
        fftwf_execute(forward);
        fftwf_execute(backward);
        fftwf_execute(forward);
    }
    std::size_t n;
    std::vector<float> a, b;
    std::pair<std::vector<float>, std::vector<float>> hp, bp;
    fftwf_complex *in, *out;
    fftwf_plan forward, backward;
};

// What extract_features spends on FFTW's planner per call: a forward and a backward plan
// of size n, made and destroyed.
double planningSeconds(std::size_t n)
{
    fftwf_complex *in = fftwf_alloc_complex(n);
    fftwf_complex *out = fftwf_alloc_complex(n);
    const double seconds = secondsPerCall([&] {
        fftwf_plan forward = fftwf_plan_dft_1d(int(n), in, out, FFTW_FORWARD, FFTW_ESTIMATE);
        fftwf_plan backward = fftwf_plan_dft_1d(int(n), out, in, FFTW_BACKWARD, FFTW_ESTIMATE);
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(backward);
    });
    fftwf_free(in);
    fftwf_free(out);
    return seconds;
}

// The chain extract_features fuses, run through the public steps one after another, each
// with its own result vectors and transforms.
float stepByStep(const FeatureExtractor &fe, const std::vector<float> &x)
{
    const std::vector<float> envelope = fe.hilbert_transform(
        fe.butterworth_bandpass_filter(fe.butterworth_highpass_filter(x, 200, 4), 500, 900, 4));
    const auto spectrum = fe.compute_envelope_spectrum(envelope);
    SignalFeatures features;
    fe.extract_time_domain_features(envelope, features);
    float weight = 0.0f, moment = 0.0f, energy = 0.0f;
    for (std::size_t j = 0; j < spectrum.second.size(); ++j) {
        weight += spectrum.second[j];
        moment += spectrum.first[j] * spectrum.second[j];
        energy += spectrum.second[j] * spectrum.second[j];
    }
    return features.Envelope_RMS + energy + (weight > 0.0f ? moment / weight : 0.0f);
}

long statusKb(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t keyLen = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, keyLen, key) == 0)
            return std::atol(line.c_str() + keyLen + 1);
    return -1;
}

// Peak resident memory of one call of fn above the resident size before it, in MiB.
template <class Fn> double peakAboveMb(Fn fn)
{
    // Resets the high-water mark to the current resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long baseKb = statusKb("VmRSS:");
    fn();
    return double(statusKb("VmHWM:") - baseKb) / 1024.0;
}

int peakMemory(std::size_t n)
{
    const std::vector<float> x = testSignal(n);
    FeatureExtractor extractor;
    volatile float sink = 0;
    const double inputMb = double(n) * 4.0 / (1024.0 * 1024.0);
    const double fused = peakAboveMb([&] { sink = extractor.extract_features(x).Envelope_RMS; });
    std::printf("peak memory of one call at N=%zu: %.1f MiB above baseline = %.1f x N x 4 bytes "
                "(goal <= 12)\n",
                n, fused, fused / inputMb);
    const double steps = peakAboveMb([&] { sink = stepByStep(extractor, x); });
    std::printf("peak memory of the step-by-step chain at N=%zu: %.1f MiB above baseline = %.1f x "
                "N x 4 bytes\n",
                n, steps, steps / inputMb);
    return 0;
}

std::map<std::size_t, double> readReference(const char *path)
{
    std::map<std::size_t, double> reference;
    std::ifstream in(path);
    std::size_t n;
    double seconds;
    while (in >> n >> seconds)
        reference[n] = seconds;
    return reference;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--peak-memory") == 0)
        return peakMemory(std::strtoull(argv[2], nullptr, 10));
    std::map<std::size_t, double> reference;
    if (argc == 3 && std::strcmp(argv[1], "--reference") == 0)
        reference = readReference(argv[2]);

    FeatureExtractor extractor;
    {
        const std::size_t n = 20000;
        std::vector<float> x = testSignal(n), y(n);
        for (int entry = 0; entry < 2; ++entry) {
            const auto c = entry ? extractor.get_coeffs(BANDPASS, 500, 900, 4)
                                 : extractor.get_coeffs(HIGHPASS, 200, 0, 4);
            const double textbook =
                secondsPerCall([&] { textbookPass(c.first, c.second, x.data(), y.data(), n); });
            const double tuned = secondsPerCall(
                [&] { iir_filter_pass(c.first, c.second, x.data(), y.data(), n, false); });
            std::printf("%s IIR pass (%zu taps): textbook %.2f ns/sample, tuned %.2f ns/sample "
                        "(%.1fx)\n",
                        entry ? "band-pass" : "high-pass", c.first.size(), textbook / n * 1e9,
                        tuned / n * 1e9, textbook / tuned);
        }
    }

    std::printf("%9s %11s %10s %11s %8s %11s %13s %8s %12s %9s\n", "N", "per call", "ns/sample",
                "floor", "x floor", "planning", "step-by-step", "x fused", "numpy/scipy",
                "speed-up");
    for (std::size_t n :
         {std::size_t(2000), std::size_t(20000), std::size_t(200000), std::size_t(2000000)}) {
        const std::vector<float> x = testSignal(n);
        volatile float sink = 0;
        const double call =
            secondsPerCall([&] { sink = extractor.extract_features(x).Envelope_RMS; });
        Floor floor(n);
        const double floorCall = secondsPerCall([&] { floor.run(); });
        const double planning = planningSeconds(n);
        const double steps = secondsPerCall([&] { sink = stepByStep(extractor, x); });
        char numpy[32] = "-", speedUp[32] = "-";
        if (reference.count(n)) {
            std::snprintf(numpy, sizeof numpy, "%.3f ms", reference[n] * 1e3);
            std::snprintf(speedUp, sizeof speedUp, "%.1fx", reference[n] / call);
        }
        std::printf("%9zu %8.3f ms %10.2f %8.3f ms %8.2f %8.3f ms %10.3f ms %8.2f %12s %9s\n", n,
                    call * 1e3, call / double(n) * 1e9, floorCall * 1e3, call / floorCall,
                    planning * 1e3, steps * 1e3, steps / call, numpy, speedUp);
    }
    return 0;
}
