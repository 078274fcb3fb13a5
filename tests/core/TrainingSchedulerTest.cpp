// Trainings off the caller's thread, requests merged while one runs.

#include "RadomForestSAC/TrainingScheduler.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {
using namespace std::chrono_literals;

// The worker thread runs an event loop, which wants the application object.
class App : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "test_training_scheduler";
        static char *argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
    }
    QCoreApplication *app = nullptr;
};
const auto *const kApp = ::testing::AddGlobalTestEnvironment(new App);

// A training that waits until the test lets it end, and counts how often it ran.
struct HeldJob
{
    std::mutex mutex;
    std::condition_variable changed;
    int runs = 0;
    int released = 0;
    std::thread::id thread;

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        thread = std::this_thread::get_id();
        const int mine = ++runs;
        changed.notify_all();
        changed.wait(lock, [&] { return released >= mine; });
    }
    bool waitRuns(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return runs >= n; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++released;
        changed.notify_all();
    }
};
} // namespace

TEST(TrainingScheduler, RequestsDuringATrainingGiveExactlyOneMore)
{
    HeldJob job;
    TrainingScheduler scheduler([&] { job.run(); });
    scheduler.request();
    ASSERT_TRUE(job.waitRuns(1));
    EXPECT_NE(job.thread, std::this_thread::get_id());
    for (int i = 0; i < 20; ++i)
        scheduler.request();
    job.release();
    ASSERT_TRUE(job.waitRuns(2));
    job.release();
    // Idle again: the next request starts a third run, not a fourth.
    scheduler.request();
    ASSERT_TRUE(job.waitRuns(3));
    job.release();
    EXPECT_EQ(scheduler.started(), 3);
}

TEST(TrainingScheduler, RequestReturnsWhileATrainingRuns)
{
    HeldJob job;
    TrainingScheduler scheduler([&] { job.run(); });
    scheduler.request();
    ASSERT_TRUE(job.waitRuns(1));
    // A request that waited for the held training would never return.
    auto second = std::async(std::launch::async, [&] { scheduler.request(); });
    EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
    job.release();
    ASSERT_TRUE(job.waitRuns(2));
    job.release();
}

TEST(TrainingScheduler, DestructionWaitsForTheRunningTrainingAndDropsTheMerged)
{
    HeldJob job;
    std::atomic<bool> destroyed{false};
    std::thread releaser;
    {
        TrainingScheduler scheduler([&] { job.run(); });
        scheduler.request();
        ASSERT_TRUE(job.waitRuns(1));
        scheduler.request();
        releaser = std::thread([&] {
            std::this_thread::sleep_for(100ms); // lets the destructor start waiting
            EXPECT_FALSE(destroyed.load());
            job.release();
        });
    }
    destroyed = true;
    releaser.join();
    EXPECT_EQ(job.runs, 1);
}
