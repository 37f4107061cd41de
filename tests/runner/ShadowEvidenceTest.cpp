// The region test of shadows on small hand-made frames: a cast shadow on
// textured ground keeps the ground's gradients and darkens it by one ratio;
// a dark grey object of the same mean brightness does neither.
#include "mask/ShadowEvidence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace backdrop::runner;

namespace {

constexpr int kRows = 16, kCols = 20;

double ground(int r, int c) { return 120 + 25 * std::sin(0.9 * r) * std::cos(0.7 * c); } // textured ground
double flat(int, int) { return 120; }

// A 8 x 8 candidate square at (4, 6): the frame there from `inside`, the
// ground elsewhere; the model mean is the ground everywhere.
template <class G, class F> std::vector<std::size_t> confirm(G groundAt, F inside, const ShadowEvidence &e = {}) {
    const int N = kRows * kCols;
    std::vector<uint8_t> planes(3 * N), candidates(N, 0);
    std::vector<double> brightness(N);
    for (int c = 0; c < kCols; ++c)
        for (int r = 0; r < kRows; ++r) {
            const int p = r + kRows * c;
            const bool in = r >= 4 && r < 12 && c >= 6 && c < 14;
            const double g = groundAt(r, c), v = in ? inside(r, c, g) : g;
            for (int k = 0; k < 3; ++k) planes[k * N + p] = static_cast<uint8_t>(std::lround(v));
            brightness[p] = 3 * g;
            candidates[r * kCols + c] = in;
        }
    return confirmShadowsOnBrightness(planes.data(), brightness.data(), candidates.data(), kRows, kCols, e);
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
    for (const Case &c : cases) EXPECT_EQ(confirm(c.groundAt, c.inside).size(), c.shadow ? 64u : 0u) << c.what;
}

TEST(ShadowEvidence, RegionsBelowTheSmallestAreaStayForeground) {
    ShadowEvidence big;
    big.minArea = 65;
    EXPECT_TRUE(confirm(ground, [](int, int, double g) { return 0.6 * g; }, big).empty());
}

} // namespace
