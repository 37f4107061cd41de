// The pixel loops split over threads (host/PixelThreads.h): every pixel
// done once, the workers' pieces and none on the calling thread, and the
// update, the initialiser and the smoother giving the bits of one pass for
// 1, 2, 3 and 7 threads, pieces of 1 pixel up to more than the image, and
// images with fewer pixels than threads.
#include "CpuDispatch.h"
#include "FrameUpdate.h"
#include "PixelEstimate.h"
#include "PixelThreads.h"
#include "SmoothingPass.h"

#include "RandomRecords.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

using namespace backdrop;
using namespace backdrop::test;

namespace {

// One thread gives the reference pass; the larger counts are tried against every piece size.
const int kThreads[] = {1, 2, 3, 7};

struct Size {
    int32_t rows, cols;
};
// Fewer pixels than threads, one pixel, tails of lanes and blocks.
const Size kSizes[] = {{1, 1}, {1, 5}, {3, 2}, {17, 1}, {7, 9}, {23, 11}};
// The largest image has 23 x 11 = 253 pixels, so pieces of 100000 are never split, whatever the
// thread count.
const int32_t kPieces[] = {1, 3, 16, 37, 100000};

// Sets the thread count for a scope and gives back the one before.
struct Threads {
    // The member initialiser reads the old count before the constructor body changes it. Scopes
    // may nest, since each destructor puts back what its own constructor found.
    int before;
    explicit Threads(int n) : before(BackdropThreadCount()) { BackdropSetThreadCount(n); }
    ~Threads() { BackdropSetThreadCount(before); }
};

// Shared by all the pieces of one split, which can run at the same time, so count and threads are
// touched only with the lock held.
struct Visits {
    std::mutex lock;
    std::vector<int> count;
    std::set<std::thread::id> threads;
};

// Handles the half-open range from first up to but not including end. The caller must have sized
// count to the number of pixels beforehand, because nothing here grows it.
void visit(void *context, mxSize32 first, mxSize32 end) {
    Visits *v = static_cast<Visits *>(context);
    std::lock_guard<std::mutex> guard(v->lock);
    for (mxSize32 i = first; i < end; ++i) ++v->count[i];
    v->threads.insert(std::this_thread::get_id());
}

} // namespace

// Runs every mix of thread count, pixel count and piece size. Each mix gets fresh Visits, so marks
// from one split cannot hide a gap in the next.
TEST(PixelThreads, EveryPixelIsVisitedOnceAndPiecesRunOnTheWorkers) {
    for (int threads : kThreads)
        for (int32_t count : {1, 2, 5, 13, 100})
            for (int32_t piece : {1, 3, 64}) {
                const Threads use(threads);
                Visits v;
                v.count.assign(count, 0);
                host::CallReport r = host::hostCall([&] { BackdropSplitPixels(count, piece, visit, &v); });
                ASSERT_FALSE(r.failed) << r.message;
                // Comparing with a vector of ones catches both a skipped pixel, which stays 0, and
                // one done twice, which reaches 2.
                EXPECT_EQ(v.count, std::vector<int>(count, 1)) << threads << " threads, " << count << " pixels";
                // Work is handed out only with more than one thread and more pixels than fit one
                // piece. With 3 threads and pieces of 3, 5 pixels are split, but 2 pixels run on
                // the calling thread, whose id must then be in the set.
                const bool split = threads > 1 && count > piece;
                EXPECT_EQ(v.threads.count(std::this_thread::get_id()), split ? 0u : 1u)
                    << "the calling thread only serves the workers: " << threads << " threads, " << count
                    << " pixels, pieces of " << piece;
                EXPECT_EQ(r.buffersLeft, 0u);
            }
}

namespace {

// Outputs of one frame for N pixels: background holds N values and stack holds 2N.
struct Maps {
    std::vector<double> background, stack;
};

// Three frames through the update of `record` in place, in pieces.
std::vector<Maps> updateFrames(mxArray *record, const Size &s, int32_t piece) {
    const int32_t N = s.rows * s.cols;
    std::vector<Maps> out;
    for (int f = 0; f < 3; ++f) {
        // The seed depends only on the frame's index, so every run over the same size sees the
        // same three frames.
        host::Array frame = randomFrame(s.rows, s.cols, 70 + f);
        // Both maps start at -1, so a pixel that a split run leaves unwritten shows up as a
        // difference from the value the single pass wrote there.
        Maps m{std::vector<double>(N, -1.0), std::vector<double>(2 * static_cast<size_t>(N), -1.0)};
        host::CallReport r = host::hostCall([&] {
            DimColorSpace = 3;
            ModelRecord model;
            LookUpModelRecord(record, N, &model);
            UpdatePixelsInPieces(static_cast<const unsigned char *>(mxGetData(frame.get())), &model,
                                 m.background.data(), m.stack.data(), piece);
        });
        EXPECT_FALSE(r.failed) << r.message;
        out.push_back(std::move(m));
    }
    return out;
}

// Walks the field names of the first record and compares the values by their bits, not within a
// tolerance.
void expectSameRecords(const mxArray *a, const mxArray *b, const std::string &what) {
    for (const std::string &name : host::fieldNames(a))
        EXPECT_TRUE(sameBits(values(host::field(a, name)), values(host::field(b, name)))) << name << ", " << what;
}

} // namespace

TEST(PixelThreads, TheUpdateGivesTheBitsOfOnePass) {
    for (const Size &s : kSizes) {
        const int32_t N = s.rows * s.cols;
        // The seed depends on N alone, so the records made below start out equal to this one.
        host::Array reference = randomModelRecord(N, 40 + N);
        std::vector<Maps> expected;
        {
            const Threads use(1);
            // One thread and a piece of N pixels make the whole image a single pass.
            expected = updateFrames(reference.get(), s, N);
        }
        for (int threads : kThreads)
            for (int32_t piece : kPieces) {
                const Threads use(threads);
                // A new record for each mix, because the update changes it in place and a reused
                // one would start from the state after three frames.
                host::Array record = randomModelRecord(N, 40 + N);
                const std::vector<Maps> got = updateFrames(record.get(), s, piece);
                const std::string what = std::to_string(N) + " pixels, " + std::to_string(threads) + " threads, pieces of " +
                                         std::to_string(piece);
                for (size_t f = 0; f < got.size(); ++f) {
                    EXPECT_TRUE(sameBits(expected[f].background, got[f].background)) << what;
                    EXPECT_TRUE(sameBits(expected[f].stack, got[f].stack)) << what;
                }
                // Compared after the third frame, when the record has gathered the effect of all
                // three updates.
                expectSameRecords(reference.get(), record.get(), what);
            }
    }
}

namespace {

// The fields the initialiser writes, for N pixels, one Gaussian and one
// uniform component.
struct Fit {
    std::vector<double> Pi, Mu, C, InvC, LogDetC, Min, Max, Den;
    explicit Fit(int32_t N)
        : Pi(2 * N, -1), Mu(3 * N, -1), C(9 * N, -1), InvC(9 * N, -1), LogDetC(N, -1), Min(3 * N, -1),
          Max(3 * N, -1), Den(N, -1) {}
    // The returned model holds bare pointers into this object's vectors, so the Fit must outlive
    // it and the vectors must not be resized meanwhile. The strides repeat the sizes per pixel
    // from the constructor: 2 for Pi (G + U), 3 for Mu, 9 for C. A change to one needs the same
    // change in the other.
    InitialModel model(int32_t N, int32_t T) {
        InitialModel m{};
        m.Pi = Pi.data();
        m.Mu = Mu.data();
        m.C = C.data();
        m.InvC = InvC.data();
        m.LogDetC = LogDetC.data();
        m.Min = Min.data();
        m.Max = Max.data();
        m.Den = Den.data();
        m.G = 1;
        m.U = 1;
        m.K = 2;
        m.PiStride = 2;
        m.MuStride = 3;
        m.CStride = 9;
        m.LogDetCStride = 1;
        m.MinStride = 3;
        m.DenStride = 1;
        m.N = N;
        m.D = 3;
        m.T = T;
        return m;
    }
    bool operator==(const Fit &o) const {
        return sameBits(Pi, o.Pi) && sameBits(Mu, o.Mu) && sameBits(C, o.C) && sameBits(InvC, o.InvC) &&
               sameBits(LogDetC, o.LogDetC) && sameBits(Min, o.Min) && sameBits(Max, o.Max) && sameBits(Den, o.Den);
    }
};

// The initialiser writes through the pointers in model into fit, so the results are already in
// place when fit is returned.
Fit initialise(const std::vector<unsigned char> &clip, int32_t N, int32_t T, int32_t piece) {
    Fit fit(N);
    const InitialModel model = fit.model(N, T);
    host::CallReport r = host::hostCall([&] { InitialisePixelsInPieces(clip.data(), &model, piece); });
    EXPECT_FALSE(r.failed) << r.message;
    return fit;
}

} // namespace

TEST(PixelThreads, TheInitialiserGivesTheBitsOfOnePass) {
    const int32_t T = 4;
    for (const Size &s : kSizes) {
        const int32_t N = s.rows * s.cols;
        std::mt19937 rng(N);
        std::vector<unsigned char> clip(static_cast<size_t>(N) * 3 * T);
        // The cast keeps the low eight bits of each draw, which covers the full range of byte
        // values.
        for (unsigned char &b : clip) b = static_cast<unsigned char>(rng());
        // Fit has no default constructor, so it is built here with its -1 filling and then
        // replaced inside the block. The block ends the one-thread setting before the loops choose
        // their own.
        Fit expected(N);
        {
            const Threads use(1);
            expected = initialise(clip, N, T, N);
        }
        for (int threads : kThreads)
            for (int32_t piece : kPieces) {
                const Threads use(threads);
                EXPECT_TRUE(initialise(clip, N, T, piece) == expected)
                    << N << " pixels, " << threads << " threads, pieces of " << piece;
            }
    }
}

namespace {

struct Smoothed {
    std::vector<double> Mu, C, Pi;
};

// Draws its inputs afresh on each call, from a seed of N + K. Two calls with the same size and K
// therefore smooth the same data, whatever the piece size, as long as the order of the draws below
// stays fixed.
Smoothed smooth(const Size &s, int32_t K, int32_t piece) {
    const int32_t N = s.rows * s.cols;
    const size_t n = static_cast<size_t>(N);
    std::mt19937 rng(N + K);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // Gives count values between -scale and scale, for example -100 to 100 for mu.
    auto random = [&](size_t count, double scale) {
        std::vector<double> v(count);
        for (double &x : v) x = scale * unit(rng);
        return v;
    };
    const std::vector<double> mu = random(3 * n, 100), c = random(9 * n, 50), pi = random(n, 1);
    const std::vector<double> X = random(n, 2), Y = random(n, 2), W = random(static_cast<size_t>(K * K), 1);
    Smoothed out{std::vector<double>(3 * n), std::vector<double>(9 * n), std::vector<double>(n)};
    // The first three pointers are the inputs and the next three the outputs. They are separate
    // arrays, so no piece can read a value that another has already smoothed.
    const SmoothingRecord record = {{mu.data(), c.data(), pi.data()}, {out.Mu.data(), out.C.data(), out.Pi.data()},
                                    0.6, N};
    host::CallReport r = host::hostCall(
        [&] { SmoothingPassInPieces(X.data(), Y.data(), W.data(), s.rows, s.cols, K, &record, piece); });
    EXPECT_FALSE(r.failed) << r.message;
    EXPECT_EQ(r.buffersLeft, 0u);
    return out;
}

} // namespace

// K of 5 is wider than several of the images, down to the single pixel, so edges are met in every
// direction.
TEST(PixelThreads, TheSmootherGivesTheBitsOfOnePass) {
    for (const Size &s : kSizes)
        for (int32_t K : {1, 3, 5}) {
            Smoothed expected;
            {
                const Threads use(1);
                expected = smooth(s, K, s.rows * s.cols);
            }
            for (int threads : kThreads)
                for (int32_t piece : kPieces) {
                    const Threads use(threads);
                    const Smoothed got = smooth(s, K, piece);
                    EXPECT_TRUE(sameBits(expected.Mu, got.Mu) && sameBits(expected.C, got.C) &&
                                sameBits(expected.Pi, got.Pi))
                        << s.rows << " x " << s.cols << ", K " << K << ", " << threads << " threads, pieces of "
                        << piece;
                }
        }
}

// Each value of BACKDROP_THREADS and the count it gives.
TEST(PixelThreads, ThreadSettingsGiveTheirCounts) {
    // The second argument below, 12, is the count used when the setting is unset (nullptr). A
    // result of 0 means the text is refused: a sign, a space, a fraction, trailing letters, or a
    // number outside 1 to 1024. A leading zero is accepted.
    const struct {
        const char *setting;
        int threads;
    } cases[] = {{nullptr, 12}, {"1", 1},  {"7", 7},    {"1024", 1024}, {"01", 1}, {"", 0},    {"0", 0},
                 {"-2", 0},     {"4x", 0}, {"2.5", 0}, {" 3", 0},      {"1025", 0}, {"99999999999999999999", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(BackdropAskedThreads(c.setting, 12), c.threads) << (c.setting ? c.setting : "unset");
    // A core count above the limit is lowered to 1024, whereas a setting above it, such as "1025",
    // is refused.
    EXPECT_EQ(BackdropAskedThreads(nullptr, 5000), 1024) << "more cores than threads a call takes";
}
