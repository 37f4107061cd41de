// Frames decoded and converted to the plug-ins' planes ahead of the model,
// on reader threads, handed on in frame order.
#ifndef BACKDROP_RUNNER_RUN_FRAME_READERS_H
#define BACKDROP_RUNNER_RUN_FRAME_READERS_H

#include "input/VideoInput.h"

#include <opencv2/core.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace backdrop::runner {

struct InFrame {
    cv::Mat bgr;
    std::vector<uint8_t> planes; // the plug-ins' order
};

// With several readers (a source read by index) each takes the next index
// and waits while it is too far ahead: more than `ahead` frames, or frames
// holding more than `budget` bytes together (the frame and its planes; a
// frame is sized by the last one read, and the next frame the consumer
// waits for is always read). A read that fails comes back to the consumer
// at the frame it failed on, after the frames before it.
class FrameReaders {
  public:
    // `limit` > 0: no frame read past that many.
    FrameReaders(FrameSource &source, int readers, int ahead, std::size_t budget, int limit);
    ~FrameReaders();
    FrameReaders(const FrameReaders &) = delete;
    FrameReaders &operator=(const FrameReaders &) = delete;
    // How many frames the readers may hold ahead of the consumer.
    void setAhead(int ahead);
    // The next frame; false at the end of the input.
    bool pop(InFrame &frame);
    // Bytes the frames read ahead, and those being read, hold now.
    std::size_t heldBytes();

  private:
    struct Slot {
        InFrame frame;
        std::exception_ptr failure;
        std::size_t bytes = 0; // counted in held_
    };
    void loop(bool byIndex);
    bool mayRead() const; // under mutex_

    FrameSource &source_;
    int ahead_; // under mutex_
    const std::size_t budget_;
    std::size_t held_ = 0, frameBytes_ = 0; // under mutex_
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, Slot> ready_;
    int next_ = 0, delivered_ = 0, end_;
    bool closed_ = false;
    std::vector<std::thread> threads_;
};

} // namespace backdrop::runner

#endif
