// Trainings off the caller's thread, requests merged while one runs.

#include "RadomForestSAC/TrainingScheduler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fnmatch.h>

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

// The service log's lines, as the scheduler writes them.
class LineSink : public spdlog::sinks::base_sink<std::mutex>
{
public:
    // Lines matching the shell pattern.
    std::vector<std::string> matching(const std::string &pattern)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> found;
        for (const std::string &line : lines)
            if (fnmatch(pattern.c_str(), line.c_str(), 0) == 0)
                found.push_back(line);
        return found;
    }

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override
    {
        lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

private:
    std::vector<std::string> lines;
};

// The service logger "logger" writing into a LineSink for as long as this lives.
struct CapturedLog
{
    std::shared_ptr<LineSink> sink = std::make_shared<LineSink>();

    CapturedLog()
    {
        auto logger = std::make_shared<spdlog::logger>("logger", sink);
        logger->set_level(spdlog::level::debug);
        spdlog::register_logger(logger);
    }
    ~CapturedLog() { spdlog::drop("logger"); }
    LineSink *operator->() { return sink.get(); }
};

// A training that waits until the test lets it end, and counts how often it ran.
struct HeldJob
{
    std::mutex mutex;
    std::condition_variable changed;
    int runs = 0;
    int released = 0;
    std::thread::id thread;
    QThread *qthread = nullptr;
    // Called as the run ends, with its number; may throw.
    std::function<void(int)> end = [](int) {};

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        thread = std::this_thread::get_id();
        qthread = QThread::currentThread();
        const int mine = ++runs;
        changed.notify_all();
        changed.wait(lock, [&] { return released >= mine; });
        end(mine);
    }
    bool waitRuns(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return runs >= n; });
    }
    void release(int count = 1)
    {
        std::lock_guard<std::mutex> lock(mutex);
        released += count;
        changed.notify_all();
    }
    // Returns once the worker thread has handled everything queued to it so far, so no
    // training is left to start; false at the deadline.
    bool settled()
    {
        auto *marker = new QObject;
        {
            std::lock_guard<std::mutex> lock(mutex);
            marker->moveToThread(qthread);
        }
        auto reached = std::make_shared<std::promise<void>>();
        QMetaObject::invokeMethod(
            marker,
            [marker, reached] {
                reached->set_value();
                marker->deleteLater();
            },
            Qt::QueuedConnection);
        return reached->get_future().wait_for(10s) == std::future_status::ready;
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

// The merge rule as the log shows it: twenty requests during one held training start exactly
// one more, however fast the trainings then end.
TEST(TrainingScheduler, TwentyRequestsDuringAHeldTrainingStartExactlyOneMore)
{
    CapturedLog log;
    HeldJob job;
    TrainingScheduler scheduler([&] { job.run(); });
    scheduler.request();
    ASSERT_TRUE(job.waitRuns(1));
    for (int i = 0; i < 20; ++i)
        scheduler.request();
    job.release(100);
    ASSERT_TRUE(job.settled());

    EXPECT_EQ(log->matching("Training request *").size(), 20u);
    const auto started = log->matching("Training * started");
    EXPECT_EQ(started, (std::vector<std::string>{"Training 1 started", "Training 2 started"}));
    EXPECT_EQ(job.runs, 2);
    EXPECT_EQ(scheduler.started(), 2);
}

// What a training may throw, and how the log names it.
struct Thrown
{
    const char *name;
    std::function<void()> raise;
    const char *reason;
};

class FailedTraining : public ::testing::TestWithParam<Thrown>
{
};

TEST_P(FailedTraining, IsLoggedAndTheSchedulerGoesOnServing)
{
    CapturedLog log;
    HeldJob job;
    job.end = [&](int run) {
        if (run == 1)
            GetParam().raise();
    };
    TrainingScheduler scheduler([&] { job.run(); });
    scheduler.request();
    ASSERT_TRUE(job.waitRuns(1));
    scheduler.request(); // due after the one that is going to fail
    job.release();
    ASSERT_TRUE(job.waitRuns(2));
    job.release();
    ASSERT_TRUE(job.settled());
    const std::string failed =
        std::string("Training 1 failed after * s: ") + GetParam().reason + ", the next one follows";
    EXPECT_EQ(log->matching(failed).size(), 1u);

    // Idle again: a later request trains as before.
    scheduler.request();
    ASSERT_TRUE(job.waitRuns(3));
    job.release();
    ASSERT_TRUE(job.settled());
    EXPECT_EQ(log->matching("Training [23] ended after * s").size(), 2u);
    EXPECT_EQ(scheduler.started(), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedTraining,
    ::testing::Values(Thrown{"RuntimeError",
                             [] { throw std::runtime_error("no space left on device"); },
                             "no space left on device"},
                      Thrown{"BadAlloc", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
                      Thrown{"NotAnException", [] { throw 7; }, "an exception of unknown type"}),
    [](const ::testing::TestParamInfo<Thrown> &info) { return info.param.name; });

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
