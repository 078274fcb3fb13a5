// Files no model decides yet wait for the training's end and go in their order.

#include "RadomForestSAC/DecisionGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;

// A model that exists once `ready` is set, and a training that runs while `training` is.
struct World
{
    std::atomic<bool> ready{false};
    std::atomic<bool> training{true};
    std::mutex mutex;
    std::vector<int> delivered; // file numbers, in delivery order
    std::vector<bool> decided;

    AlarmDecision decide() const
    {
        AlarmDecision d;
        d.decided = ready.load();
        d.typealarm = d.decided ? 2 : 0;
        return d;
    }
    void deliver(int file, const AlarmDecision &d)
    {
        std::lock_guard<std::mutex> lock(mutex);
        delivered.push_back(file);
        decided.push_back(d.decided);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return delivered.size();
    }
};

bool waitFor(const std::function<bool()> &condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Starts file `n` on a thread of its own once the files before it are held.
void passInTurn(DecisionGate &gate, World &world, int n, std::vector<std::thread> &threads)
{
    threads.emplace_back([&gate, &world, n] {
        gate.pass([&] { return world.decide(); },
                  [&](const AlarmDecision &d) { world.deliver(n, d); });
    });
    ASSERT_TRUE(waitFor([&] { return gate.held() == n + 1; })) << "file " << n << " not held";
}

TEST(DecisionGate, HeldFilesAreDecidedAfterTheTrainingInTheirOrder)
{
    World world;
    DecisionGate gate([&] { return world.training.load(); });
    std::vector<std::thread> threads;
    for (int n = 0; n < 8; ++n)
        passInTurn(gate, world, n, threads);
    EXPECT_EQ(world.count(), 0u) << "a file went before any model could decide it";

    world.ready = true;
    world.training = false;
    gate.trainingEnded();
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(world.delivered, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(world.decided, std::vector<bool>(8, true));
    EXPECT_EQ(gate.held(), 0);
}

TEST(DecisionGate, FilesAfterHeldOnesWaitEvenWhenAModelDecides)
{
    World world;
    DecisionGate gate([&] { return world.training.load(); });
    std::vector<std::thread> threads;
    passInTurn(gate, world, 0, threads);
    // The model exists (the training has not told its end yet): the next file must still not
    // overtake the held one.
    world.ready = true;
    passInTurn(gate, world, 1, threads);
    EXPECT_EQ(world.count(), 0u);
    world.training = false;
    gate.trainingEnded();
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(world.delivered, (std::vector<int>{0, 1}));
}

TEST(DecisionGate, WithoutAModelAfterTheTrainingFilesGoUndecided)
{
    World world;
    DecisionGate gate([&] { return world.training.load(); });
    std::vector<std::thread> threads;
    passInTurn(gate, world, 0, threads);
    world.training = false; // the training failed: still no model
    gate.trainingEnded();
    threads[0].join();
    ASSERT_EQ(world.delivered, std::vector<int>{0});
    EXPECT_FALSE(world.decided[0]);
    // No training left: a file is not held at all.
    EXPECT_TRUE(gate.pass([&] { return world.decide(); },
                          [&](const AlarmDecision &d) { world.deliver(1, d); }));
    EXPECT_EQ(world.count(), 2u);
}

TEST(DecisionGate, StopReleasesHeldFilesUndelivered)
{
    World world;
    DecisionGate gate([&] { return world.training.load(); });
    std::vector<std::thread> threads;
    std::atomic<int> refused{0};
    for (int n = 0; n < 3; ++n) {
        threads.emplace_back([&, n] {
            if (!gate.pass([&] { return world.decide(); },
                           [&](const AlarmDecision &d) { world.deliver(n, d); }))
                ++refused;
        });
        ASSERT_TRUE(waitFor([&] { return gate.held() == n + 1; }));
    }
    gate.stop();
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(refused.load(), 3);
    EXPECT_EQ(world.count(), 0u);
}

} // namespace
