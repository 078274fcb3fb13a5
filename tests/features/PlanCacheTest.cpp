#include "FeatureTestSupport.h"

#include "features/DftWorkspace.h"
#include "features/FeatureExtractor.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <string>
#include <thread>

using namespace featuretest;

namespace {

using Spectrum = std::vector<std::complex<float>>;

// A transform planned for this one call, as every call made them before plans were kept.
Spectrum freshlyPlanned(const std::vector<float> &x, int sign)
{
    const int n = int(x.size());
    fftwf_complex *in = fftwf_alloc_complex(std::size_t(n));
    fftwf_complex *out = fftwf_alloc_complex(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        in[i][0] = x[std::size_t(i)];
        in[i][1] = 0.0f;
    }
    const fftwf_plan plan = fftwf_plan_dft_1d(n, in, out, sign, FFTW_ESTIMATE);
    fftwf_execute(plan);
    Spectrum result;
    for (int k = 0; k < n; ++k)
        result.emplace_back(out[k][0], out[k][1]);
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    return result;
}

bool sameBits(const Spectrum &a, const Spectrum &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(a[0]) * a.size()) == 0;
}

bool sameBits(const SignalFeatures &a, const SignalFeatures &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A kept plan runs on other arrays than it was made on; the results must not move by a bit,
// whichever sizes and directions came before on the thread.
TEST(PlanCache, KeptPlansGiveTheBitsOfAFreshPlan)
{
    const FeatureExtractor fe;
    const std::vector<std::size_t> sizes = {1000, 97, 1000, 20000, 97, 1024, 20000, 1000};
    std::vector<std::string> differing;
    // Assertions stay on the test's thread; the worker only records.
    std::thread([&] {
        for (unsigned round = 0; round < 3; ++round) {
            for (std::size_t n : sizes) {
                const std::vector<float> x = noise(n, unsigned(n) + round);
                if (!sameBits(fe.compute_fft(x), freshlyPlanned(x, FFTW_FORWARD)))
                    differing.push_back(std::to_string(n) + " in round " + std::to_string(round));
            }
        }
    }).join();
    EXPECT_TRUE(differing.empty()) << testing::PrintToString(differing);
}

// A whole feature run on a thread that has planned before equals one on a new thread.
TEST(PlanCache, FeaturesOnAWarmThreadEqualAColdOne)
{
    const FeatureExtractor fe;
    const std::vector<float> a = noise(4000, 7), b = noise(4000, 8);
    SignalFeatures cold;
    std::thread([&] { cold = fe.extract_features(b); }).join();
    SignalFeatures warm;
    std::thread([&] {
        fe.extract_features(a);
        fe.compute_ifft(fe.compute_fft(noise(4000, 9)));
        warm = fe.extract_features(b);
    }).join();
    EXPECT_TRUE(sameBits(cold, warm));
}

TEST(PlanCache, HoldsAtMostEightPlansPerThreadAndReusesThem)
{
    const FeatureExtractor fe;
    std::vector<std::size_t> counts;
    std::thread([&] {
        counts.push_back(feature_chain::cachedPlanCount());
        fe.compute_fft(noise(64, 1));
        fe.compute_fft(noise(64, 2));
        counts.push_back(feature_chain::cachedPlanCount());
        for (std::size_t n = 100; n < 112; ++n)
            fe.compute_fft(noise(n, unsigned(n)));
        counts.push_back(feature_chain::cachedPlanCount());
    }).join();
    EXPECT_EQ(counts, (std::vector<std::size_t>{0, 1, 8}));
    // Another thread starts with none of them.
    std::thread([&] { counts.assign(1, feature_chain::cachedPlanCount()); }).join();
    EXPECT_EQ(counts, std::vector<std::size_t>{0});
}

} // namespace
