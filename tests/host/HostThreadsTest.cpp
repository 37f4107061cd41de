// The embedded host under calls from several threads at once, its pool of
// array blocks, and donated inputs.
#include "RandomRecords.h"
#include "Records.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/resource.h>

using namespace backdrop;
using namespace backdrop::test;

namespace {

// Runs `body(t)` on `threads` threads at once and waits for all of them.
template <class Body> void onThreads(int threads, Body body) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) workers.emplace_back([&body, t] { body(t); });
    for (std::thread &w : workers) w.join();
}

// Two threads meeting at the same point, as often as they like.
class Rendezvous {
  public:
    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const int round = round_;
        if (++waiting_ == 2) {
            waiting_ = 0;
            ++round_;
            turn_.notify_all();
        } else {
            turn_.wait(lock, [&] { return round_ != round; });
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable turn_;
    int waiting_ = 0, round_ = 0;
};

long minorFaultsOfThisThread() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

} // namespace

TEST(HostThreads, EachThreadAccountsOnlyItsOwnCall) {
    // Thread 0 is inside a call that holds two buffers while thread 1 runs a
    // whole call that leaves three; neither report sees the other's buffers
    // and neither call's end frees the other's.
    const size_t live = host::liveBuffers();
    Rendezvous meet;
    host::CallReport reports[2];
    onThreads(2, [&](int t) {
        reports[t] = host::hostCall([&] {
            if (t == 0) {
                void *a = mxMalloc(40), *b = mxMalloc(80);
                meet.arriveAndWait(); // thread 1 runs its call now
                meet.arriveAndWait();
                static_cast<char *>(a)[39] = 1; // still ours: thread 1's call ended
                mxFree(a);
                mxFree(b);
            } else {
                meet.arriveAndWait();
                for (int i = 0; i < 3; ++i) (void)mxMalloc(16);
                mxCreateNumericArray_700(0, nullptr, mxDOUBLE_CLASS, mxREAL);
            }
        });
        if (t == 1) meet.arriveAndWait();
        EXPECT_EQ(host::lastCall().buffersTaken, reports[t].buffersTaken) << "thread " << t;
    });
    EXPECT_EQ(reports[0].buffersTaken, 2u);
    EXPECT_EQ(reports[0].buffersLeft, 0u);
    EXPECT_EQ(reports[0].arraysReclaimed, 0u);
    EXPECT_EQ(reports[1].buffersTaken, 3u);
    EXPECT_EQ(reports[1].buffersLeft, 3u);
    EXPECT_EQ(reports[1].arraysReclaimed, 1u);
    EXPECT_EQ(host::liveBuffers(), live);
}

TEST(HostThreads, AllocatorStressKeepsEveryCallsAccounts) {
    // Many threads take, free and leave buffers and arrays; every report
    // must count exactly its own, failures included, and the host ends with
    // the buffers it started with.
    const size_t live = host::liveBuffers();
    std::atomic<int> wrong{0};
    onThreads(8, [&](int t) {
        for (int call = 0; call < 300; ++call) {
            const size_t leave = static_cast<size_t>((t + call) % 4);
            const bool fail = call % 7 == 3;
            host::CallReport r = host::hostCall([&] {
                std::vector<void *> kept;
                for (int i = 0; i < 20; ++i) {
                    void *p = mxMalloc(static_cast<size_t>(8 + 24 * ((i + t) % 9)));
                    static_cast<char *>(p)[0] = static_cast<char>(i);
                    kept.push_back(p);
                }
                for (size_t i = leave; i < kept.size(); ++i) mxFree(kept[i]);
                const mxSize32 dims[2] = {16, 3};
                mxCreateNumericArray_700(2, dims, mxDOUBLE_CLASS, mxREAL);
                if (fail) mexErrMsgTxt("stress failure\n");
            });
            if (r.buffersTaken != 20 || r.buffersLeft != leave || r.arraysReclaimed != 1 || r.failed != fail ||
                (fail && r.message != "stress failure\n"))
                ++wrong;
        }
    });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(host::liveBuffers(), live);
}

TEST(HostThreads, CallsFromManyThreadsIntoOneLoadedPluginGiveTheSerialBits) {
    // Sixteen threads call one loaded updater, initialiser and smoother at
    // once, each on records of its own (Z = 4 restarts pixels, which reads
    // the channel count the updater keeps during a call); the same calls one
    // after the other give the reference bits.
    const int threads = 16, frames = 8;
    const int32_t rows = 13, cols = 11, N = rows * cols;
    host::Plugin veltrano(pluginPath("Veltrano")), mirosk(pluginPath("Mirosk")), quellant(pluginPath("Quellant"));
    auto run = [&](int t) {
        std::vector<host::Array> out;
        host::Array clip = host::createNumeric({rows, cols, 3, 4}, mxUINT8_CLASS);
        auto *c = static_cast<uint8_t *>(mxGetData(clip.get()));
        for (size_t i = 0; i < host::elementCount(clip.get()); ++i) c[i] = static_cast<uint8_t>((i * 37 + t * 11) % 251);
        host::Array record = std::move(mirosk.call(1, {randomModelRecord(N, 100 + t).get(), clip.get()})[0]);
        out.push_back(host::duplicate(record.get()));
        for (int f = 0; f < frames; ++f) {
            host::Array frame = randomFrame(rows, cols, 1000 * t + f);
            std::vector<host::Array> step = veltrano.call(3, {record.get(), frame.get()});
            record = std::move(step[0]);
            out.push_back(std::move(step[1]));
        }
        out.push_back(std::move(record));
        std::vector<double> cov(9 * N, 0.0);
        for (int32_t p = 0; p < N; ++p) cov[p] = cov[4 * N + p] = cov[8 * N + p] = 1.0 + (p + t) % 5;
        host::Array planar = smoothingRecord(N, {std::vector<double>(3 * N, 0.25 + t), cov, std::vector<double>(N, 0.5), {}, {}, {}}, 0.5);
        std::vector<double> x(N), y(N);
        for (int32_t p = 0; p < N; ++p) x[p] = (p % rows) * 0.1 * (t + 1), y[p] = (p / rows) * 0.07;
        host::Array X = host::createDouble({rows, cols}, x), Y = host::createDouble({rows, cols}, y);
        host::Array W = host::createDouble({3, 3}, std::vector<double>(9, 1.0));
        out.push_back(std::move(quellant.call(1, {planar.get(), X.get(), Y.get(), W.get()})[0]));
        return out;
    };
    std::vector<std::vector<host::Array>> serial, parallel(threads);
    for (int t = 0; t < threads; ++t) serial.push_back(run(t));
    const size_t live = host::liveBuffers();
    onThreads(threads, [&](int t) { parallel[t] = run(t); });
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(serial[t].size(), parallel[t].size());
        for (size_t i = 0; i < serial[t].size(); ++i)
            EXPECT_TRUE(host::identical(serial[t][i].get(), parallel[t][i].get())) << "thread " << t << ", output " << i;
    }
    EXPECT_EQ(host::liveBuffers(), live);
}

// Sanitizers fault in shadow pages of their own on every fresh address.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define BACKDROP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define BACKDROP_SANITIZED 1
#endif
#endif

TEST(HostPool, CopiesInSteadyStateTakeNoPageFaults) {
#ifdef BACKDROP_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory takes page faults of its own";
#endif
    // A 48 MB array, copied and freed over and over as records are from
    // frame to frame: once the pool holds a block of that size, a copy
    // touches no fresh page. A fresh 48 MB block would fault about 12,000
    // times (or 24 with huge pages; the bound allows for neither).
    host::Array big = host::createNumeric({6 * 1024 * 1024, 1});
    for (int warm = 0; warm < 2; ++warm) host::duplicate(big.get());
    const long before = minorFaultsOfThisThread();
    for (int i = 0; i < 5; ++i) {
        host::Array copy = host::duplicate(big.get());
        mxGetPr(copy.get())[i * 1000003] = 1.0;
    }
    EXPECT_LT(minorFaultsOfThisThread() - before, 10) << "minor faults";
    EXPECT_EQ(mxGetPr(big.get())[1000003], 0.0) << "copies are separate arrays";
}

TEST(HostPool, ReusedBlocksOfNewArraysStartAtZero) {
    const size_t n = 1 << 16; // 512 KB: a pooled size
    {
        host::Array dirty = host::createNumeric({static_cast<int32_t>(n), 1});
        for (size_t i = 0; i < n; ++i) mxGetPr(dirty.get())[i] = -1.0;
    }
    host::hostCall([&] {
        const mxSize32 dims[2] = {static_cast<mxSize32>(n), 1};
        const double *p = mxGetPr(mxCreateNumericArray_700(2, dims, mxDOUBLE_CLASS, mxREAL));
        size_t nonzero = 0;
        for (size_t i = 0; i < n; ++i) nonzero += p[i] != 0.0;
        EXPECT_EQ(nonzero, 0u);
    });
}

TEST(HostDonation, ADonatedRecordIsHandedOverWithTheSameResult) {
    host::Plugin veltrano(pluginPath("Veltrano"));
    const int32_t rows = 7, cols = 9;
    host::Array record = randomModelRecord(rows * cols, 7);
    host::Array frame = randomFrame(rows, cols, 8);
    std::vector<host::Array> kept = veltrano.call(3, {record.get(), frame.get()});

    const double *mu = fieldData(record.get(), "Mu");
    host::donate(record.get());
    std::vector<host::Array> handed = veltrano.call(3, {record.get(), frame.get()});
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(host::identical(kept[i].get(), handed[i].get())) << "output " << i;
    EXPECT_EQ(fieldData(handed[0].get(), "Mu"), mu) << "the buffers moved, nothing was copied";
    EXPECT_TRUE(host::fieldNames(record.get()).empty()) << "the donated record is left empty";
}

TEST(HostDonation, AnInputThatIsNotDonatedIsCopied) {
    host::Plugin veltrano(pluginPath("Veltrano"));
    host::Array record = randomModelRecord(12, 9);
    host::Array before = host::duplicate(record.get());
    host::Array frame = randomFrame(3, 4, 10);
    std::vector<host::Array> out = veltrano.call(1, {record.get(), frame.get()});
    EXPECT_NE(fieldData(out[0].get(), "Mu"), fieldData(record.get(), "Mu"));
    EXPECT_TRUE(host::identical(record.get(), before.get()));
}
