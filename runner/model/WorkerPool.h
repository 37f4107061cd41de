// The process's worker threads: started once, on first use, and kept for
// every model and video after that, so no frame or block of frames ever
// starts a thread. Several callers (videos run side by side) may hand work
// to the pool at once; each job says how many workers it may take.
//
// The workers call one set of the three plug-ins per folder, loaded once:
// the plug-ins keep what they hold during a call per thread.
#ifndef BACKDROP_RUNNER_MODEL_WORKER_POOL_H
#define BACKDROP_RUNNER_MODEL_WORKER_POOL_H

#include "EmbeddedHost.h"

#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace backdrop::runner {

// The plug-ins one worker calls, loaded from a folder on first use.
class WorkerPlugins {
  public:
    explicit WorkerPlugins(std::string dir) : dir_(std::move(dir)) {}
    host::Plugin &mirosk() { return load(mirosk_, "Mirosk"); }
    host::Plugin &veltrano() { return load(veltrano_, "Veltrano"); }
    host::Plugin &quellant() { return load(quellant_, "Quellant"); }

  private:
    host::Plugin &load(std::unique_ptr<host::Plugin> &slot, const char *name);
    std::string dir_;
    std::mutex mutex_; // the set is loaded by whichever worker comes first
    std::unique_ptr<host::Plugin> mirosk_, veltrano_, quellant_;
};

class WorkerPool {
  public:
    static WorkerPool &instance();
    ~WorkerPool();

    // Runs task(i, plugins) for i = 0 .. tasks-1 on at most `threads`
    // workers (plugins: the worker's set from `pluginDir`) and returns when
    // all are done; with one thread or one task, on the caller's thread.
    // The first exception of a task is rethrown here once the others have
    // finished; the tasks not yet started are skipped.
    void run(int tasks, int threads, const std::string &pluginDir,
             const std::function<void(int, WorkerPlugins &)> &task);

  private:
    WorkerPool() = default;
    struct Job;
    void grow(int threads);
    // Stops and joins the threads once they are idle.
    void joinThreads();
    void loop(int worker);
    WorkerPlugins &pluginsOf(const std::string &dir);

    std::mutex mutex_;
    std::condition_variable work_;
    std::list<Job *> jobs_;
    std::vector<std::thread> threads_;
    std::map<std::string, std::unique_ptr<WorkerPlugins>> shared_;
    bool stopping_ = false;
};

} // namespace backdrop::runner

#endif
