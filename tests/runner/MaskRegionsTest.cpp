// The regions of a mask from its runs: hand-drawn masks whose regions are
// plain to see, and random masks against OpenCV's labelling of the same pixels.
#include "mask/MaskRegions.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <map>
#include <random>
#include <string>
#include <vector>

using namespace backdrop::runner;

namespace {

// Rows of a mask drawn with '#' (foreground), 's' (marked: 254) and '.'.
std::vector<uint8_t> drawn(const std::vector<std::string> &rows) {
    std::vector<uint8_t> mask;
    for (const std::string &row : rows)
        for (char ch : row) mask.push_back(ch == '#' ? 255 : ch == 's' ? 254 : 0);
    return mask;
}

// Each pixel's region (-1 for none), from the runs.
std::vector<int> regionOfEachPixel(const MaskRegions &regions, int rows, int cols) {
    // A pixel that no run covers keeps -1, so background needs no pass of its own.
    std::vector<int> of(static_cast<std::size_t>(rows) * cols, -1);
    for (int i = 0; i < regions.count(); ++i) {
        const Region g = regions.region(i);
        std::size_t area = 0;
        for (const PixelRun *run = g.begin; run != g.end; ++run) {
            // The first run has no predecessor, so run[-1] is read only from the second on. Within
            // a row the comparison is strict because c1 is one past the last column: runs 0-1 and
            // 2-3 leave column 1 free and pass, while 0-1 and 1-2 touch, should have been one run,
            // and fail.
            if (run != g.begin) EXPECT_TRUE(run[-1].row < run->row || (run[-1].row == run->row && run[-1].c1 < run->c0))
                << "runs of a region follow the rows";
            for (int c = run->c0; c < run->c1; ++c) of[static_cast<std::size_t>(run->row) * cols + c] = i;
            area += static_cast<std::size_t>(run->c1 - run->c0);
        }
        EXPECT_EQ(area, g.area);
        // The offsets are running sums of the areas. The last region reads offset(count()), so
        // there must be one more offset than regions.
        EXPECT_EQ(regions.offset(i + 1) - regions.offset(i), g.area);
    }
    return of;
}

TEST(MaskRegions, DrawnMasks) {
    struct Case {
        const char *what;
        std::vector<std::string> rows;
        std::vector<int> expected; // per pixel, the region in order of first pixel; -1 background
    } cases[] = {
        {"corners touch: one region", {"#..", ".#.", "..#"}, {0, -1, -1, -1, 0, -1, -1, -1, 0}},
        {"a column between: two", {"#.#", "#.#"}, {0, -1, 1, 0, -1, 1}},
        {"a U joins at its foot, numbered by its first pixel", {"#.#", "#.#", "###"}, {0, -1, 0, 0, -1, 0, 0, 0, 0}},
        {"a run joins runs of the row above at both ends", {"#...#", ".###."}, {0, -1, -1, -1, 0, -1, 0, 0, 0, -1}},
        {"numbered by the first pixel, not the leftmost", {"..#", "#..", "#.."}, {-1, -1, 0, 1, -1, -1, 1, -1, -1}},
        {"three columns joined by the row below", {"#.#.#", "#####"}, {0, -1, 0, -1, 0, 0, 0, 0, 0, 0}},
        {"nothing", {"...", "..."}, {-1, -1, -1, -1, -1, -1}},
    };
    for (const Case &c : cases) {
        const int rows = static_cast<int>(c.rows.size()), cols = static_cast<int>(c.rows[0].size());
        const std::vector<uint8_t> mask = drawn(c.rows);
        MaskRegions all, marked;
        // No drawing here has an 's', so the second result must come out empty however the
        // foreground is shaped.
        labelRegions(mask.data(), rows, cols, 254, all, marked);
        EXPECT_EQ(regionOfEachPixel(all, rows, cols), c.expected) << c.what;
        EXPECT_EQ(marked.count(), 0) << c.what;
    }
}

// Marked pixels are labelled twice: as foreground together with their 255 neighbours, and again
// among themselves. The 's' at row 2, column 0 touches only '#' pixels, so it belongs to region 0
// of the foreground but is region 2 of the marked ones.
TEST(MaskRegions, MarkedPixelsMakeRegionsOfTheirOwnInsideTheForeground) {
    const std::vector<uint8_t> mask = drawn({"#ss#.s", "##s#.s", "s##..."});
    MaskRegions all, marked;
    labelRegions(mask.data(), 3, 6, 254, all, marked);
    EXPECT_EQ(regionOfEachPixel(all, 3, 6), (std::vector<int>{0, 0, 0, 0, -1, 1, 0, 0, 0, 0, -1, 1, 0, 0, 0, -1, -1, -1}));
    EXPECT_EQ(regionOfEachPixel(marked, 3, 6),
              (std::vector<int>{-1, 0, 0, -1, -1, 1, -1, -1, 0, -1, -1, 1, 2, -1, -1, -1, -1, -1}));
}

// The same partition as OpenCV's 8-connected labelling, on masks of every
// density, with the same buffers used again from one mask to the next.
TEST(MaskRegions, TheRegionsOfOpenCVsLabelling) {
    std::mt19937 random(7);
    // Declared outside the loop on purpose: a small mask after a large one shows whether
    // labelRegions clears what the last call left.
    MaskRegions all, marked;
    for (int trial = 0; trial < 40; ++trial) {
        const int rows = 1 + static_cast<int>(random() % 40), cols = 1 + static_cast<int>(random() % 50);
        // Steps through 0, 1/7, up to 1, so trial 0 is an empty mask and trial 7 a full one, and
        // the cycle runs five times.
        const double density = (trial % 8) / 7.0;
        std::vector<uint8_t> mask(static_cast<std::size_t>(rows) * cols);
        for (uint8_t &v : mask) {
            const double u = std::uniform_real_distribution<double>(0, 1)(random);
            // The lower half of the foreground draws is marked. At density 1 a draw of 0.3 gives
            // 254 and one of 0.7 gives 255.
            v = u < density ? (u < density / 2 ? 254 : 255) : 0;
        }
        labelRegions(mask.data(), rows, cols, 254, all, marked);
        // Value 0 stands for the whole foreground, any nonzero pixel; 254 selects the marked
        // pixels alone.
        for (const auto &[regions, value] : {std::pair<MaskRegions *, int>{&all, 0}, {&marked, 254}}) {
            const cv::Mat m(rows, cols, CV_8UC1, mask.data());
            const cv::Mat on = value ? m == value : m != 0;
            cv::Mat labels;
            // The count includes label 0, the background, hence n - 1 below. The two labellings
            // may number regions differently, so labels are matched through a map rather than
            // compared.
            const int n = cv::connectedComponents(on, labels, 8, CV_32S);
            ASSERT_EQ(regions->count(), n - 1) << "trial " << trial;
            const std::vector<int> ours = regionOfEachPixel(*regions, rows, cols);
            std::map<int, int> theirsOf; // our region -> OpenCV's label, one to one
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) {
                    const int a = ours[static_cast<std::size_t>(r) * cols + c], b = labels.at<int>(r, c);
                    ASSERT_EQ(a < 0, b == 0) << "trial " << trial << " at " << r << "," << c;
                    if (a < 0) continue;
                    // emplace leaves an existing entry alone, so the second value is the label met
                    // at this region's first pixel, and each later pixel must carry the same one.
                    const auto [it, fresh] = theirsOf.emplace(a, b);
                    ASSERT_EQ(it->second, b) << "trial " << trial << ": a region split at " << r << "," << c;
                }
            // With as many regions as labels, every labelled pixel covered and one label per
            // region, no two regions can share a label, so the partitions are equal.
            ASSERT_EQ(static_cast<int>(theirsOf.size()), n - 1);
        }
    }
}

} // namespace
