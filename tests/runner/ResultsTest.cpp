// A dataset's scores from its videos' results: category means of the
// scored videos, the overall mean of the categories.
#include "output/Results.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace backdrop::runner;

namespace {

TEST(Results, CategoriesAverageTheirScoredVideosAndOverallAveragesCategories) {
    auto video = [](const char *category, const char *name, uint64_t tp, uint64_t fp, uint64_t fn, uint64_t tn) {
        VideoResult v;
        v.category = category;
        v.video = name;
        v.scored = true;
        v.counts.tp = tp; v.counts.fp = fp; v.counts.fn = fn; v.counts.tn = tn;
        return v;
    };
    // A1: perfect (F 1); A2: half right (F 0.5); B1: recall 1, precision 0.25 (F 0.4).
    // C1 has no ground truth: it is in no mean.
    VideoResult c1 = video("C", "c1", 0, 9, 0, 0);
    c1.scored = false;
    const std::vector<VideoResult> videos = {video("A", "a1", 1, 0, 0, 1), video("A", "a2", 1, 1, 1, 1),
                                             video("B", "b1", 1, 3, 0, 0), c1};
    const DatasetSummary s = summarise(videos);
    ASSERT_EQ(s.categories.size(), 2u);
    EXPECT_DOUBLE_EQ(s.categories.at("A").fMeasure, 0.75);
    EXPECT_DOUBLE_EQ(s.categories.at("B").fMeasure, 0.4);
    EXPECT_DOUBLE_EQ(s.overall.fMeasure, 0.575); // not the video mean 0.6333
    EXPECT_DOUBLE_EQ(s.overall.recall, 0.875);
    EXPECT_DOUBLE_EQ(s.overall.specificity, 0.375); // A: (1 + 0.5) / 2, B: 0
    // A video without positives has no F-measure; the category mean skips it.
    const DatasetSummary t = summarise({video("A", "a1", 1, 0, 0, 1), video("A", "empty", 0, 0, 0, 4)});
    EXPECT_DOUBLE_EQ(t.categories.at("A").fMeasure, 1.0);
    EXPECT_DOUBLE_EQ(t.categories.at("A").specificity, 1.0);
}

} // namespace
