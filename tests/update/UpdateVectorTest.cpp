// The updater at every lane width this CPU has (four and eight pixels to a
// vector) against width 1, bit for bit (NaN for NaN), over several frames
// in a row on random records: pixels that restart on the first frame and
// later ones, inside a block of lanes, weights of 0 and 1, zero and
// infinite covariances, NaN fields and Counters, and pixel counts that
// leave a tail shorter than a lane or a block.
#include "CpuDispatch.h"
#include "FrameUpdate.h"

#include "RandomRecords.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace backdrop;
using namespace backdrop::test;

namespace {

struct Maps {
    std::vector<double> background, stack;
};

// One frame through the loop on `record` in place at lane width `width`.
Maps runFrame(mxArray *record, const mxArray *frame, int width) {
    const int32_t N = host::dimensionsOf(frame)[0] * host::dimensionsOf(frame)[1];
    Maps maps{std::vector<double>(N, -1.0), std::vector<double>(2 * static_cast<size_t>(N), -1.0)};
    host::CallReport r = host::hostCall([&] {
        DimColorSpace = 3;
        ModelRecord model;
        LookUpModelRecord(record, N, &model);
        const auto *bytes = static_cast<const unsigned char *>(mxGetData(frame));
        UpdatePixelsAtWidth(width, bytes, &model, maps.background.data(), maps.stack.data());
    });
    EXPECT_FALSE(r.failed) << r.message;
    return maps;
}

void expectWidthGivesThePlainBits(int width) {
    if (!BackdropCpuHasLaneWidth(width)) GTEST_SKIP() << "this build or CPU has no lanes of " << width << " doubles";
    const struct {
        int32_t rows, cols;
    } sizes[] = {{3, 1}, {4, 4}, {17, 1}, {5, 7}, {16, 5}, {1, 13}, {23, 11}};
    size_t restarts = 0;
    for (const auto &s : sizes) {
        const int32_t N = s.rows * s.cols;
        host::Array plain = randomModelRecord(N, 31 + N), wide = host::duplicate(plain.get());
        for (int f = 0; f < 6; ++f) {
            host::Array frame = randomFrame(s.rows, s.cols, 500 + f);
            for (double c : values(host::field(plain.get(), "Counter"))) restarts += c > 4.0;
            const Maps a = runFrame(plain.get(), frame.get(), 1);
            const Maps b = runFrame(wide.get(), frame.get(), width);
            EXPECT_TRUE(sameNumbers(a.background, b.background)) << N << " pixels, frame " << f;
            EXPECT_TRUE(sameNumbers(a.stack, b.stack)) << N << " pixels, frame " << f;
            for (const std::string &name : host::fieldNames(plain.get()))
                EXPECT_TRUE(sameNumbers(values(host::field(plain.get(), name)), values(host::field(wide.get(), name))))
                    << name << ", " << N << " pixels, frame " << f;
        }
    }
    EXPECT_GT(restarts, 20u) << "the frames restart pixels";
}

} // namespace

TEST(UpdateLanes, FourLanesGiveThePlainBitsOverSeveralFrames) { expectWidthGivesThePlainBits(4); }

TEST(UpdateLanes, EightLanesGiveThePlainBitsOverSeveralFrames) { expectWidthGivesThePlainBits(8); }

// Every width the dispatch can choose is one the CPU has, and the choice
// is the widest the CPU has unless BACKDROP_SIMD asks for less.
TEST(UpdateLanes, DispatchTakesAWidthTheCpuHas) {
    const int width = BackdropLaneWidth();
    EXPECT_TRUE(width == 1 || width == 4 || width == 8);
    EXPECT_TRUE(BackdropCpuHasLaneWidth(width));
    if (getenv("BACKDROP_SIMD") == nullptr) {
        const int widest = BackdropCpuHasLaneWidth(8) ? 8 : BackdropCpuHasLaneWidth(4) ? 4 : 1;
        EXPECT_EQ(width, widest);
    }
}
