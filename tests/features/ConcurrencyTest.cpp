/*
 * Runs extract_features and hilbert_transform over seven signals, first in one thread and then in
 * eight at once, and counts results that differ. The reference results are complete before the
 * threads start and are only read afterwards; an atomic counter brings the outcome back.
 */
#include "FeatureTestSupport.h"

#include "features/FeatureExtractor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace featuretest;

namespace {

// Several analyses at once plan and run their transforms side by side; each must still get
// exactly what it gets alone.
TEST(Concurrency, ThreadsExtractingAtOnceMatchOneThread)
{
    std::vector<std::vector<float>> signals;
    for (std::size_t n : {100u, 777u, 2000u, 4020u, 20000u, 1u, 60000u}) {
        std::vector<float> x = noise(n, unsigned(n), 0.3);
        const std::vector<float> carrier = modulatedTone(n, 640, 29, 0.6);
        for (std::size_t i = 0; i < n; ++i)
            x[i] += carrier[i];
        signals.push_back(x);
    }
    const FeatureExtractor shared;
    std::vector<SignalFeatures> alone;
    std::vector<std::vector<float>> aloneEnvelopes;
    // Swallows what the extractor prints. One capture spans all threads because it redirects
    // stdout for the whole process.
    testing::internal::CaptureStdout();
    for (const auto &x : signals) {
        alone.push_back(shared.extract_features(x));
        aloneEnvelopes.push_back(shared.hilbert_transform(x));
    }

    constexpr int kThreads = 8;
    constexpr int kRounds = 6;
    std::atomic<int> mismatches{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const FeatureExtractor own;
            while (!go.load())
                std::this_thread::yield();
            for (int r = 0; r < kRounds; ++r) {
                for (std::size_t k = 0; k < signals.size(); ++k) {
                    // Shifts the start so that threads work on different lengths at once: thread 3
                    // in round 2 begins with signal 5.
                    const std::size_t i = (k + std::size_t(t + r)) % signals.size();
                    // Alternates between the common extractor and the thread's own.
                    const FeatureExtractor &fe = (t + r) % 2 ? own : shared;
                    const SignalFeatures f = fe.extract_features(signals[i]);
                    // Compares bytes, so a repeated NaN counts as equal and 0 against -0 as a
                    // mismatch.
                    if (std::memcmp(&f, &alone[i], sizeof f) != 0)
                        ++mismatches;
                    if (fe.hilbert_transform(signals[i]) != aloneEnvelopes[i])
                        ++mismatches;
                }
            }
        });
    }
    go = true;
    for (std::thread &th : threads)
        th.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
