// The light of a frame against the model's on small hand-made frames: only
// the pixels the map is sure are background count, and column tiles give
// the sums of the whole frame.
#include "mask/Relight.h"

#include <gtest/gtest.h>

#include <vector>

using namespace backdrop::runner;

namespace {

constexpr int kRows = 6, kCols = 8, kN = kRows * kCols;

// Model mean 100 + 4 x column in every channel; the frame `light` times it
// (red, green, blue), except a 2 x 3 object of 250 where the map is 0.3.
struct Scene {
    std::vector<uint8_t> planes = std::vector<uint8_t>(3 * kN);
    std::vector<double> mu = std::vector<double>(3 * kN), map = std::vector<double>(kN, 1.0);
    explicit Scene(const double (&light)[3]) {
        for (int c = 0; c < kCols; ++c)
            for (int r = 0; r < kRows; ++r) {
                const int p = r + kRows * c;
                const bool object = r >= 2 && r < 4 && c >= 3 && c < 6;
                for (int k = 0; k < 3; ++k) {
                    mu[3 * p + k] = 100 + 4 * c;
                    planes[k * kN + p] = static_cast<uint8_t>(object ? 250 : light[k] * (100 + 4 * c));
                }
                if (object) map[p] = 0.3;
            }
    }
    // The light from column tiles starting at each of `starts` (the first 0).
    Illumination light(const std::vector<int> &starts) const {
        std::vector<double> sums(kColumnLightValues * kCols, -1.0);
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const int c0 = starts[i], c1 = i + 1 < starts.size() ? starts[i + 1] : kCols;
            columnLight(planes.data(), mu.data() + 3 * kRows * c0, map.data(), kRows, kCols, c0, c1, 0.95, sums.data());
        }
        return lightOf(sums.data(), kCols);
    }
};

TEST(Relight, TheLightIsMeasuredOnSureBackgroundOnly) {
    // Frame levels are whole numbers: 0.5 and 0.25 of 100 + 4c are exact,
    // so the gains are too; the object's six pixels are left out.
    const Scene s({0.5, 1.0, 0.25});
    const Illumination g = s.light({0});
    EXPECT_EQ(g.samples, kN - 6);
    EXPECT_EQ(g.gain[0], 0.5);
    EXPECT_EQ(g.gain[1], 1.0);
    EXPECT_EQ(g.gain[2], 0.25);
}

TEST(Relight, ColumnTilesGiveTheWholeFramesLight) {
    const Scene s({0.6, 0.9, 1.1});
    const Illumination whole = s.light({0});
    for (const std::vector<int> &starts : {std::vector<int>{0, 4}, {0, 1, 2, 7}, {0, 3, 6}}) {
        const Illumination tiled = s.light(starts);
        EXPECT_EQ(tiled.samples, whole.samples);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(tiled.gain[k], whole.gain[k]) << "channel " << k;
    }
}

TEST(Relight, NoSureBackgroundLeavesTheLightAlone) {
    Scene s({0.5, 0.5, 0.5});
    std::fill(s.map.begin(), s.map.end(), 0.5);
    const Illumination g = s.light({0});
    EXPECT_EQ(g.samples, 0);
    for (double gain : g.gain) EXPECT_EQ(gain, 1.0);
}

} // namespace
