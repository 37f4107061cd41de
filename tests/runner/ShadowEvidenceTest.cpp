// The region test of shadows on small hand-made frames, through the region
// steps the engine runs: a cast shadow on textured ground keeps the ground's
// gradients and darkens it by one ratio; a dark grey object of the same mean
// brightness does neither.
#include "mask/PixelSteps.h"
#include "mask/RegionSteps.h"
#include "mask/ShadowEvidence.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace backdrop::runner;

namespace {

constexpr int kRows = 16, kCols = 20;

double ground(int r, int c) { return 120 + 25 * std::sin(0.9 * r) * std::cos(0.7 * c); } // textured ground
double flat(int, int) { return 120; }
double faint(int r, int c) { return 120 + 6 * std::sin(0.9 * r) * std::cos(0.7 * c); } // weakly textured ground
// Sensor noise of a few grey levels, the same at every call.
double noise(int r, int c) { return static_cast<double>((r * 7919 + c * 104729) % 13) - 6.0; }

// A 8 x 8 square of shadow candidates at (4, 6): the frame there from
// `inside`, the ground elsewhere; the model mean is the ground everywhere.
// Returns the pixels of the square that leave the mask.
template <class G, class F> long confirmed(G groundAt, F inside, const ShadowEvidence &e = {}) {
    const int N = kRows * kCols;
    std::vector<uint8_t> planes(3 * N), mask(N, 0);
    std::vector<double> brightness(N);
    for (int c = 0; c < kCols; ++c)
        for (int r = 0; r < kRows; ++r) {
            const int p = r + kRows * c;
            const bool in = r >= 4 && r < 12 && c >= 6 && c < 14;
            const double g = groundAt(r, c), v = in ? inside(r, c, g) : g;
            for (int k = 0; k < 3; ++k) planes[k * N + p] = static_cast<uint8_t>(std::lround(v));
            brightness[p] = 3 * g;
            mask[r * kCols + c] = in ? kShadowCandidate : 0;
        }
    MaskSettings m;
    m.ghosts.enabled = false;
    m.shadow.evidence = e;
    RegionSteps steps;
    steps.label(m, {planes.data(), brightness.data(), nullptr}, mask.data(), kRows, kCols);
    steps.judge(0, steps.regions());
    std::vector<int32_t> restarts;
    steps.finish(restarts);
    EXPECT_TRUE(restarts.empty());
    const long kept = std::count(mask.begin(), mask.end(), 255);
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 0), N - kept) << "a mask of 0 and 255 only";
    return 64 - kept;
}

TEST(ShadowEvidence, ACastShadowKeepsTheGroundsTextureADarkObjectDoesNot) {
    struct Case {
        const char *what;
        double (*groundAt)(int, int);
        double (*inside)(int, int, double);
        bool shadow;
    } cases[] = {
        {"a shadow on textured ground: 0.6 of it", ground, [](int, int, double g) { return 0.6 * g; }, true},
        {"a flat dark grey object on textured ground", ground, [](int, int, double) { return 72.0; }, false},
        {"an object with a texture of its own", ground,
         [](int r, int c, double) { return 72 + 15 * std::sin(1.7 * c + 0.3 * r); }, false},
        {"a shadow on flat ground: nothing to test but the ratio", flat, [](int, int, double g) { return 0.6 * g; }, true},
        {"a blotchy dark object on flat ground: the ratio varies", flat,
         [](int r, int c, double) { return (r + c) % 3 ? 60.0 : 85.0; }, false},
    };
    for (const Case &c : cases) EXPECT_EQ(confirmed(c.groundAt, c.inside), c.shadow ? 64 : 0) << c.what;
}

// In a shadow on weakly textured ground the sensor's noise weighs on the
// frame's gradients as much as the darkened texture does: their correlation
// with the model's falls below 0.6 but stays above the default 0.3; a flat
// dark object there stays foreground.
TEST(ShadowEvidence, ANoisyShadowOnFaintTexture) {
    auto shadow = [](int r, int c, double g) { return 0.6 * g + noise(r, c); };
    auto object = [](int r, int c, double) { return 72.0 + noise(r, c); };
    EXPECT_EQ(confirmed(faint, shadow), 64);
    EXPECT_EQ(confirmed(faint, object), 0);
    ShadowEvidence strict;
    strict.minTexture = 0.6;
    EXPECT_EQ(confirmed(faint, shadow, strict), 0);
}

TEST(ShadowEvidence, RegionsBelowTheSmallestAreaStayForeground) {
    ShadowEvidence big;
    big.minArea = 65;
    EXPECT_EQ(confirmed(ground, [](int, int, double g) { return 0.6 * g; }, big), 0);
}

// The gradients are computed at the region's inner pixels only, with the
// bits OpenCV's Sobel gives over the whole image (any float values, so the
// order of every rounding counts).
TEST(ShadowEvidence, GradientsHaveTheBitsOfOpenCVsSobel) {
    std::mt19937 random(3);
    const int rows = 23, cols = 37;
    cv::Mat image(rows, cols, CV_32F);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            image.at<float>(r, c) = std::uniform_real_distribution<float>(0.0f, 765.0f)(random) / 3.0f;
    cv::Mat gx, gy;
    cv::Sobel(image, gx, CV_32F, 1, 0, 3, 0.125);
    cv::Sobel(image, gy, CV_32F, 0, 1, 3, 0.125);
    auto at = [&](int r, int c) { return image.at<float>(r, c); };
    long differ = 0;
    for (int r = 1; r + 1 < rows; ++r)
        for (int c = 1; c + 1 < cols; ++c) {
            const Gradient g = sobelEighth(at, r, c);
            differ += std::memcmp(&g.x, &gx.at<float>(r, c), sizeof(float)) != 0;
            differ += std::memcmp(&g.y, &gy.at<float>(r, c), sizeof(float)) != 0;
        }
    EXPECT_EQ(differ, 0);
}

} // namespace
