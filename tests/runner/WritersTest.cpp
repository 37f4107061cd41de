// The writer threads: the bytes of the jobs waiting or running stay within
// the budget, a job larger than it runs alone, and every job posted runs.
#include "run/Writers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace backdrop::runner;

namespace {

TEST(Writers, TheJobsWaitingOrRunningHoldNoMoreThanTheBudget) {
    constexpr std::size_t kJob = 8192, kBudget = 3 * kJob, kLarge = 100000;
    Writers behind(4, kBudget);
    std::mutex mutex;
    std::size_t most = 0, whileLarge = 0;
    std::atomic<int> ran{0};
    for (int i = 0; i < 30; ++i) {
        const bool large = i == 15;
        behind.post(
            [&, large] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                const std::size_t held = behind.heldBytes();
                std::lock_guard<std::mutex> lock(mutex);
                if (large) whileLarge = held;
                else most = std::max(most, held);
                ++ran;
            },
            large ? kLarge : kJob);
    }
    behind.finish();
    EXPECT_EQ(ran, 30);
    EXPECT_LE(most, kBudget);
    EXPECT_GE(most, 2 * kJob); // the threads did share the budget
    EXPECT_EQ(whileLarge, kLarge); // alone: nothing posted after it ran beside it
    EXPECT_EQ(behind.heldBytes(), 0u);
}

TEST(Writers, AFailedJobGivesBackItsBytesAndThoseSkippedAfterItTheirs) {
    Writers behind(1, 2 * 8192); // one thread: each job starts after the one before it ends
    std::atomic<int> ran{0};
    behind.post([] { throw std::runtime_error("cannot write mask000001.png"); }, 8192);
    // Posts after the failure either run (posted before it was seen) or are refused with it; none waits for ever.
    int refused = 0;
    for (int i = 0; i < 20; ++i) {
        try {
            behind.post([&] { ++ran; }, 8192);
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "cannot write mask000001.png");
            ++refused;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(refused, 1);
    EXPECT_THROW(behind.finish(), std::runtime_error);
    EXPECT_EQ(ran, 0); // every job posted after the failed one is skipped
    EXPECT_EQ(behind.heldBytes(), 0u);
}

} // namespace
