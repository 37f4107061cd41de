// The initialiser's means and covariances at every lane width (one pixel,
// four and eight side by side, those this CPU has) against MyMean and MyCov
// on each pixel's gathered samples, bit for bit, for clips of one, two and
// many frames and bytes at both ends of the range.
#include "CpuDispatch.h"
#include "PixelEstimate.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace backdrop;

namespace {

void expectLanesGiveMyMeanAndMyCovBits(int width) {
    if (!BackdropCpuHasLaneWidth(width)) GTEST_SKIP() << "this build or CPU has no lanes of " << width << " doubles";
    std::mt19937 rng(21);
    struct Case {
        int32_t N, T;
        int spread; // bytes lie within 128 +- spread
    };
    const Case cases[] = {{4, 1, 127}, {4, 2, 128}, {9, 3, 3}, {12, 50, 128}, {7, 17, 0}, {64, 33, 40}, {11, 4, 128}};
    for (const Case &c : cases) {
        std::uniform_int_distribution<int> byte(std::max(0, 128 - c.spread), std::min(255, 128 + c.spread));
        std::vector<unsigned char> clip(static_cast<size_t>(c.N) * 3 * c.T);
        for (size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<unsigned char>(i % 11 == 0 ? 255 * (i % 2) : byte(rng));
        for (int32_t p = 0; p + width <= c.N; p += 3) { // overlapping groups: every alignment
            std::vector<double> mean(3 * static_cast<size_t>(width)), cov(9 * static_cast<size_t>(width));
            PixelMomentsAtWidth(width, clip.data() + p, c.N, c.T, mean.data(), cov.data());
            for (int l = 0; l < width; ++l) {
                std::vector<double> samples(3 * static_cast<size_t>(c.T)), m(3), C(9);
                GetPositionData(clip.data() + p + l, samples.data(), 3, c.N, c.T);
                host::CallReport r = host::hostCall([&] {
                    MyMean(m.data(), samples.data(), 3, c.T);
                    MyCov(C.data(), samples.data(), 3, c.T);
                });
                ASSERT_FALSE(r.failed);
                EXPECT_TRUE(test::sameBits(m, std::vector<double>(mean.begin() + 3 * l, mean.begin() + 3 * l + 3)))
                    << "N " << c.N << " T " << c.T << " pixel " << p + l;
                EXPECT_TRUE(test::sameBits(C, std::vector<double>(cov.begin() + 9 * l, cov.begin() + 9 * l + 9)))
                    << "N " << c.N << " T " << c.T << " pixel " << p + l;
            }
        }
    }
}

} // namespace

TEST(PixelMomentsLanes, OnePixelGivesMyMeanAndMyCovBits) { expectLanesGiveMyMeanAndMyCovBits(1); }
TEST(PixelMomentsLanes, FourPixelsGiveMyMeanAndMyCovBits) { expectLanesGiveMyMeanAndMyCovBits(4); }
TEST(PixelMomentsLanes, EightPixelsGiveMyMeanAndMyCovBits) { expectLanesGiveMyMeanAndMyCovBits(8); }
