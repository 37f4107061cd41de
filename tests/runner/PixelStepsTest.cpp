// The mask steps on column tiles and row bands against the same steps on
// the whole frame at once, on random fixtures where every pixel's
// neighbours matter: any split must give the whole frame's bits.
#include "model/BackgroundModel.h"
#include "mask/PixelSteps.h"

#include "TestSupport.h"
#include "WholeFrameMasks.h"

#include <gtest/gtest.h>

#include <random>

using namespace backdrop;
using namespace backdrop::test;

namespace {

constexpr int kRows = 23, kCols = 17;
constexpr std::size_t kN = kRows * kCols;

TEST(PixelSteps, CleanUpInBandsOfAnyHeightIsTheWholeFrames) {
    std::mt19937 rng(5);
    // (area, opening): the opening alone, specks instead of the opening, the opening and then specks.
    for (const auto &[speckArea, opening] :
         {std::pair{0, true}, {3, false}, {6, false}, {12, false}, {6, true}, {12, true}, {30, true}})
    for (double density : {0.2, 0.5, 0.8}) {
        std::bernoulli_distribution on(density);
        std::vector<uint8_t> in(kN);
        for (uint8_t &v : in) v = on(rng) ? 255 : 0;
        // The whole-frame steps with the clean-up alone: a map that gives this mask.
        std::vector<double> map(kN);
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c) map[r + kRows * c] = in[r * kCols + c] ? 0.0 : 1.0;
        runner::MaskSettings m;
        m.cleanup = true;
        m.speckArea = speckArea;
        m.speckOpening = opening;
        host::Plugin quellant(pluginPath("Quellant"));
        const std::vector<uint8_t> planes(3 * kN, 100);
        const std::vector<double> mu(3 * kN, 100.0);
        const std::vector<uint8_t> whole = wholeFrameMask(m, quellant, planes.data(), map.data(), mu.data(), kRows, kCols).mask;
        ASSERT_NE(whole, in); // the clean-up changes this mask
        for (int band : {1, 2, 3, 4, 5, 8, 23, 64}) {
            std::vector<uint8_t> out(kN, 7);
            for (int r0 = 0; r0 < kRows; r0 += band) runner::cleanUp(in.data(), kRows, kCols, r0, std::min(kRows, r0 + band), out.data(), speckArea, opening);
            EXPECT_EQ(out, whole) << "specks under " << speckArea << (opening ? " after the opening" : "") << ", density "
                                  << density << ", bands of " << band;
        }
    }
}

// Masks drawn as text, '#' foreground, through the clean-up on the whole frame.
std::vector<std::string> cleaned(const std::vector<std::string> &picture, int speckArea, bool opening) {
    const int rows = static_cast<int>(picture.size()), cols = static_cast<int>(picture[0].size());
    std::vector<uint8_t> in, out(in.size());
    for (const std::string &line : picture)
        for (char ch : line) in.push_back(ch == '#' ? 255 : 0);
    out.assign(in.size(), 7);
    runner::cleanUp(in.data(), rows, cols, 0, rows, out.data(), speckArea, opening);
    std::vector<std::string> shown(rows, std::string(cols, '.'));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) shown[r][c] = out[r * cols + c] ? '#' : '.';
    return shown;
}

// Outside the frame counts neither way: a mask that fills a frame of any
// size, down to one pixel, stays whole (were the outside background, the
// opening would erase every frame under 3 pixels on a side), and a
// region of 3 x 3 in a corner keeps its pixels.
TEST(PixelSteps, CleanUpLeavesFullMasksOfTinyFramesWhole) {
    for (const auto &[rows, cols] : {std::pair{1, 1}, {1, 7}, {7, 1}, {2, 2}, {2, 9}, {3, 3}})
        for (const auto &[speckArea, opening] : {std::pair{0, true}, {6, false}, {12, true}}) {
            const std::vector<std::string> full(rows, std::string(cols, '#'));
            EXPECT_EQ(cleaned(full, speckArea, opening), full) << rows << " x " << cols << ", specks under " << speckArea;
        }
    const std::vector<std::string> corner = {"###.....", "###.....", "###.....", "........", "........"};
    for (const auto &[speckArea, opening] : {std::pair{0, true}, {6, false}, {9, true}})
        EXPECT_EQ(cleaned(corner, speckArea, opening), corner) << "specks under " << speckArea;
}

// A body with a leg two pixels wide, a small far object of 5 x 3, and
// specks of 1, 3 and 4 pixels, all far enough apart that the closing
// changes none of them. Specks under 6 pixels go, the rest stays; the
// opening instead takes the leg.
TEST(PixelSteps, SpeckRemovalKeepsThinLimbsAndSmallObjects) {
    const std::vector<std::string> in = {
        "......................",
        "......................",
        "......................",
        "...####....###........",
        "...####....###...###..",
        "...####....###........",
        "...####....###........",
        "....##.....###........",
        "....##................",
        "....##................",
        "....##................",
        "....##.......##.......",
        ".........#...##.......",
        "......................",
        "......................",
        "......................",
    };
    std::vector<std::string> kept = in;
    kept[4] = "...####....###........";
    kept[11] = "....##................";
    kept[12] = "......................";
    EXPECT_EQ(cleaned(in, 6, false), kept);
    std::vector<std::string> four = in; // under 4 pixels: the 4-pixel speck stays
    four[4] = kept[4];
    four[12] = ".............##.......";
    EXPECT_EQ(cleaned(in, 4, false), four);
    const std::vector<std::string> opened = cleaned(in, 0, true);
    for (int r = 8; r <= 11; ++r) EXPECT_EQ(opened[r], "......................") << "the opening takes the leg, row " << r;
    EXPECT_EQ(opened[5], "...####....###........");
}

// What the opening leaves of snow: flakes of 3 x 3 and 3 x 4 (9 and 12
// pixels) survive it; specks under 13 pixels go after it, while a far
// object of 4 x 4 and a body of 4 x 6 stay, and a flake of 3 x 3 touching
// the frame's edge goes as well.
TEST(PixelSteps, SpecksAfterTheOpeningTakeTheFlakesItLeaves) {
    const std::vector<std::string> in = {
        "###...................",
        "###.........####......",
        "###.........####......",
        "............####......",
        ".....###....####......",
        ".....###..............",
        ".....###..............",
        ".................###..",
        ".................###..",
        "..####...........###..",
        "..####...........###..",
        "..####................",
        "..####................",
        "..####................",
        "..####................",
    };
    const std::vector<std::string> opened = cleaned(in, 0, true);
    EXPECT_EQ(opened, in) << "the opening alone keeps every flake";
    std::vector<std::string> kept(in.size(), std::string(in[0].size(), '.'));
    for (int r = 1; r <= 4; ++r) kept[r].replace(12, 4, "####");
    for (int r = 9; r <= 14; ++r) kept[r].replace(2, 4, "####");
    EXPECT_EQ(cleaned(in, 13, true), kept);
    std::vector<std::string> twelve = kept; // under 12 pixels: the 3 x 4 flake stays
    for (int r = 7; r <= 10; ++r) twelve[r].replace(17, 3, "###");
    EXPECT_EQ(cleaned(in, 12, true), twelve);
}

TEST(PixelSteps, ShadowsAndSmoothingInColumnTilesOfAnyWidthAreTheWholeFrames) {
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_real_distribution<double> unit(0.0, 1.0), level(20.0, 240.0);
    std::vector<uint8_t> planes(3 * kN);
    for (uint8_t &v : planes) v = static_cast<uint8_t>(byte(rng));
    std::vector<double> map(kN), mu(3 * kN);
    for (double &v : map) v = unit(rng);
    for (double &v : mu) v = level(rng);
    host::Plugin quellant(pluginPath("Quellant"));
    runner::MaskSettings m;
    m.cleanup = false;
    m.threshold = 0.7;
    // Wide ranges, so that many pixels go to the texture test.
    m.shadow.enabled = true;
    m.shadow.minRatio = 0.0;
    m.shadow.maxRatio = 10.0;
    m.shadow.chroma = 2.0;
    m.shadow.texture = 0.0;
    for (bool smoothing : {false, true}) {
        m.smoothing.enabled = smoothing;
        m.smoothing.window = 5;
        const WholeFrameMask whole = wholeFrameMask(m, quellant, planes.data(), map.data(), mu.data(), kRows, kCols);
        runner::MaskSettings bare = m;
        bare.shadow.enabled = false;
        const std::vector<uint8_t> unshadowed =
            wholeFrameMask(bare, quellant, planes.data(), map.data(), mu.data(), kRows, kCols).mask;
        std::size_t shadows = 0, kept = 0;
        for (std::size_t p = 0; p < kN; ++p) shadows += unshadowed[p] && !whole.mask[p], kept += whole.mask[p] != 0;
        ASSERT_GT(shadows, 10u); // the texture test both passes ...
        ASSERT_GT(kept, 10u);    // ... and fails
        host::Array window = host::createDouble({5, 5}, std::vector<double>(25, 1.0));
        for (int width : {1, 2, 3, 6, 17}) {
            std::vector<double> mean(kN), shown = map;
            std::vector<uint8_t> colour(kN), mask(kN, 7);
            for (int c0 = 0; c0 < kCols; c0 += width) {
                const int c1 = std::min(kCols, c0 + width);
                runner::shadowColours(m.shadow, planes.data(), mu.data() + 3 * c0 * kRows, kRows, kCols, c0, c1,
                                      mean.data(), colour.data());
            }
            for (int c0 = 0; c0 < kCols; c0 += width) {
                const int c1 = std::min(kCols, c0 + width);
                if (smoothing)
                    runner::smoothMap(quellant, m.smoothing, window.get(), planes.data(), map.data(), kRows, kCols, c0,
                                      c1, shown.data());
            }
            for (int c0 = 0; c0 < kCols; c0 += width) {
                const int c1 = std::min(kCols, c0 + width);
                runner::thresholdMap(shown.data(), kRows, kCols, c0, c1, m.threshold, mask.data());
                runner::suppressShadows(m.shadow, planes.data(), mean.data(), colour.data(), kRows, kCols, c0, c1,
                                        mask.data());
            }
            const std::string where = std::string(smoothing ? "smoothed" : "plain") + ", tiles of " + std::to_string(width);
            EXPECT_TRUE(sameBits(shown, whole.shown)) << where;
            EXPECT_EQ(mask, whole.mask) << where;
        }
    }
}

} // namespace
