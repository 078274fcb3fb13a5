// Cost per file of the physical measures against the features alone: one file is three axes
// through extract_features, and the measures add measureAxis on the same samples (velocity,
// shaft lines, the envelope and its defect lines: the most a profile asks for).
//
//   bench_machine [SAMPLES...]   one row per file length (default 4000 20000 100000)

#include "features/FeatureExtractor.h"
#include "features/PhysicalMeasures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<float> testSignal(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / 2000.0;
        x[i] = float(0.3 * std::sin(2 * M_PI * 25 * t) +
                     std::exp(-std::fmod(t, 1 / 89.6) * 400) * std::sin(2 * M_PI * 700 * t)) +
               noise(rng);
    }
    return x;
}

// The best of several rounds of seconds per call (the machine may be shared).
template <class Fn> double secondsPerCall(Fn fn, double roundSeconds = 0.2, int rounds = 5)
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

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::size_t(std::strtoull(argv[i], nullptr, 10)));
    if (sizes.empty())
        sizes = {4000, 20000, 100000};
    MeasureRequest request;
    request.sampleRate = 2000;
    request.units = SampleUnits::G;
    request.envelopeHighpassHz = 200;
    request.rpm = 1500;
    request.orders = {3.5848, 5.4152, 2.3568, 0.39828};
    std::printf("%-9s %14s %14s %14s %10s\n", "samples", "features ms", "measures ms",
                "speed only ms", "added");
    for (const std::size_t n : sizes) {
        const std::vector<float> axes[3] = {testSignal(n, 1), testSignal(n, 2), testSignal(n, 3)};
        FeatureExtractor extractor(2000, 200, 500, 900, 4);
        volatile float sink = 0;
        const double features = secondsPerCall([&] {
            for (const auto &axis : axes)
                sink = sink + extractor.extract_features(axis).Envelope_RMS;
        });
        const auto measures = [&](const MeasureRequest &r) {
            return secondsPerCall([&] {
                AxisMeasures m;
                QString error;
                for (const auto &axis : axes)
                    if (measureAxis(axis, r, m, error))
                        sink = sink + float(m.velocityRms);
            });
        };
        MeasureRequest speedOnly = request;
        speedOnly.orders = DefectOrders();
        const double full = measures(request);
        const double light = measures(speedOnly);
        std::printf("%-9zu %14.3f %14.3f %14.3f %9.1f%%\n", n, features * 1e3, full * 1e3,
                    light * 1e3, 100.0 * full / features);
    }
    return 0;
}
