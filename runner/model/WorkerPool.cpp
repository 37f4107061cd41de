#include "model/WorkerPool.h"
#include "model/PluginLocation.h"

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <exception>
#include <mutex>

#include <pthread.h>

namespace backdrop::runner {

struct WorkerPool::Job {
    int tasks, slots;
    const std::string *dir;
    const std::function<void(int, WorkerPlugins &)> *task;
    std::atomic<int> next{0};
    int joined = 0, active = 0, finished = 0; // under the pool's mutex
    std::exception_ptr failure;
    std::condition_variable done;
};

host::Plugin &WorkerPlugins::load(std::unique_ptr<host::Plugin> &slot, const char *name) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!slot) slot = std::make_unique<host::Plugin>(pluginFile(dir_, name));
    return *slot;
}

WorkerPool &WorkerPool::instance() {
    // Never destroyed: no plug-in is unloaded under a library that exit()
    // already tore down. Its idle threads are joined at exit, so that no
    // thread of ours is left waiting while the process ends (a leak checker
    // stopping every thread at exit crashed on them now and then).
    static WorkerPool *pool = nullptr;
    static std::once_flag made;
    std::call_once(made, [] {
        pool = new WorkerPool;
        // A forked child has none of the parent's threads (and maybe a lock
        // held by one): it starts a pool of its own, leaving the old one untouched.
        pthread_atfork(nullptr, nullptr, [] { pool = new WorkerPool; });
        std::atexit([] { pool->joinThreads(); });
    });
    return *pool;
}

WorkerPool::~WorkerPool() { joinThreads(); }

void WorkerPool::joinThreads() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
    }
    work_.notify_all();
    for (std::thread &t : threads) t.join();
    // A job after this starts its threads again.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
}

void WorkerPool::grow(int threads) {
    while (static_cast<int>(threads_.size()) < threads) {
        const int worker = static_cast<int>(threads_.size());
        threads_.emplace_back([this, worker] { loop(worker); });
    }
}

WorkerPlugins &WorkerPool::pluginsOf(const std::string &dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto &p = shared_[dir];
    if (!p) p = std::make_unique<WorkerPlugins>(dir);
    return *p;
}

void WorkerPool::run(int tasks, int threads, const std::string &pluginDir,
                     const std::function<void(int, WorkerPlugins &)> &task) {
    if (tasks <= 0) return;
    // One worker, or one task: the caller's own thread does it, with no
    // hand-over to a worker and back.
    if (threads <= 1 || tasks == 1) {
        WorkerPlugins &plugins = pluginsOf(pluginDir);
        for (int i = 0; i < tasks; ++i) task(i, plugins);
        return;
    }
    Job job;
    job.tasks = tasks;
    job.slots = std::max(1, std::min(threads, tasks));
    job.dir = &pluginDir;
    job.task = &task;
    std::unique_lock<std::mutex> lock(mutex_);
    grow(std::max(1, threads));
    jobs_.push_back(&job);
    work_.notify_all();
    // Done when no worker is inside the job any more, so none touches it after this returns.
    job.done.wait(lock, [&] { return job.active == 0 && (job.finished == tasks || job.failure); });
    jobs_.remove(&job);
    lock.unlock();
    if (job.failure) std::rethrow_exception(job.failure);
}

void WorkerPool::loop(int worker) {
    pthread_setname_np(pthread_self(), "backdrop-tiles"); // for profilers and top -H
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Job *job = nullptr;
        work_.wait(lock, [&] {
            if (stopping_) return true;
            for (Job *j : jobs_)
                if (j->joined < j->slots && j->next.load() < j->tasks && !j->failure) {
                    job = j;
                    return true;
                }
            return false;
        });
        if (!job) return;
        ++job->joined;
        ++job->active;
        lock.unlock();
        int ran = 0;
        std::exception_ptr failure;
        try {
            WorkerPlugins &plugins = pluginsOf(*job->dir);
            for (int i = job->next++; i < job->tasks; i = job->next++) {
                (*job->task)(i, plugins);
                ++ran;
            }
        } catch (...) {
            failure = std::current_exception();
            job->next = job->tasks; // the others stop after their current task
        }
        lock.lock();
        job->finished += ran;
        if (failure && !job->failure) job->failure = failure;
        --job->active;
        if (job->active == 0 && (job->finished == job->tasks || job->failure)) job->done.notify_all();
    }
}

} // namespace backdrop::runner
