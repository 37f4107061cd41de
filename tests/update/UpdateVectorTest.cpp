// The updater's vector path against its plain path, bit for bit (NaN for
// NaN), over several frames in a row on random records: pixels that restart
// on the first frame and later ones, weights of 0 and 1, zero and infinite
// covariances, NaN fields and Counters, and pixel counts that leave a tail
// for the plain path.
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

// One frame through the loop on `record` in place, by the plain path or by
// the dispatching entry point (the vector path and the plain tail).
Maps runFrame(mxArray *record, const mxArray *frame, bool plain) {
    const int32_t N = host::dimensionsOf(frame)[0] * host::dimensionsOf(frame)[1];
    Maps maps{std::vector<double>(N, -1.0), std::vector<double>(2 * static_cast<size_t>(N), -1.0)};
    host::CallReport r = host::hostCall([&] {
        DimColorSpace = 3;
        ModelRecord model;
        LookUpModelRecord(record, N, &model);
        double colour[3];
        const auto *bytes = static_cast<const unsigned char *>(mxGetData(frame));
        if (plain)
            UpdatePixelsPlain(bytes, &model, colour, maps.background.data(), maps.stack.data(), 0);
        else
            UpdatePixels(bytes, &model, colour, maps.background.data(), maps.stack.data());
    });
    EXPECT_FALSE(r.failed) << r.message;
    return maps;
}

} // namespace

TEST(UpdateVectorPath, GivesThePlainBitsOverSeveralFrames) {
    if (!BackdropUseAvx2()) GTEST_SKIP() << "no AVX2 on this CPU";
    const struct {
        int32_t rows, cols;
    } sizes[] = {{4, 4}, {17, 1}, {5, 7}, {16, 5}, {23, 11}};
    for (const auto &s : sizes) {
        const int32_t N = s.rows * s.cols;
        host::Array plain = randomModelRecord(N, 31 + N), vector = host::duplicate(plain.get());
        size_t restarts = 0;
        for (int f = 0; f < 6; ++f) {
            host::Array frame = randomFrame(s.rows, s.cols, 500 + f);
            for (double c : values(host::field(plain.get(), "Counter"))) restarts += c > 4.0;
            const Maps a = runFrame(plain.get(), frame.get(), true);
            const Maps b = runFrame(vector.get(), frame.get(), false);
            EXPECT_TRUE(sameNumbers(a.background, b.background)) << N << " pixels, frame " << f;
            EXPECT_TRUE(sameNumbers(a.stack, b.stack)) << N << " pixels, frame " << f;
            for (const std::string &name : host::fieldNames(plain.get()))
                EXPECT_TRUE(sameNumbers(values(host::field(plain.get(), name)), values(host::field(vector.get(), name))))
                    << name << ", " << N << " pixels, frame " << f;
        }
        EXPECT_GT(restarts, 0u) << "the frames restart some pixels";
    }
}
