#pragma once
// Signals and measurements shared by the feature-chain tests.

#include "features/SignalFeatures.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace featuretest {

constexpr double kRate = 2000.0;

using Coeffs = std::pair<std::vector<float>, std::vector<float>>;
// The sets the chain ran before its filters were designed: fourth order for 2000 Hz, high-pass
// 200 Hz and band-pass 500 to 900 Hz. The designed defaults must be these.
extern const Coeffs kStoredHighPass;
extern const Coeffs kStoredBandPass;

// amplitude * cos(2 pi hz n / rate + phase)
std::vector<float> tone(std::size_t n, double hz, double amplitude = 1.0, double phase = 0.0);
// (1 + depth cos(2 pi modulation t)) cos(2 pi carrier t)
std::vector<float> modulatedTone(std::size_t n, double carrier, double modulation, double depth);
// Normal noise of the given deviation, reproducible per seed.
std::vector<float> noise(std::size_t n, unsigned seed, double sigma = 1.0);

struct ToneFit
{
    double amplitude;
    double phase; // radians, of amplitude * cos(2 pi hz t + phase)
};
// Least-squares fit of one tone to x[first, last), which should span whole periods.
ToneFit fitTone(const std::vector<float> &x, double hz, std::size_t first, std::size_t last);

std::array<float, 10> fields(const SignalFeatures &f);

// Largest |a[i] - b[i]|; a and b must have equal length.
double maxAbsDiff(const std::vector<float> &a, const std::vector<float> &b);
double maxAbs(const std::vector<float> &x);

// Runs fn with standard output captured; returns what it printed.
template <class Fn> std::string capturedStdout(Fn fn);

} // namespace featuretest

#include <gtest/gtest.h>

template <class Fn> std::string featuretest::capturedStdout(Fn fn)
{
    ::testing::internal::CaptureStdout();
    fn();
    return ::testing::internal::GetCapturedStdout();
}
