// A bounded queue between two threads, for the runner's reading and
// writing stages.
#ifndef BACKDROP_RUNNER_BASE_CHANNEL_H
#define BACKDROP_RUNNER_BASE_CHANNEL_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>

namespace backdrop::runner {

// A queue of at most `capacity` items and, where items say what they hold,
// at most `byteCapacity` bytes of them (an item larger than that goes in
// alone); close() ends it for both sides.
template <class T> class Channel {
  public:
    explicit Channel(std::size_t capacity, std::size_t byteCapacity = std::numeric_limits<std::size_t>::max())
        : capacity_(capacity), byteCapacity_(byteCapacity) {}
    bool push(T item, std::size_t bytes = 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] {
            return closed_ || (items_.size() < capacity_ && (items_.empty() || held_ + bytes <= byteCapacity_));
        });
        if (closed_) return false;
        items_.emplace_back(std::move(item), bytes);
        held_ += bytes;
        changed_.notify_all();
        return true;
    }
    // False once the queue is closed and empty.
    bool pop(T &item) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) return false;
        item = std::move(items_.front().first);
        held_ -= items_.front().second;
        items_.pop_front();
        changed_.notify_all();
        return true;
    }
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<T, std::size_t>> items_;
    std::size_t capacity_, byteCapacity_;
    std::size_t held_ = 0; // bytes of the items queued
    bool closed_ = false;
};

} // namespace backdrop::runner

#endif
