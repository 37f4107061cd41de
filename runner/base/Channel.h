// A bounded queue between two threads, for the runner's reading and
// writing stages.
#ifndef BACKDROP_RUNNER_BASE_CHANNEL_H
#define BACKDROP_RUNNER_BASE_CHANNEL_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace backdrop::runner {

// A bounded queue between two threads; close() ends it for both sides.
template <class T> class Channel {
  public:
    explicit Channel(std::size_t capacity) : capacity_(capacity) {}
    bool push(T item) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
        if (closed_) return false;
        items_.push_back(std::move(item));
        changed_.notify_all();
        return true;
    }
    // False once the queue is closed and empty.
    bool pop(T &item) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) return false;
        item = std::move(items_.front());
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
    std::deque<T> items_;
    std::size_t capacity_;
    bool closed_ = false;
};

} // namespace backdrop::runner

#endif
