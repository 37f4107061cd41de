/*
 * Reader threads claim frame numbers in order, read and convert outside the lock, and park each
 * result in a map under its number, from which pop() hands them on in sequence. One mutex guards
 * the counters and the map, and one condition variable wakes both sides. A read that finds no
 * frame pulls the end mark down for all threads.
 */
#include "run/FrameReaders.h"
#include "base/FrameConversion.h"

#include <algorithm>
#include <climits>

#include <pthread.h>

namespace backdrop::runner {

namespace {
std::size_t bytesOf(const InFrame &f) { return f.bgr.total() * f.bgr.elemSize() + f.planes.size(); }
} // namespace

FrameReaders::FrameReaders(FrameSource &source, int readers, int ahead, std::size_t budget, int limit)
    : source_(source), ahead_(ahead), budget_(budget), end_(limit > 0 ? limit : INT_MAX) {
    // Reads without an index must come from one thread, or its count would not match the frames.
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
        // With 0, mayRead() would refuse even the frame pop() waits for, and both sides would wait
        // forever.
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
    held_ -= slot.bytes;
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

std::size_t FrameReaders::heldBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

bool FrameReaders::mayRead() const {
    if (next_ >= delivered_ + ahead_) return false;
    // With 10 MB frames and a 64 MB budget, 60 MB held refuses another read, unless it is the very
    // frame pop() needs.
    return next_ == delivered_ || held_ + frameBytes_ <= budget_;
}

void FrameReaders::loop(bool byIndex) {
    pthread_setname_np(pthread_self(), "backdrop-read");
    for (;;) {
        int index;
        std::size_t expected; // what the read is taken to hold until it is known
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return closed_ || next_ >= end_ || mayRead(); });
            if (closed_ || next_ >= end_) return;
            index = next_++;
            expected = frameBytes_;
            // Reserved before the read so that other readers count this frame too; the real size
            // replaces it afterwards. Until a first frame has given a size, this adds 0.
            held_ += expected;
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
        const bool failed = slot.failure != nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        held_ -= expected;
        if (found) {
            slot.bytes = bytesOf(slot.frame);
            held_ += slot.bytes;
            if (slot.bytes > 0) frameBytes_ = slot.bytes;
            ready_[index] = std::move(slot);
        } else if (index < end_) {
            end_ = index;
        }
        // Moves the claim mark to the end, so readers waiting for room return; frames already
        // claimed are still finished and stored.
        if (failed || !found) next_ = std::max(next_, end_); // no reads past the end
        changed_.notify_all();
    }
}

} // namespace backdrop::runner
