// The frame readers: frames handed on in order whatever the readers and
// the byte budget, and no more read ahead than the budget holds.
#include "run/FrameReaders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace backdrop::runner;

namespace {

// `count` frames of 40 x 30 read by index, frame i (from 0) of grey level
// i + 1: 3,600 bytes of BGR and as many of planes, 7,200 bytes a frame.
class CountingSource : public FrameSource {
  public:
    explicit CountingSource(int count) : count_(count) { name_ = "counted frames"; }
    bool read(cv::Mat &bgr) override { return readAt(sequential_++, bgr); }
    bool readsByIndex() const override { return true; }
    bool readAt(int index, cv::Mat &bgr) override {
        if (index >= count_) return false;
        ++reads;
        bgr = cv::Mat(30, 40, CV_8UC3, cv::Scalar::all(index + 1));
        return true;
    }
    std::atomic<int> reads{0};

  private:
    int count_, sequential_ = 0;
};

constexpr std::size_t kFrame = 7200;

// Waits until the source has read `n` frames (or a second has gone), then a
// little longer, so that a reader going past `n` would have done so.
int readsAfterSettling(const CountingSource &source, int n) {
    for (int i = 0; i < 1000 && source.reads < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return source.reads;
}

TEST(FrameReaders, FramesComeInOrderAndWholeForAnyReadersAndBudget) {
    for (const int readers : {1, 3})
        for (const std::size_t budget : {std::size_t(0), 2 * kFrame, std::size_t(1) << 30}) {
            CountingSource source(12);
            FrameReaders reading(source, readers, 4, budget, 0);
            InFrame f;
            for (int i = 0; i < 12; ++i) {
                ASSERT_TRUE(reading.pop(f)) << readers << " readers, budget " << budget << ", frame " << i;
                EXPECT_EQ(f.bgr.at<cv::Vec3b>(29, 39)[0], i + 1);
                ASSERT_EQ(f.planes.size(), 3600u);
                EXPECT_EQ(f.planes.back(), i + 1);
            }
            EXPECT_FALSE(reading.pop(f));
            // A reader that took an index past the end may still be finding
            // that out; what it reserved comes back when it does.
            for (int i = 0; i < 1000 && reading.heldBytes() != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(reading.heldBytes(), 0u);
        }
}

TEST(FrameReaders, NoMoreIsReadAheadThanTheBudgetHolds) {
    const struct {
        std::size_t budget;
        int ahead; // frames read while none is taken: the first one's size is known once it is read
    } cases[] = {
        {3 * kFrame, 3},
        {3 * kFrame + kFrame / 2, 3},
        {0, 1},         // below one frame: the frame the consumer waits for is still read
        {100 * kFrame, 5}, // the frame count bounds it then
    };
    for (const auto &c : cases) {
        CountingSource source(40);
        FrameReaders reading(source, 1, 5, c.budget, 0);
        EXPECT_EQ(readsAfterSettling(source, c.ahead), c.ahead) << "budget " << c.budget;
        EXPECT_EQ(reading.heldBytes(), c.ahead * kFrame) << "budget " << c.budget;
        InFrame f;
        ASSERT_TRUE(reading.pop(f));
        // The frame taken is the consumer's now: room for one more.
        EXPECT_EQ(readsAfterSettling(source, c.ahead + 1), c.ahead + 1) << "budget " << c.budget;
    }
}

} // namespace
