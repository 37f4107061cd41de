// Encoding and writing behind the model on several threads, jobs taken in
// the order posted. A job that fails ends the writing of the jobs posted
// after it; those posted before it still run, so the frames before a
// failure keep their files. The error of the earliest failed job comes
// back from the next post or from finish().
#ifndef BACKDROP_RUNNER_RUN_WRITERS_H
#define BACKDROP_RUNNER_RUN_WRITERS_H

#include "base/Channel.h"

#include <atomic>
#include <climits>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace backdrop::runner {

class Writers {
  public:
    // At most `depth` jobs wait; post() waits beyond that.
    Writers(int threads, std::size_t depth);
    ~Writers();
    Writers(const Writers &) = delete;
    Writers &operator=(const Writers &) = delete;
    void post(std::function<void()> job);
    // Runs the jobs posted, then throws the earliest failure.
    void finish();

  private:
    void close();
    void loop();

    struct Job {
        long long order = 0;
        std::function<void()> run;
    };
    Channel<Job> jobs_;
    long long posted_ = 0; // by the posting thread only
    std::mutex mutex_;
    std::exception_ptr failure_; // under mutex_
    std::atomic<long long> failedAt_{LLONG_MAX};
    std::atomic<bool> failed_{false};
    std::vector<std::thread> threads_;
};

} // namespace backdrop::runner

#endif
