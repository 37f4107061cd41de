// The region steps of one frame: ghosts and shadow regions judged from one
// labelling, over any split of the regions, on any threads, with the buffers
// of earlier frames, give one mask and one list of restarts.
#include "mask/PixelSteps.h"
#include "mask/RegionSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

using namespace backdrop::runner;

namespace {

constexpr int kRows = 30, kCols = 40, N = kRows * kCols;

double ground(int r, int c) { return 120 + 25 * std::sin(0.9 * r) * std::cos(0.7 * c); }

struct Box {
    int r0, r1, c0, c1;
    bool has(int r, int c) const { return r >= r0 && r < r1 && c >= c0 && c < c1; }
};
// A ghost (the model holds an object that has left) whose lower half has a
// shadow's colour but no shadow's evidence; an object with its cast shadow
// beside it (one foreground region); a blotchy dark object with a shadow's
// colour. All on textured ground.
const Box kGhost{3, 11, 3, 11}, kGhostCandidates{7, 11, 3, 11}, kObject{15, 23, 5, 13}, kShadow{15, 23, 13, 21},
    kDark{15, 23, 28, 36};

struct Scene {
    std::vector<uint8_t> planes = std::vector<uint8_t>(3 * N), mask = std::vector<uint8_t>(N, 0);
    std::vector<double> mu = std::vector<double>(3 * N), fore = std::vector<double>(3 * N);
    std::vector<double> counter = std::vector<double>(N, 30), map = std::vector<double>(N, 1.0);
    std::vector<double> brightness = std::vector<double>(N);
    std::vector<ModelSamples> parts = std::vector<ModelSamples>(3);
    Scene() {
        for (int c = 0; c < kCols; ++c)
            for (int r = 0; r < kRows; ++r) {
                const int p = r + kRows * c;
                const double g = ground(r, c);
                double frame = g, model = g, mean = 3 * g;
                uint8_t m = 0;
                if (kGhost.has(r, c)) {
                    model = 200;
                    m = 255;
                    if (kGhostCandidates.has(r, c)) {
                        m = kShadowCandidate;
                        mean = 3 * g * ((r + c) % 2 ? 2.0 : 1.1);
                    }
                } else if (kObject.has(r, c)) {
                    frame = 200;
                    m = 255;
                } else if (kShadow.has(r, c)) {
                    frame = 0.6 * g;
                    m = kShadowCandidate;
                } else if (kDark.has(r, c)) {
                    frame = (r + c) % 3 ? 60.0 : 85.0;
                    m = kShadowCandidate;
                }
                for (int k = 0; k < 3; ++k) {
                    planes[k * N + p] = static_cast<uint8_t>(std::lround(frame));
                    mu[3 * p + k] = model;
                    fore[3 * p + k] = planes[k * N + p];
                }
                brightness[p] = mean;
                mask[r * kCols + c] = m;
                if (m) map[p] = 0.0;
            }
        // Three tiles of columns, as the engine samples them.
        const int starts[] = {0, 9, 26, kCols};
        for (int t = 0; t < 3; ++t) {
            const std::size_t at = static_cast<std::size_t>(kRows) * starts[t];
            parts[t].add(mu.data() + 3 * at, fore.data() + 3 * at, counter.data() + at, map.data() + at, kRows,
                         starts[t], starts[t + 1] - starts[t], 0.5);
        }
    }
};

struct Outcome {
    std::vector<uint8_t> mask;
    std::vector<int32_t> restarts;
    bool operator==(const Outcome &o) const { return mask == o.mask && restarts == o.restarts; }
};

// `judge` judges the regions of `steps` its own way.
template <class Judge> Outcome run(const Scene &s, RegionSteps &steps, Judge judge) {
    MaskSettings m;
    Outcome out{s.mask, {}};
    steps.label(m, {s.planes.data(), s.brightness.data(), &s.parts}, out.mask.data(), kRows, kCols);
    judge(steps);
    steps.finish(out.restarts);
    return out;
}

TEST(RegionSteps, GhostsAndShadowRegionsFromOneLabelling) {
    const Scene s;
    RegionSteps steps;
    const Outcome out = run(s, steps, [](RegionSteps &r) { r.judge(0, r.regions()); });
    // Three foreground regions (the ghost, the object with its shadow, the
    // dark object) and three regions of candidates (one in each).
    EXPECT_EQ(steps.regions(), 3 + 3);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
            const bool kept = kObject.has(r, c) || kDark.has(r, c);
            ASSERT_EQ(out.mask[r * kCols + c], kept ? 255 : 0) << r << "," << c;
        }
    // Every ghost pixel has settled (its foreground mean is the frame).
    ASSERT_EQ(out.restarts.size(), 64u);
    for (int32_t p : out.restarts) EXPECT_TRUE(kGhost.has(p % kRows, p / kRows)) << p;
}

TEST(RegionSteps, AnySplitOfTheRegionsOverAnyThreadsGivesTheSameMask) {
    const Scene s;
    RegionSteps fresh;
    const Outcome whole = run(s, fresh, [](RegionSteps &r) { r.judge(0, r.regions()); });
    RegionSteps reused; // its buffers from the runs before
    struct Way {
        const char *what;
        void (*judge)(RegionSteps &);
    } ways[] = {
        {"one region at a time, last first",
         [](RegionSteps &r) {
             for (int i = r.regions(); i-- > 0;) r.judge(i, i + 1);
         }},
        {"two halves, the second first",
         [](RegionSteps &r) {
             r.judge(r.regions() / 2, r.regions());
             r.judge(0, r.regions() / 2);
         }},
        {"a thread per region",
         [](RegionSteps &r) {
             std::vector<std::thread> threads;
             for (int i = 0; i < r.regions(); ++i) threads.emplace_back([&r, i] { r.judge(i, i + 1); });
             for (std::thread &t : threads) t.join();
         }},
        {"empty ranges too", [](RegionSteps &r) {
             r.judge(0, 0);
             r.judge(0, r.regions());
             r.judge(r.regions(), r.regions());
         }},
    };
    for (const Way &w : ways) EXPECT_TRUE(run(s, reused, w.judge) == whole) << w.what;
}

// Without the region test the candidates are all background; with the ghosts
// off nothing restarts and the ghost stays.
TEST(RegionSteps, StepsSwitchedOff) {
    const Scene s;
    struct Case {
        const char *what;
        bool ghosts, regions;
        const Box *gone[3];
    } cases[] = {
        {"no region test", true, false, {&kGhost, &kShadow, &kDark}},
        {"no ghosts", false, true, {&kShadow, nullptr, nullptr}},
    };
    for (const Case &c : cases) {
        MaskSettings m;
        m.ghosts.enabled = c.ghosts;
        m.shadow.regions = c.regions;
        Outcome out{s.mask, {}};
        RegionSteps steps;
        steps.label(m, {s.planes.data(), s.brightness.data(), &s.parts}, out.mask.data(), kRows, kCols);
        steps.judge(0, steps.regions());
        steps.finish(out.restarts);
        EXPECT_EQ(out.restarts.size(), c.ghosts ? 64u : 0u) << c.what;
        for (int r = 0; r < kRows; ++r)
            for (int col = 0; col < kCols; ++col) {
                const bool gone = std::any_of(std::begin(c.gone), std::end(c.gone),
                                              [&](const Box *b) { return b && b->has(r, col); });
                const bool fg = s.mask[r * kCols + col] != 0;
                ASSERT_EQ(out.mask[r * kCols + col], fg && !gone ? 255 : 0) << c.what << " at " << r << "," << col;
            }
    }
}

} // namespace
