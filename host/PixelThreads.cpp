#include "PixelThreads.h"

#include "CpuDispatch.h"
#include "HostInterface.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One worker's share of host memory: blocks the calling thread took with
// mxMalloc, handed out in order. Every toolkit call gives back all it took
// before the next pixel, so once nothing is out the share starts over.
struct Share {
    std::vector<std::pair<char *, size_t>> blocks;
    size_t block = 0, used = 0;
    int out = 0;
};

struct Job;

struct Worker {
    std::thread thread;
    Job *job = nullptr; // the job this worker is inside, or null
    Share share;
    std::string text; // what the current piece printed
    std::string identifier, message;
    bool hasIdentifier = false;
    std::jmp_buf failed; // where a failure inside a piece lands
    size_t request = 0;  // bytes asked of the calling thread, 0 when none
    char *granted = nullptr;
};

struct Job {
    BackdropPixelRange range;
    void *context;
    mxSize32 count, piece, pieces;
    std::atomic<mxSize32> next{0};
    int running = 0;                 // workers inside the job, under the pool's lock
    mxSize32 firstFailure = -1;      // the lowest failing piece
    std::atomic<mxSize32> last{0};   // no piece after this one starts
    Worker *failing = nullptr;
};

struct Pool {
    std::mutex lock;       // the pool's state
    std::mutex busy;       // held by the call that has the workers
    std::condition_variable work, caller;
    std::vector<Worker *> workers;
    Job *job = nullptr;
    unsigned generation = 0;
    bool stopping = false;
    std::vector<Worker *> requests; // workers waiting for host memory

    ~Pool();
    void join();
    void grow(int threads);
    void loop(Worker *w, unsigned seen);
};

Pool &pool() {
    static Pool p;
    return p;
}

// The worker this thread is, or null. In the static TLS block on ELF
// systems: a plug-in is loaded and unloaded with dlopen and dlclose, and a
// dynamic TLS block left behind by an unloaded one trips leak checkers.
#if defined(__ELF__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local Worker *currentWorker = nullptr;
int chosenThreads = 0; // 0 until decided

void Pool::grow(int threads) {
    while ((int)workers.size() < threads) {
        Worker *w = new Worker;
        workers.push_back(w);
        w->thread = std::thread([this, w, g = generation] { loop(w, g); });
    }
}

void Pool::join() {
    std::vector<Worker *> leaving;
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        leaving.swap(workers);
    }
    work.notify_all();
    for (Worker *w : leaving) {
        w->thread.join();
        delete w;
    }
    std::lock_guard<std::mutex> guard(lock);
    stopping = false;
}

Pool::~Pool() { join(); }

// Pieces from the job's counter until none is left or one failed before.
void RunPieces(Job *job, Worker *w) {
    for (;;) {
        const mxSize32 piece = job->next++;
        if (piece >= job->pieces || piece > job->last.load()) return;
        w->text.clear();
        w->share.block = w->share.used = 0;
        w->share.out = 0;
        const mxSize32 first = piece * job->piece;
        const mxSize32 end = job->count - first > job->piece ? first + job->piece : job->count;
        if (setjmp(w->failed) == 0) {
            job->range(job->context, first, end);
        } else {
            Pool &p = pool();
            std::lock_guard<std::mutex> guard(p.lock);
            if (job->firstFailure < 0 || piece < job->firstFailure) {
                job->firstFailure = piece;
                job->failing = w;
            }
            if (piece < job->last.load()) job->last = piece;
            return;
        }
    }
}

void Pool::loop(Worker *w, unsigned seen) {
    currentWorker = w;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        work.wait(guard, [&] { return stopping || (job != nullptr && generation != seen); });
        if (stopping) return;
        seen = generation;
        Job *j = job;
        ++j->running;
        w->job = j;
        guard.unlock();
        RunPieces(j, w);
        guard.lock();
        w->job = nullptr;
        if (--j->running == 0) caller.notify_all();
    }
}

void AtExit(void) { pool().join(); }

// Ends the host call with a worker's failure; nothing of ours is held.
BACKDROP_NORETURN void RaiseFailure(const char *identifier, const char *message) {
    if (identifier != NULL) mexErrMsgIdAndTxt(identifier, "%s", message);
    mexErrMsgTxt(message);
}

void Append(std::string &text, const char *format, va_list args) {
    va_list again;
    va_copy(again, args);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    if (n >= 0 && (size_t)n < sizeof small) {
        text.append(small, (size_t)n);
    } else if (n > 0) {
        std::vector<char> big((size_t)n + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        text.append(big.data(), (size_t)n);
    }
    va_end(again);
}

} // namespace

int BackdropThreadCount(void) {
    static std::once_flag decided;
    std::call_once(decided, [] {
        if (chosenThreads > 0) return;
        const char *setting = getenv("BACKDROP_THREADS");
        const int cores = (int)std::thread::hardware_concurrency();
        int threads = BackdropAskedThreads(setting, cores);
        if (threads == 0) {
            mexPrintf("warning: BACKDROP_THREADS must be a whole number from 1 to %d (or unset: the CPU count), "
                      "got '%s': running on one thread\n",
                      BACKDROP_MOST_THREADS, setting);
            threads = 1;
        }
        chosenThreads = threads;
    });
    return chosenThreads;
}

void BackdropSetThreadCount(int threads) {
    BackdropThreadCount();
    chosenThreads = std::max(1, std::min(threads, BACKDROP_MOST_THREADS));
}

namespace {

// What ends a call whose piece failed, kept where no destructor is needed.
struct Failure {
    bool failed, hasIdentifier;
    char identifier[128], message[1024];
};

// The job on the workers, from the calling thread, which serves their
// requests for host memory until all have left it; then gives that memory
// back and prints the failing piece's text.
void RunJob(Pool &p, Job &job, int threads, Failure *failure) {
    std::vector<char *> taken;
    {
        std::unique_lock<std::mutex> guard(p.lock);
        if (p.workers.empty()) mexAtExit(AtExit);
        p.grow(std::min<mxSize32>(threads, job.pieces));
        p.job = &job;
        ++p.generation;
        p.work.notify_all();
        for (;;) {
            p.caller.wait(guard, [&] {
                return !p.requests.empty() ||
                       (job.running == 0 && (job.next.load() >= job.pieces || job.firstFailure >= 0));
            });
            if (p.requests.empty()) break;
            std::vector<Worker *> asking;
            asking.swap(p.requests);
            guard.unlock();
            for (Worker *w : asking) {
                w->granted = (char *)mxMalloc(w->request);
                taken.push_back(w->granted);
            }
            guard.lock();
            for (Worker *w : asking) w->request = 0;
            p.work.notify_all();
        }
        // Workers that wake after this find no job.
        p.job = nullptr;
    }
    failure->failed = job.firstFailure >= 0;
    std::string text;
    if (failure->failed) {
        Worker *w = job.failing;
        text.swap(w->text);
        failure->hasIdentifier = w->hasIdentifier;
        std::snprintf(failure->identifier, sizeof failure->identifier, "%s", w->identifier.c_str());
        std::snprintf(failure->message, sizeof failure->message, "%s", w->message.c_str());
    }
    for (Worker *w : p.workers) {
        w->share = Share();
        w->text.clear();
    }
    for (char *block : taken) mxFree(block);
    if (!text.empty()) mexPrintf("%s", text.c_str());
}

} // namespace

void BackdropSplitPixels(mxSize32 count, mxSize32 piece, BackdropPixelRange range, void *context) {
    if (count <= 0) return;
    // Decided here, on the calling thread, where their warnings may print.
    BackdropLaneWidth();
    const int threads = BackdropThreadCount();
    if (piece < 1) piece = 1;
    const mxSize32 pieces = count / piece + (count % piece != 0);
    Pool &p = pool();
    if (threads <= 1 || pieces <= 1 || currentWorker != nullptr || !p.busy.try_lock()) {
        range(context, 0, count);
        return;
    }
    Failure failure = {false, false, "", ""};
    {
        Job job;
        job.range = range;
        job.context = context;
        job.count = count;
        job.piece = piece;
        job.pieces = pieces;
        job.last = pieces;
        RunJob(p, job, threads, &failure);
    }
    p.busy.unlock();
    if (failure.failed) RaiseFailure(failure.hasIdentifier ? failure.identifier : NULL, failure.message);
}

void *BackdropScratch(size_t bytes) {
    Worker *w = currentWorker;
    if (w == nullptr || w->job == nullptr) return mxMalloc(bytes);
    Share &s = w->share;
    const size_t need = (bytes + 63) & ~(size_t)63;
    while (s.block < s.blocks.size() && s.blocks[s.block].second - s.used < need) {
        ++s.block;
        s.used = 0;
    }
    if (s.block == s.blocks.size()) {
        Pool &p = pool();
        std::unique_lock<std::mutex> guard(p.lock);
        w->request = std::max<size_t>(need, 64 * 1024) + 64;
        p.requests.push_back(w);
        p.caller.notify_all();
        p.work.wait(guard, [&] { return w->request == 0; });
        char *base = w->granted;
        // Blocks start on 64 bytes.
        const size_t skip = (64 - ((uintptr_t)base & 63)) & 63;
        s.blocks.emplace_back(base + skip, std::max<size_t>(need, 64 * 1024) + 64 - skip);
        s.used = 0;
    }
    char *at = s.blocks[s.block].first + s.used;
    s.used += need;
    ++s.out;
    return at;
}

void BackdropScratchFree(void *pointer) {
    Worker *w = currentWorker;
    if (w == nullptr || w->job == nullptr) {
        mxFree(pointer);
        return;
    }
    if (pointer == nullptr) return;
    if (--w->share.out == 0) w->share.block = w->share.used = 0;
}

int BackdropPrintf(const char *format, ...) {
    Worker *w = currentWorker;
    va_list args;
    va_start(args, format);
    if (w == nullptr || w->job == nullptr) {
        std::string text;
        Append(text, format, args);
        va_end(args);
        return mexPrintf("%s", text.c_str());
    }
    const size_t before = w->text.size();
    Append(w->text, format, args);
    va_end(args);
    return (int)(w->text.size() - before);
}

void BackdropFail(const char *identifier, const char *format, ...) {
    Worker *w = currentWorker;
    va_list args;
    va_start(args, format);
    std::string message;
    Append(message, format, args);
    va_end(args);
    if (w == nullptr || w->job == nullptr) {
        char text[1024];
        std::snprintf(text, sizeof text, "%s", message.c_str());
        std::string().swap(message);
        RaiseFailure(identifier, text);
    }
    w->hasIdentifier = identifier != NULL;
    w->identifier = identifier != NULL ? identifier : "";
    w->message.swap(message);
    std::string().swap(message);
    std::longjmp(w->failed, 1);
}
