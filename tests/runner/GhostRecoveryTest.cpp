// Ghost detection on small hand-made frames, through the region steps the
// engine runs: a region whose model mean is an object that has left, or
// ground from before a change of light, is a ghost and leaves the mask; a
// real object, or a region that has not been foreground long, is not.
#include "mask/RegionSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

using namespace backdrop::runner;

namespace {

constexpr int kRows = 20, kCols = 24;

// Ground of grey 100 with a gentle texture; a square of 8 x 8 pixels at (6, 8).
struct Fixture {
    std::vector<uint8_t> planes = std::vector<uint8_t>(3 * kRows * kCols);
    std::vector<double> mu = std::vector<double>(3 * kRows * kCols), fore = std::vector<double>(3 * kRows * kCols);
    std::vector<double> counter = std::vector<double>(kRows * kCols, 30);
    std::vector<double> map = std::vector<double>(kRows * kCols, 1.0);
    std::vector<uint8_t> mask = std::vector<uint8_t>(kRows * kCols, 0); // row-major
    static bool inSquare(int r, int c) { return r >= 6 && r < 14 && c >= 8 && c < 16; }
    static double ground(int r, int c) { return 100 + (r + 2 * c) % 5; }
    // frame(r, c) and model(r, c) give grey levels; the foreground mean is
    // the frame's (a ghost's pixels have all settled).
    template <class F, class M> Fixture(F frame, M model) {
        const int N = kRows * kCols;
        for (int c = 0; c < kCols; ++c)
            for (int r = 0; r < kRows; ++r) {
                const int p = r + kRows * c;
                for (int k = 0; k < 3; ++k) {
                    planes[k * N + p] = static_cast<uint8_t>(frame(r, c));
                    mu[3 * p + k] = model(r, c);
                    fore[3 * p + k] = planes[k * N + p];
                }
                if (inSquare(r, c)) {
                    mask[r * kCols + c] = 255;
                    map[p] = 0.0;
                }
            }
    }
    // The model at the pixels the map may call foreground, sampled from
    // column tiles [0, split) and [split, kCols) as the engine takes them.
    std::vector<ModelSamples> samples(int split = 11) const {
        std::vector<ModelSamples> parts(2);
        const std::size_t at = static_cast<std::size_t>(kRows) * split;
        parts[0].add(mu.data(), fore.data(), counter.data(), map.data(), kRows, 0, split, 0.5);
        parts[1].add(mu.data() + 3 * at, fore.data() + 3 * at, counter.data() + at, map.data() + at, kRows, split,
                     kCols - split, 0.5);
        return parts;
    }
    struct Outcome {
        std::vector<uint8_t> mask;
        std::vector<int32_t> restarts;
        long ghostPixels() const { return 64 - std::count(mask.begin(), mask.end(), 255); }
    };
    Outcome run(const GhostSettings &s = {}) const {
        MaskSettings m;
        m.ghosts = s;
        m.shadow.enabled = false;
        const std::vector<ModelSamples> parts = samples();
        Outcome out{mask, {}};
        RegionSteps steps;
        steps.label(m, {planes.data(), nullptr, &parts}, out.mask.data(), kRows, kCols);
        steps.judge(0, steps.regions());
        steps.finish(out.restarts);
        return out;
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
        const Fixture::Outcome out = Fixture(c.frame, c.model).run();
        EXPECT_EQ(out.ghostPixels(), c.ghost ? 64 : 0) << c.what;
        EXPECT_EQ(out.restarts.size(), c.ghost ? 64u : 0u) << c.what;
    }
}

TEST(GhostRecovery, YoungOrSmallRegionsAreLeftAlone) {
    Fixture f([](int r, int c) { return Fixture::ground(r, c); },
              [](int r, int c) { return Fixture::inSquare(r, c) ? 200.0 : Fixture::ground(r, c); });
    EXPECT_EQ(f.run().ghostPixels(), 64);
    GhostSettings big;
    big.minArea = 65;
    EXPECT_EQ(f.run(big).ghostPixels(), 0);
    for (double &n : f.counter) n = 14; // foreground for 14 frames: maybe an object that stopped
    EXPECT_EQ(f.run().ghostPixels(), 0);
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
        EXPECT_EQ(f.run(s).ghostPixels(), c.ghost ? 64 : 0) << "at most " << c.maxYoung << " young";
    }
}

// A region that creeps over the ground has been foreground longer the further
// back a pixel lies: its ages ramp across it, while a ghost's are much the
// same, even with a young walker joined to it.
TEST(GhostRecovery, ARegionWhoseAgesRampLikeAMovingOnesIsNoGhost) {
    struct Case {
        const char *what;
        double (*age)(int column); // columns 8 to 15 of the square
        double maxAgeSpread;
        bool ghost;
    } cases[] = {
        // Ages 100, 88, ..., 16 from the back to the front: quartiles 40 and 88, (88 - 40) / 88 = 0.55.
        {"creeping rightwards, at 0.3", [](int c) { return 100.0 - 12 * (c - 8); }, 0.3, false},
        {"creeping rightwards, at 0.6", [](int c) { return 100.0 - 12 * (c - 8); }, 0.6, true},
        {"creeping rightwards, no test", [](int c) { return 100.0 - 12 * (c - 8); }, 1.0, true},
        {"all of one age", [](int) { return 40.0; }, 0.3, true},
        {"old and even, with a young walker at its front", [](int c) { return c < 14 ? 200.0 : 3.0; }, 0.3, true},
    };
    for (const Case &c : cases) {
        Fixture f([](int r, int col) { return Fixture::ground(r, col); },
                  [](int r, int col) { return Fixture::inSquare(r, col) ? 200.0 : Fixture::ground(r, col); });
        for (int col = 8; col < 16; ++col)
            for (int r = 6; r < 14; ++r) f.counter[r + kRows * col] = c.age(col);
        GhostSettings s;
        s.maxAgeSpread = c.maxAgeSpread;
        EXPECT_EQ(f.run(s).ghostPixels(), c.ghost ? 64 : 0) << c.what;
    }
}

// A restart makes the foreground mean the Gaussian's: only the pixels whose
// foreground mean is within `settled` of the frame restart, though the
// whole ghost leaves the mask at once.
TEST(GhostRecovery, OnlyPixelsWhoseForegroundMeanHasSettledRestart) {
    Fixture f([](int r, int c) { return Fixture::ground(r, c); },
              [](int r, int c) { return Fixture::inSquare(r, c) ? 200.0 : Fixture::ground(r, c); });
    const int32_t near = 6 + kRows * 8, far = 7 + kRows * 12; // (6, 8) and (7, 12): both in the ghost
    for (int k = 0; k < 3; ++k) {
        f.fore[3 * near + k] += 11; // sqrt(3) x 11 = 19.05 from the frame
        f.fore[3 * far + k] += 12;  // 20.8
    }
    GhostSettings s;
    const Fixture::Outcome out = f.run(s);
    EXPECT_EQ(out.ghostPixels(), 64);
    EXPECT_EQ(out.restarts.size(), 63u);
    EXPECT_NE(std::find(out.restarts.begin(), out.restarts.end(), near), out.restarts.end());
    EXPECT_EQ(std::find(out.restarts.begin(), out.restarts.end(), far), out.restarts.end());
    for (int32_t p : out.restarts) EXPECT_TRUE(Fixture::inSquare(p % kRows, p / kRows)) << p;
    s.settled = 5;
    EXPECT_EQ(f.run(s).restarts.size(), 62u);
}

// The map says which pixels may be foreground and only those are sampled; a
// mask with foreground the samples do not hold is a fault of the caller.
TEST(GhostRecovery, AForegroundPixelWithoutASampleIsRefused) {
    Fixture f([](int r, int c) { return Fixture::ground(r, c); },
              [](int r, int c) { return Fixture::inSquare(r, c) ? 200.0 : Fixture::ground(r, c); });
    f.mask[0] = 255;
    f.mask[1] = 255;
    GhostSettings any;
    any.minArea = 1;
    EXPECT_THROW(f.run(any), std::logic_error);
    // The two pixels sampled in an earlier frame is no sample of this one.
    MaskSettings m;
    m.ghosts = any;
    m.shadow.enabled = false;
    RegionSteps steps;
    f.map[0] = f.map[kRows] = 0.0; // (0, 0) and (0, 1), column-major
    std::vector<ModelSamples> parts = f.samples();
    std::vector<uint8_t> earlier = f.mask;
    steps.label(m, {f.planes.data(), nullptr, &parts}, earlier.data(), kRows, kCols);
    steps.judge(0, steps.regions());
    f.map[0] = f.map[kRows] = 1.0;
    parts = f.samples();
    std::vector<uint8_t> now = f.mask;
    steps.label(m, {f.planes.data(), nullptr, &parts}, now.data(), kRows, kCols);
    EXPECT_THROW(steps.judge(0, steps.regions()), std::logic_error);
}

} // namespace
