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

} // namespace
