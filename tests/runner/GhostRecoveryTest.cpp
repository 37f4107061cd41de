// Ghost detection on small hand-made frames: a region whose model mean is
// an object that has left, or ground from before a change of light, is a
// ghost; a real object, or a region that has not been foreground long, is not.
#include "mask/GhostRecovery.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace backdrop::runner;

namespace {

constexpr int kRows = 20, kCols = 24;

// Ground of grey 100 with a gentle texture; a square of 8 x 8 pixels at (6, 8).
struct Fixture {
    std::vector<uint8_t> planes = std::vector<uint8_t>(3 * kRows * kCols);
    std::vector<double> mu = std::vector<double>(3 * kRows * kCols), counter = std::vector<double>(kRows * kCols, 30);
    std::vector<double> map = std::vector<double>(kRows * kCols, 1.0);
    std::vector<uint8_t> mask = std::vector<uint8_t>(kRows * kCols, 0); // row-major
    static bool inSquare(int r, int c) { return r >= 6 && r < 14 && c >= 8 && c < 16; }
    static double ground(int r, int c) { return 100 + (r + 2 * c) % 5; }
    // frame(r, c) and model(r, c) give grey levels.
    template <class F, class M> Fixture(F frame, M model) {
        const int N = kRows * kCols;
        for (int c = 0; c < kCols; ++c)
            for (int r = 0; r < kRows; ++r) {
                const int p = r + kRows * c;
                for (int k = 0; k < 3; ++k) {
                    planes[k * N + p] = static_cast<uint8_t>(frame(r, c));
                    mu[3 * p + k] = model(r, c);
                }
                if (inSquare(r, c)) {
                    mask[r * kCols + c] = 255;
                    map[p] = 0.0;
                }
            }
    }
    // The model at the pixels the map may call foreground, sampled from
    // column tiles [0, split) and [split, kCols) as the engine takes them.
    ModelSamples samples(int split = 11) const {
        ModelSamples all, right;
        const std::vector<double> fore(mu.size(), 0.0);
        all.add(mu.data(), fore.data(), counter.data(), map.data(), kRows, 0, split, 0.5);
        const std::size_t at = static_cast<std::size_t>(kRows) * split;
        right.add(mu.data() + 3 * at, fore.data() + 3 * at, counter.data() + at, map.data() + at, kRows, split,
                  kCols - split, 0.5);
        all.append(right);
        return all;
    }
    // The ghosts from the whole record, checked against those from the samples.
    std::vector<int32_t> ghosts(const GhostSettings &s = {}) const {
        const std::vector<int32_t> found = findGhosts(planes.data(), mu.data(), counter.data(), mask.data(), kRows, kCols, s);
        EXPECT_EQ(findGhosts(planes.data(), samples(), mask.data(), kRows, kCols, s), found);
        return found;
    }
};

TEST(GhostRecovery, RegionsOfTheModelThatTheFrameNoLongerShows) {
    struct Case {
        const char *what;
        double (*frame)(int, int);
        double (*model)(int, int);
        bool ghost;
    } cases[] = {
        {"an object that stood while the model was fitted has left",
         [](int r, int c) { return Fixture::ground(r, c); },
         [](int r, int c) { return Fixture::inSquare(r, c) ? 200.0 : Fixture::ground(r, c); }, true},
        {"ground hidden through a fall of light to 0.8",
         [](int r, int c) { return 0.8 * Fixture::ground(r, c); },
         [](int r, int c) { return Fixture::inSquare(r, c) ? Fixture::ground(r, c) : 0.8 * Fixture::ground(r, c); }, true},
        {"a real object on the ground",
         [](int r, int c) { return Fixture::inSquare(r, c) ? 200.0 : Fixture::ground(r, c); },
         [](int r, int c) { return Fixture::ground(r, c); }, false},
        {"an object over an old ghost of another colour",
         [](int r, int c) { return Fixture::inSquare(r, c) ? 30.0 : Fixture::ground(r, c); },
         [](int r, int c) { return Fixture::inSquare(r, c) ? 200.0 : Fixture::ground(r, c); }, false},
    };
    for (const Case &c : cases) {
        const Fixture f(c.frame, c.model);
        EXPECT_EQ(f.ghosts().size(), c.ghost ? 64u : 0u) << c.what;
    }
}

TEST(GhostRecovery, YoungOrSmallRegionsAreLeftAlone) {
    Fixture f([](int r, int c) { return Fixture::ground(r, c); },
              [](int r, int c) { return Fixture::inSquare(r, c) ? 200.0 : Fixture::ground(r, c); });
    EXPECT_EQ(f.ghosts().size(), 64u);
    GhostSettings big;
    big.minArea = 65;
    EXPECT_TRUE(f.ghosts(big).empty());
    for (double &n : f.counter) n = 14; // foreground for 14 frames: maybe an object that stopped
    EXPECT_TRUE(f.ghosts().empty());
}

// A region that creeps forward has a leading edge that turned foreground
// lately: with --ghost-young it is no ghost, however old the rest.
TEST(GhostRecovery, ARegionThatMovesIsNoGhost) {
    Fixture f([](int r, int c) { return Fixture::ground(r, c); },
              [](int r, int c) { return Fixture::inSquare(r, c) ? 200.0 : Fixture::ground(r, c); });
    for (int r = 6; r < 14; ++r) f.counter[r + kRows * 15] = 3; // its rightmost column: 8 of 64 pixels, 12.5 %
    struct Case {
        double maxYoung;
        bool ghost;
    } cases[] = {{1.0, true}, {0.2, true}, {0.125, true}, {0.1, false}, {0.05, false}};
    for (const Case &c : cases) {
        GhostSettings s;
        s.maxYoung = c.maxYoung;
        EXPECT_EQ(f.ghosts(s).size(), c.ghost ? 64u : 0u) << "at most " << c.maxYoung << " young";
    }
}

TEST(GhostRecovery, SamplesHoldThePixelsTheMapMayCallForeground) {
    Fixture f([](int r, int c) { return Fixture::ground(r, c); },
              [](int r, int c) { return Fixture::inSquare(r, c) ? 200.0 + r : Fixture::ground(r, c); });
    const ModelSamples s = f.samples();
    EXPECT_EQ(s.pixels.size(), 64u);
    const int32_t p = 7 + kRows * 12; // (7, 12), inside the square, in the right-hand tile
    ASSERT_NE(s.at(p), nullptr);
    EXPECT_EQ(s.at(p)[0], 207.0);
    EXPECT_EQ(s.at(p)[6], 30.0);
    EXPECT_EQ(s.at(0), nullptr);
    // A mask with foreground the samples do not hold is a fault of the caller, not a quiet guess.
    f.mask[0] = 255;
    f.mask[1] = 255;
    GhostSettings any;
    any.minArea = 1;
    EXPECT_THROW(findGhosts(f.planes.data(), s, f.mask.data(), kRows, kCols, any), std::logic_error);
}

TEST(GhostRecovery, OnlyPixelsWhoseForegroundMeanHasSettledRestart) {
    const std::vector<uint8_t> frame = {100, 160, 100, 160, 100, 160}; // R, G, B planes of two pixels
    const std::vector<double> fore = {104, 104, 104, 100, 100, 100};   // pixel 0 off by 4 per channel; pixel 1 by 60
    EXPECT_EQ(settledPixels(frame.data(), fore.data(), {0, 1}, 1, 2, 20.0), std::vector<int32_t>{0});
    EXPECT_TRUE(settledPixels(frame.data(), fore.data(), {0, 1}, 1, 2, 5.0).empty());
}

} // namespace
