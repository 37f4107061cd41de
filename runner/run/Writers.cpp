#include "run/Writers.h"

#include <algorithm>

#include <pthread.h>

namespace backdrop::runner {

namespace {
// What a job costs at least (its closure, its place in the queue), so that
// jobs holding nothing else are bounded in number too.
constexpr std::size_t kLeastJobBytes = 4096;
} // namespace

Writers::Writers(int threads, std::size_t budget)
    : jobs_(std::max<std::size_t>(1, budget / kLeastJobBytes)), budget_(budget) {
    for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { loop(); });
}

Writers::~Writers() { close(); }

void Writers::post(std::function<void()> job, std::size_t bytes) {
    if (failed_) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::rethrow_exception(failure_);
    }
    bytes = std::max(bytes, kLeastJobBytes);
    {
        std::unique_lock<std::mutex> lock(heldMutex_);
        freed_.wait(lock, [&] { return held_ == 0 || held_ + bytes <= budget_; });
        held_ += bytes;
    }
    jobs_.push({posted_++, bytes, std::move(job)});
}

std::size_t Writers::heldBytes() {
    std::lock_guard<std::mutex> lock(heldMutex_);
    return held_;
}

void Writers::finish() {
    close();
    if (failure_) std::rethrow_exception(failure_);
}

void Writers::close() {
    jobs_.close();
    for (std::thread &t : threads_)
        if (t.joinable()) t.join();
}

void Writers::loop() {
    pthread_setname_np(pthread_self(), "backdrop-write");
    Job job;
    while (jobs_.pop(job)) {
        // Skipped after a failure, but drained, so a post never waits for room that is not freed.
        if (job.order < failedAt_) {
            try {
                job.run();
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (job.order < failedAt_) {
                    failure_ = std::current_exception();
                    failedAt_ = job.order;
                }
                failed_ = true;
            }
        }
        job.run = nullptr; // what it holds goes before its bytes are given back
        {
            std::lock_guard<std::mutex> lock(heldMutex_);
            held_ -= job.bytes;
        }
        freed_.notify_all();
    }
}

} // namespace backdrop::runner
