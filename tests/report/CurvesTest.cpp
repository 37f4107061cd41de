// The report's curves: map bins exact at their edges, the histograms of a
// small frame counted by hand, the precision-recall curve and its area on
// hand-checkable pixels, and curves.json read back as written.
#include "output/report/Curves.h"
#include "output/report/JsonText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace backdrop::runner;
using namespace backdrop::runner::report;

namespace {

TEST(MapBins, ValuesFallBelowTheEdgeTheyAreBelow) {
    const double below = std::nextafter(0.5, 0.0), nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double value;
        int bin;
    } cases[] = {{0.0, 0},         {-0.25, 0},    {0.0005, 0},   {0.001, 1},    {below, 499},   {0.5, 500},
                 {0.999, 999},     {std::nextafter(1.0, 0.0), 999}, {1.0, 1000}, {1.5, 1000}, {nan, 1000}};
    for (const auto &c : cases) EXPECT_EQ(mapBin(c.value), c.bin) << c.value;
    EXPECT_EQ(binEdge(500), 0.5);
    EXPECT_EQ(binEdge(kMapBins), 1.0);
    // At each edge k: foreground (value < edge) exactly when the bin is below k,
    // for values on, next to and between the edges.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int k = 1; k <= kMapBins; ++k) {
        const double e = binEdge(k);
        for (double v : {e, std::nextafter(e, 0.0), std::nextafter(e, 2.0), uniform(random)})
            for (int j : {k - 1, k, k + 1})
                if (j >= 0 && j <= kMapBins) {
                    ASSERT_EQ(v < binEdge(j), mapBin(v) < j) << v << " edge " << j;
                }
    }
}

// A 2 x 3 frame. Ground truth (row-major) and map (column-major):
//   truth  255  0   50        map  0.1  0.6  0.2
//          170  255 85             0.9  0.3  0.05
// with the region of interest leaving out pixel (0, 2).
TEST(Curves, ScoredPixelsCountedByLabelAndRegion) {
    const uint8_t truth[] = {255, 0, 50, 170, 255, 85};
    const uint8_t roi[] = {1, 1, 0, 1, 1, 1};
    const uint8_t mask[] = {255, 0, 0, 255, 0, 0};
    const double map[] = {0.1, 0.9, 0.6, 0.3, 0.2, 0.05}; // column by column
    Curves c;
    c.addFrame(1, mask, 6);
    c.addScoredFrame(1, mask, map, truth, roi, 2, 3);
    EXPECT_EQ(c.foregroundFraction(), std::vector<double>{2.0 / 6});
    // Scored: (0,0) 255 at 0.1, (0,1) 0 at 0.6, (1,1) 255 at 0.3.
    std::vector<uint64_t> fg(kMapBins + 1, 0), bg(kMapBins + 1, 0);
    fg[100] = 1;
    fg[300] = 1;
    bg[600] = 1;
    EXPECT_EQ(c.foregroundHistogram(), fg);
    EXPECT_EQ(c.backgroundHistogram(), bg);
    // The mask's own counts as Metrics.h scores them: tp (0,0), fn (1,1), tn (0,1).
    const Confusion &k = c.scored().at(0).counts;
    EXPECT_EQ(k.tp, 1u);
    EXPECT_EQ(k.fn, 1u);
    EXPECT_EQ(k.tn, 1u);
    EXPECT_EQ(k.fp, 0u);
    const CurvePoint at = c.pointAt(0.5);
    EXPECT_EQ(at.threshold, 0.5);
    EXPECT_EQ(at.tp, 2u);
    EXPECT_EQ(at.fp, 0u);
    EXPECT_EQ(at.recall, 1.0);
    EXPECT_EQ(c.pointAt(0.2).recall, 0.5);
    EXPECT_EQ(c.pointAt(0.7).precision, 2.0 / 3);
}

TEST(Curves, AveragePrecisionSumsRecallStepsTimesPrecision) {
    // Foreground at 0.1 and 0.3, background at 0.2 and 0.9: thresholds
    // rising mark 0.1 (recall 1/2, precision 1), 0.2 (no recall gained),
    // 0.3 (recall 1, precision 2/3): area 1/2 + 1/2 * 2/3.
    const uint8_t truth[] = {255, 0, 255, 0};
    const uint8_t mask[] = {0, 0, 0, 0};
    const double map[] = {0.1, 0.2, 0.3, 0.9};
    Curves c;
    c.addScoredFrame(1, mask, map, truth, nullptr, 1, 4);
    const std::vector<CurvePoint> curve = c.precisionRecall();
    ASSERT_EQ(curve.size(), static_cast<std::size_t>(kMapBins + 1));
    EXPECT_TRUE(std::isnan(curve[0].precision)); // nothing is below 0
    EXPECT_EQ(curve[kMapBins].recall, 1.0);
    EXPECT_EQ(curve[kMapBins].precision, 0.5);
    EXPECT_NEAR(averagePrecision(curve), 0.5 + 0.5 * 2.0 / 3, 1e-15);
    EXPECT_TRUE(std::isnan(averagePrecision({})));
    Curves none; // no ground-truth foreground: no curve
    const uint8_t empty[] = {0, 0};
    none.addScoredFrame(1, mask, map, empty, nullptr, 1, 2);
    EXPECT_TRUE(none.precisionRecall().empty());
}

TEST(Curves, FrameFMeasure) {
    Confusion k;
    EXPECT_TRUE(std::isnan(frameFMeasure(k)));
    k.tp = 3;
    k.fp = 1;
    k.fn = 2;
    EXPECT_DOUBLE_EQ(frameFMeasure(k), 6.0 / 9);
}

TEST(Curves, JsonReadsBackWhatWasWritten) {
    const uint8_t truth[] = {255, 0, 255, 0};
    const uint8_t mask[] = {255, 0, 0, 0};
    const double map[] = {0.1, 0.2, 0.3, 0.9};
    Curves c;
    c.video = "a \"quoted\" caf\xe9.avi"; // the name's bytes, Latin-1 among them
    c.rows = 1;
    c.cols = 4;
    c.trainingFrames = 2;
    c.settings["--threshold"] = 0.5;
    c.warnings = {"caf\xe9.avi: frame 2 is grey"};
    for (int f = 1; f <= 3; ++f) c.addFrame(f, mask, 4);
    c.addScoredFrame(3, mask, map, truth, nullptr, 1, 4);
    const std::string text = c.toJson();
    EXPECT_NE(text.find("caf\\udce9.avi"), std::string::npos) << text;
    const Curves back = Curves::fromJson(JsonField(parseJsonText(text), "curves.json"));
    EXPECT_EQ(back.video, c.video);
    EXPECT_EQ(back.warnings, c.warnings);
    EXPECT_EQ(back.trainingFrames, 2);
    EXPECT_EQ(back.settings, c.settings);
    EXPECT_EQ(back.frames(), c.frames());
    EXPECT_EQ(back.foregroundFraction(), c.foregroundFraction());
    ASSERT_EQ(back.scored().size(), 1u);
    EXPECT_EQ(back.scored()[0].frame, 3);
    EXPECT_EQ(back.scored()[0].counts.tp, 1u);
    EXPECT_EQ(back.foregroundHistogram(), c.foregroundHistogram());
    EXPECT_EQ(back.backgroundHistogram(), c.backgroundHistogram());
}

} // namespace
