// The kurtogram's time per data file (its three axes) at 20,000 and 200,000 samples: what
// `torvoctl band` and `torvoctl tune` spend on each file before any band is tried.

#include "features/Kurtogram.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 20000.0;

// Noise with impacts ringing a 3 kHz resonance 90 times a second, as a worn bearing gives.
std::vector<float> ringing(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.5f);
    std::vector<float> x(n);
    for (float &v : x)
        v = noise(rng);
    const std::size_t period = std::size_t(kRate / 90), length = 300;
    for (std::size_t k = rng() % period; k + length < n; k += period)
        for (std::size_t i = 0; i < length; ++i) {
            const double t = double(i) / kRate;
            x[k + i] += float(2.0 * std::exp(-t * 600.0) * std::sin(2 * M_PI * 3000.0 * t));
        }
    return x;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    std::printf("%-10s %8s %14s %14s %8s\n", "samples", "repeats", "ms per axis", "ms per file",
                "levels");
    for (const std::size_t n : {std::size_t(20000), std::size_t(200000)}) {
        const std::vector<float> axes[3] = {ringing(n, 1), ringing(n, 2), ringing(n, 3)};
        std::vector<double> perFile;
        double deepest = 0;
        for (int r = 0; r < repeats; ++r) {
            const auto start = std::chrono::steady_clock::now();
            for (const std::vector<float> &axis : axes) {
                Kurtogram k(kRate);
                k.add(axis);
                deepest = k.bands().back().level;
            }
            perFile.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        const double file = median(perFile);
        std::printf("%-10zu %8d %14.2f %14.2f %8.1f\n", n, repeats, file / 3, file, deepest);
    }
    return 0;
}
