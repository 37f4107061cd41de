// The updater at every lane width this CPU has (four and eight pixels to a
// vector) against width 1, bit for bit (NaN signs and payloads included), over several frames
// in a row on random records: pixels that restart on the first frame and
// later ones, inside a block of lanes, weights of 0 and 1, zero and
// infinite covariances, NaN fields and Counters, and pixel counts that
// leave a tail shorter than a lane or a block.
#include "CpuDispatch.h"
#include "FrameUpdate.h"

#include "RandomRecords.h"
#include "TestSupport.h"
#include "Records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
            EXPECT_TRUE(sameBits(a.background, b.background)) << N << " pixels, frame " << f;
            EXPECT_TRUE(sameBits(a.stack, b.stack)) << N << " pixels, frame " << f;
            for (const std::string &name : host::fieldNames(plain.get()))
                EXPECT_TRUE(sameBits(values(host::field(plain.get(), name)), values(host::field(wide.get(), name))))
                    << name << ", " << N << " pixels, frame " << f;
        }
    }
    EXPECT_GT(restarts, 20u) << "the frames restart pixels";
}

// Records of 16 pixels whose update makes NaN out of NaN and infinite
// fields meeting in one sum or product (an input NaN beside the
// 0xFFF8... an invalid operation makes), alike at every pixel, with the
// frame a grey ramp.
struct NaNCase {
    const char *what;
    FieldFill fill;
};

std::vector<NaNCase> nanCases() {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // An ordinary pixel: mean 0, C = 30 I, InvC its inverse, the uniform
    // component over the colour cube.
    auto ordinary = [](const std::string &name, size_t i) {
        if (name == "Pi") return 0.5;
        if (name == "C") return i % 9 % 4 == 0 ? 30.0 : 0.0;
        if (name == "InvC") return i % 9 % 4 == 0 ? 1.0 / 30.0 : 0.0;
        if (name == "LogDetC") return 3.0 * std::log(30.0);
        if (name == "Max") return 255.0;
        if (name == "Den") return 1.0 / 16581375.0;
        return 0.0;
    };
    return {
        {"Pi infinite, C(1) NaN", [=](const std::string &n, size_t i) {
             if (n == "Pi") return i % 2 == 0 ? inf : 0.5;
             if (n == "C" && i % 9 == 0) return nan;
             return ordinary(n, i);
         }},
        {"Mu NaN, InvC infinite", [=](const std::string &n, size_t i) {
             if (n == "Mu" && i % 3 == 1) return nan;
             if (n == "InvC" && i % 9 == 4) return inf;
             return ordinary(n, i);
         }},
        {"Pi(2) NaN, C infinite", [=](const std::string &n, size_t i) {
             if (n == "Pi" && i % 2 == 1) return nan;
             if (n == "C" && i % 9 == 8) return inf;
             if (n == "C" && i % 9 == 4) return -inf;
             return ordinary(n, i);
         }},
        {"MuFore NaN, Pi 0", [=](const std::string &n, size_t i) {
             if (n == "MuFore") return i % 3 == 0 ? nan : inf;
             if (n == "Pi" && i % 2 == 0) return 0.0;
             if (n == "Counter") return nan;
             return ordinary(n, i);
         }},
    };
}

} // namespace

TEST(UpdateLanes, FourLanesGiveThePlainBitsOverSeveralFrames) { expectWidthGivesThePlainBits(4); }

TEST(UpdateLanes, EightLanesGiveThePlainBitsOverSeveralFrames) { expectWidthGivesThePlainBits(8); }

// Each value of BACKDROP_SIMD and the width it gives: the one asked for
// where the CPU has it, else the widest below; the plain path for any value
// not among off, avx2 and avx512, however close.
TEST(UpdateLanes, SimdSettingsGiveTheirWidths) {
    const int widest = BackdropCpuHasLaneWidth(8) ? 8 : BackdropCpuHasLaneWidth(4) ? 4 : 1;
    const int avx2 = BackdropCpuHasLaneWidth(4) ? 4 : 1;
    const struct {
        const char *setting;
        int asked, width;
    } cases[] = {{nullptr, 8, widest}, {"off", 1, 1},     {"avx2", 4, avx2},   {"avx512", 8, widest},
                 {"OFF", 0, 1},        {"sse", 0, 1},     {"", 0, 1},          {"avx512,off", 0, 1},
                 {"avx2 ", 0, 1},      {"AVX512", 0, 1}};
    for (const auto &c : cases) {
        const std::string name = c.setting ? "'" + std::string(c.setting) + "'" : "unset";
        EXPECT_EQ(BackdropAskedLaneWidth(c.setting), c.asked) << name;
        EXPECT_EQ(BackdropChooseLaneWidth(c.setting), c.width) << name;
    }
}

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

// A NaN the update makes leaves as 0x7FF8000000000000 at every width, in
// every field and map, whichever NaN operand the CPU passed on.
TEST(UpdateLanes, EveryWidthGivesTheOneQuietNaN) {
    const int32_t N = 16;
    host::Array frame = host::createNumeric({1, N, 3}, mxUINT8_CLASS);
    auto *bytes = static_cast<unsigned char *>(mxGetData(frame.get()));
    for (size_t i = 0; i < host::elementCount(frame.get()); ++i) bytes[i] = static_cast<unsigned char>(16 * (i % N));
    for (const NaNCase &c : nanCases()) {
        host::Array plain = modelRecord(N, ModelSettings{}, {}, FieldShape::BlockByPixel, c.fill);
        const Maps a = runFrame(plain.get(), frame.get(), 1);
        size_t nans = 0;
        auto expectOneNaN = [&](const std::vector<double> &v, const std::string &what) {
            for (double x : v)
                if (x != x) {
                    ++nans;
                    EXPECT_EQ(bits(x), 0x7FF8000000000000ull) << what << ", " << c.what;
                }
        };
        expectOneNaN(a.background, "background");
        expectOneNaN(a.stack, "responsibilities");
        for (const std::string &name : host::fieldNames(plain.get())) expectOneNaN(values(host::field(plain.get(), name)), name);
        EXPECT_GT(nans, 0u) << c.what << " makes no NaN";
        for (int width : {4, 8}) {
            if (!BackdropCpuHasLaneWidth(width)) continue;
            host::Array wide = modelRecord(N, ModelSettings{}, {}, FieldShape::BlockByPixel, c.fill);
            const Maps b = runFrame(wide.get(), frame.get(), width);
            EXPECT_TRUE(sameBits(a.background, b.background)) << c.what << ", width " << width;
            EXPECT_TRUE(sameBits(a.stack, b.stack)) << c.what << ", width " << width;
            for (const std::string &name : host::fieldNames(plain.get()))
                EXPECT_TRUE(sameBits(values(host::field(plain.get(), name)), values(host::field(wide.get(), name))))
                    << name << ", " << c.what << ", width " << width;
        }
    }
}
