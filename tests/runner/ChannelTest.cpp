// The queue between two threads: bounded by its item count and by the
// bytes its items say they hold, an item larger than the byte bound going
// in alone.
#include "base/Channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace backdrop::runner;

namespace {

// Waits until `count` reaches `n` (or a second has gone), then a little
// longer, so that a producer going past `n` would have done so.
int settled(const std::atomic<int> &count, int n) {
    for (int i = 0; i < 1000 && count < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return count;
}

TEST(Channel, APushWaitsWhileTheQueueHoldsItsCountOrItsBytes) {
    const struct {
        std::size_t capacity, byteCapacity, bytes;
        int held; // items queued before a push waits
    } cases[] = {
        {10, 3000, 1000, 3},  // the bytes bound it
        {10, 3500, 1000, 3},
        {2, 3000, 1000, 2},   // the count bounds it
        {10, 3000, 0, 10},    // items that hold nothing: the count alone
        {10, 500, 1000, 1},   // larger than the byte bound: one at a time
    };
    for (const auto &c : cases) {
        Channel<int> queue(c.capacity, c.byteCapacity);
        std::atomic<int> pushed{0};
        std::thread producer([&] {
            for (int i = 0; i < 12; ++i)
                if (queue.push(i, c.bytes)) ++pushed;
        });
        EXPECT_EQ(settled(pushed, c.held), c.held) << c.capacity << " " << c.byteCapacity << " " << c.bytes;
        int item = -1;
        ASSERT_TRUE(queue.pop(item));
        EXPECT_EQ(item, 0);
        EXPECT_EQ(settled(pushed, c.held + 1), c.held + 1) << c.capacity << " " << c.byteCapacity << " " << c.bytes;
        for (int expected = 1; expected < 12; ++expected) {
            ASSERT_TRUE(queue.pop(item));
            EXPECT_EQ(item, expected);
        }
        producer.join();
        queue.close();
        EXPECT_FALSE(queue.pop(item));
    }
}

} // namespace
