// Encoding and writing behind the model on several threads, jobs taken in
// the order posted, the memory of the jobs waiting or running bounded in
// bytes (each job says what it holds: a mask, a map). A job that fails ends the writing of the jobs posted
// after it; those posted before it still run, so the frames before a
// failure keep their files. The error of the earliest failed job comes
// back from the next post or from finish().
#ifndef BACKDROP_RUNNER_RUN_WRITERS_H
#define BACKDROP_RUNNER_RUN_WRITERS_H

#include "base/Channel.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace backdrop::runner {

class Writers {
  public:
    // Jobs holding at most `budget` bytes together wait or run; post()
    // waits beyond that (a job larger than the budget goes alone).
    Writers(int threads, std::size_t budget);
    ~Writers();
    Writers(const Writers &) = delete;
    Writers &operator=(const Writers &) = delete;
    // `bytes`: what the job holds until it has run.
    void post(std::function<void()> job, std::size_t bytes);
    // Bytes the jobs waiting or running hold now.
    std::size_t heldBytes();
    // Runs the jobs posted, then throws the earliest failure.
    void finish();

  private:
    void close();
    void loop();

    struct Job {
        long long order = 0;
        std::size_t bytes = 0;
        std::function<void()> run;
    };
    Channel<Job> jobs_;
    long long posted_ = 0; // by the posting thread only
    std::mutex mutex_;
    std::exception_ptr failure_; // under mutex_
    std::atomic<long long> failedAt_{LLONG_MAX};
    std::atomic<bool> failed_{false};
    const std::size_t budget_;
    std::mutex heldMutex_;
    std::condition_variable freed_;
    std::size_t held_ = 0; // under heldMutex_
    std::vector<std::thread> threads_;
};

} // namespace backdrop::runner

#endif
