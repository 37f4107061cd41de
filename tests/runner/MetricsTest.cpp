// The seven change-detection metrics from hand-counted frames.
#include "output/Metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace backdrop;
using namespace backdrop::runner;

namespace {

TEST(Metrics, HandCountedFrame) {
    // truth: motion x3, static x2, shadow x2, outside-ROI label, unknown, static outside the ROI.
    const uint8_t truth[] = {255, 255, 255, 0, 0, 50, 50, 85, 170, 0};
    const uint8_t mask[] = {255, 0, 255, 255, 0, 255, 0, 255, 255, 255};
    const uint8_t roi[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
    Confusion k;
    addFrame(k, mask, truth, roi, 10);
    EXPECT_EQ(k.tp, 2u);
    EXPECT_EQ(k.fn, 1u);
    EXPECT_EQ(k.fp, 2u);
    EXPECT_EQ(k.tn, 2u);
    EXPECT_EQ(k.shadowErrors, 1u);
    const Metrics m = metricsOf(k);
    EXPECT_DOUBLE_EQ(m.recall, 2.0 / 3);
    EXPECT_DOUBLE_EQ(m.specificity, 0.5);
    EXPECT_DOUBLE_EQ(m.fpr, 0.5);
    EXPECT_DOUBLE_EQ(m.fnr, 1.0 / 3);
    EXPECT_DOUBLE_EQ(m.pwc, 300.0 / 7);
    EXPECT_DOUBLE_EQ(m.precision, 0.5);
    EXPECT_DOUBLE_EQ(m.fMeasure, 4.0 / 7);
    // Without a region of interest the last pixel is a false positive.
    Confusion all;
    addFrame(all, mask, truth, nullptr, 10);
    EXPECT_EQ(all.fp, 3u);
}

TEST(Metrics, UndefinedRatiosAreNotNumbers) {
    Confusion nothingFound; // no positives in truth or mask
    nothingFound.tn = 5;
    const Metrics m = metricsOf(nothingFound);
    EXPECT_TRUE(std::isnan(m.recall));
    EXPECT_TRUE(std::isnan(m.precision));
    EXPECT_TRUE(std::isnan(m.fMeasure));
    EXPECT_EQ(m.specificity, 1.0);
    EXPECT_EQ(m.pwc, 0.0);
}

TEST(Metrics, CategoriesAverageTheirVideosAndOverallAveragesCategories) {
    auto counts = [](uint64_t tp, uint64_t fp, uint64_t fn, uint64_t tn) {
        Confusion k;
        k.tp = tp; k.fp = fp; k.fn = fn; k.tn = tn;
        return k;
    };
    // A1: perfect (F 1); A2: half right (F 0.5); B1: recall 1, precision 0.25 (F 0.4).
    const std::vector<VideoResult> videos = {
        {"A", "a1", counts(1, 0, 0, 1)}, {"A", "a2", counts(1, 1, 1, 1)}, {"B", "b1", counts(1, 3, 0, 0)}};
    const DatasetSummary s = summarise(videos);
    ASSERT_EQ(s.categories.size(), 2u);
    EXPECT_DOUBLE_EQ(s.categories.at("A").fMeasure, 0.75);
    EXPECT_DOUBLE_EQ(s.categories.at("B").fMeasure, 0.4);
    EXPECT_DOUBLE_EQ(s.overall.fMeasure, 0.575); // not the video mean 0.6333
    EXPECT_DOUBLE_EQ(s.overall.recall, 0.875);
    EXPECT_DOUBLE_EQ(s.overall.specificity, 0.375); // A: (1 + 0.5) / 2, B: 0
    // A video without positives has no F-measure; the category mean skips it.
    const DatasetSummary t = summarise({{"A", "a1", counts(1, 0, 0, 1)}, {"A", "empty", counts(0, 0, 0, 4)}});
    EXPECT_DOUBLE_EQ(t.categories.at("A").fMeasure, 1.0);
    EXPECT_DOUBLE_EQ(t.categories.at("A").specificity, 1.0);
}

} // namespace
