#include "run/FrameReaders.h"
#include "base/FrameConversion.h"

#include <algorithm>
#include <climits>

#include <pthread.h>

namespace backdrop::runner {

FrameReaders::FrameReaders(FrameSource &source, int readers, int ahead, int limit)
    : source_(source), ahead_(ahead), end_(limit > 0 ? limit : INT_MAX) {
    if (!source.readsByIndex()) readers = 1;
    for (int r = 0; r < readers; ++r) threads_.emplace_back([this, readers] { loop(readers > 1); });
}

FrameReaders::~FrameReaders() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    for (std::thread &t : threads_) t.join();
}

void FrameReaders::setAhead(int ahead) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ahead_ = std::max(1, ahead);
    }
    changed_.notify_all();
}

bool FrameReaders::pop(InFrame &frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return delivered_ >= end_ || ready_.count(delivered_); });
    auto it = ready_.find(delivered_);
    if (it == ready_.end()) return false;
    Slot slot = std::move(it->second);
    ready_.erase(it);
    if (slot.failure) {
        end_ = delivered_; // nothing after a failed frame
        changed_.notify_all();
        std::rethrow_exception(slot.failure);
    }
    ++delivered_;
    changed_.notify_all();
    frame = std::move(slot.frame);
    return true;
}

void FrameReaders::loop(bool byIndex) {
    pthread_setname_np(pthread_self(), "backdrop-read");
    for (;;) {
        int index;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return closed_ || next_ >= end_ || next_ < delivered_ + ahead_; });
            if (closed_ || next_ >= end_) return;
            index = next_++;
        }
        Slot slot;
        bool found = false;
        try {
            found = byIndex ? source_.readAt(index, slot.frame.bgr) : source_.read(slot.frame.bgr);
            if (found) {
                const cv::Mat &b = slot.frame.bgr;
                slot.frame.planes.resize(static_cast<std::size_t>(3) * b.rows * b.cols);
                bgrToPlanes(b.data, b.rows, b.cols, b.step, slot.frame.planes.data());
            }
        } catch (...) {
            slot.failure = std::current_exception();
            found = true;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (found) ready_[index] = std::move(slot);
        else if (index < end_) end_ = index;
        if (slot.failure || !found) next_ = std::max(next_, end_); // no reads past the end
        changed_.notify_all();
    }
}

} // namespace backdrop::runner
