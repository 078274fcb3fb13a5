// The files in analysis: one command per file, and commands that would exceed the budget of
// bytes wait, in the order they came, until earlier analyses give their bytes back. Real threads.

#include "vibration/AnalysisAdmission.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace {
DataFileIdentity file(quint64 inode)
{
    DataFileIdentity id;
    id.device = 1;
    id.inode = inode;
    return id;
}

// Waits on a condition with a deadline; false if it never held.
bool eventually(const std::function<bool()> &condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One command admitting a file on a thread of its own.
struct Command
{
    Command(AnalysisAdmission &admission, quint64 inode, qint64 bytes)
        : thread([this, &admission, inode, bytes] {
              QString error;
              ok = admission.admit(file(inode), bytes, error);
              admitted = true;
          })
    {
    }
    // A command still waiting here never will be admitted: an assertion returned before the
    // bytes it waits for were given back. Joining would hang the test until its timeout, so
    // the binary ends at once with the failure already reported.
    ~Command()
    {
        if (!admitted &&
            (::testing::Test::HasFailure() || !eventually([this] { return bool(admitted); }))) {
            ADD_FAILURE() << "a command was never admitted";
            std::fflush(stdout);
            std::_Exit(1);
        }
        thread.join();
    }
    std::atomic<bool> admitted{false};
    std::atomic<bool> ok{false};
    std::thread thread;
};
} // namespace

TEST(AnalysisAdmissionTest, AFileInAnalysisIsRefusedToASecondCommandUntilItEnds)
{
    AnalysisAdmission admission(1000);
    QString error;
    ASSERT_TRUE(admission.admit(file(7), 100, error));
    EXPECT_FALSE(admission.admit(file(7), 100, error));
    EXPECT_EQ(error, "already being analysed");
    admission.releaseBytes(file(7));
    EXPECT_FALSE(admission.admit(file(7), 100, error)) << "still in analysis without its bytes";
    EXPECT_TRUE(admission.admit(file(8), 100, error)) << "another file";
    admission.finish(file(7));
    EXPECT_TRUE(admission.admit(file(7), 100, error));
    EXPECT_EQ(admission.bytesHeld(), 200);
}

TEST(AnalysisAdmissionTest, CommandsBeyondTheBudgetWaitInTurnForTheBytes)
{
    AnalysisAdmission admission(100);
    QString error;
    ASSERT_TRUE(admission.admit(file(1), 60, error));
    Command large(admission, 2, 60);
    ASSERT_TRUE(eventually([&] { return admission.waiting() == 1; }));
    // Fits beside the first, but must not pass the one waiting before it.
    Command small(admission, 3, 10);
    ASSERT_TRUE(eventually([&] { return admission.waiting() == 2; }));
    {
        QString refused;
        EXPECT_FALSE(admission.admit(file(2), 1, refused)) << "a waiting file is in analysis";
    }
    EXPECT_FALSE(large.admitted);
    EXPECT_FALSE(small.admitted);
    EXPECT_EQ(admission.bytesHeld(), 60);

    admission.releaseBytes(file(1));
    ASSERT_TRUE(eventually([&] { return large.admitted && small.admitted; }));
    EXPECT_TRUE(large.ok && small.ok);
    EXPECT_EQ(admission.bytesHeld(), 70);
    EXPECT_EQ(admission.waiting(), 0);

    // A file larger than the whole budget waits until nothing else holds bytes.
    Command huge(admission, 4, 1000);
    ASSERT_TRUE(eventually([&] { return admission.waiting() == 1; }));
    admission.finish(file(2));
    admission.finish(file(3));
    ASSERT_TRUE(eventually([&] { return bool(huge.admitted); }));
    EXPECT_EQ(admission.bytesHeld(), 100);
}

// Removing a file frees its inode for the next file at once; a command for that new file,
// arriving while the removal runs, is admitted once the old file is forgotten, never refused.
TEST(AnalysisAdmissionTest, ANewFileAtARemovedFilesInodeIsAdmitted)
{
    AnalysisAdmission admission(1000);
    QString error;
    ASSERT_TRUE(admission.admit(file(7), 100, error));
    std::unique_ptr<Command> next;
    const bool removed = admission.finishWith(file(7), [&] {
        next = std::make_unique<Command>(admission, 7, 100);
        // Time for the new command to arrive while the old file is still going.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return true;
    });
    EXPECT_TRUE(removed);
    ASSERT_TRUE(eventually([&] { return next->admitted.load(); }));
    EXPECT_TRUE(next->ok.load());
    EXPECT_EQ(admission.bytesHeld(), 100);
}

// A removal waits on the file system; commands for other files must not wait on it.
TEST(AnalysisAdmissionTest, ARemovalHoldsUpNoOtherFile)
{
    AnalysisAdmission admission(1000);
    QString error;
    ASSERT_TRUE(admission.admit(file(7), 100, error));
    bool otherAdmitted = false;
    std::unique_ptr<Command> other;
    admission.finishWith(file(7), [&] {
        other = std::make_unique<Command>(admission, 8, 100);
        otherAdmitted = eventually([&] { return other->admitted.load(); });
        return true;
    });
    EXPECT_TRUE(otherAdmitted);
    EXPECT_EQ(admission.bytesHeld(), 100);
}
