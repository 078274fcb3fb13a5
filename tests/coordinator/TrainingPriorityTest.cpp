// A training's threads, its own and dlib's pool, run below the analyses, as many as asked.

#include "RadomForestSAC/TrainingPriority.h"
#include "classifier/RandomForestClassifier.h"

#include <dlib/threads.h>
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kThreads = 3;

// Before anything could make dlib's pool, as the service sets it before serving.
const bool kSized = [] {
    setTrainingThreads(kThreads);
    return true;
}();

long threadId()
{
    return long(syscall(SYS_gettid));
}

TEST(TrainingPriority, TheTrainingAndDlibsPoolRunAtSchedIdleOnTheThreadsAsked)
{
    ASSERT_TRUE(kSized);
    std::mutex mutex;
    std::set<long> poolThreads;
    std::vector<int> policies;
    int trainingPolicy = -1;
    bool fitted = false;
    std::thread training([&] {
        QString error;
        ASSERT_TRUE(lowerTrainingPriority(error)) << error.toStdString();
        trainingPolicy = sched_getscheduler(0);
        // A real fit, then the pool's threads asked from inside a task each.
        std::vector<RandomForestClassifier::sample_type> X;
        std::vector<double> y;
        for (int i = 0; i < 40; ++i) {
            RandomForestClassifier::sample_type s(10);
            for (long f = 0; f < 10; ++f)
                s(f) = (i % 2) * 10.0 + f + 0.01 * i;
            X.push_back(s);
            y.push_back(i % 2);
        }
        RandomForestClassifier::fitted_model model;
        std::string why;
        fitted = RandomForestClassifier::fit(X, y, 30, false, model, why);
        dlib::parallel_for(0, 200, [&](long) {
            std::lock_guard<std::mutex> lock(mutex);
            poolThreads.insert(threadId());
            policies.push_back(sched_getscheduler(0));
            std::this_thread::yield();
        });
    });
    training.join();
    EXPECT_TRUE(fitted);
    EXPECT_EQ(trainingPolicy, SCHED_IDLE);
    EXPECT_EQ(dlib::default_thread_pool().num_threads_in_pool(), size_t(kThreads));
    EXPECT_LE(poolThreads.size(), size_t(kThreads) + 1); // the caller may take tasks too
    for (int policy : policies)
        EXPECT_EQ(policy, SCHED_IDLE);
    // The analyses' threads keep theirs.
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
}

} // namespace
