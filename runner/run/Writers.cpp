#include "run/Writers.h"

#include <pthread.h>

namespace backdrop::runner {

Writers::Writers(int threads, std::size_t depth) : jobs_(depth) {
    for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { loop(); });
}

Writers::~Writers() { close(); }

void Writers::post(std::function<void()> job) {
    if (failed_) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::rethrow_exception(failure_);
    }
    jobs_.push({posted_++, std::move(job)});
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
        if (job.order > failedAt_) continue; // drained, so a post never waits on a full channel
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
}

} // namespace backdrop::runner
