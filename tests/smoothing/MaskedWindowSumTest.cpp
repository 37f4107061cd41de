// Masked window sums: which neighbour each window entry reaches at the
// borders, the orientation of the weight window, and the summation order.
#include "MaskedWindowSum.h"
#include "WindowTables.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

struct Image {
    int32_t rows, cols, K;
    std::vector<int32_t> offsets;

    Image(int32_t r, int32_t c, int32_t k) : rows(r), cols(c), K(k), offsets(static_cast<size_t>(k * k)) {
        std::vector<double> dr(offsets.size()), dc(offsets.size());
        WindowOffsets(offsets.data(), dr.data(), dc.data(), rows, K);
    }
    int32_t pixels() const { return rows * cols; }

    std::vector<double> sums(const std::vector<double> &values, const std::vector<double> &weights) const {
        std::vector<double> s(static_cast<size_t>(pixels()), 0.0);
        MaskedWindowSum(values.data(), weights.data(), s.data(), offsets.data(), rows, cols, K);
        return s;
    }

    // The pixel that window entry j reaches from pixel i, or -1 when the
    // entry is left out: only weight j is set, and pixel m holds m + 1.
    int32_t reached(int32_t i, int32_t j) const {
        std::vector<double> values(static_cast<size_t>(pixels()));
        for (size_t m = 0; m < values.size(); ++m) values[m] = double(m + 1);
        std::vector<double> weights(offsets.size(), 0.0);
        weights[static_cast<size_t>(j)] = 1.0;
        return static_cast<int32_t>(sums(values, weights)[static_cast<size_t>(i)]) - 1;
    }

    std::vector<int32_t> reachedByAll(int32_t i) const {
        std::vector<int32_t> r;
        for (int32_t j = 0; j < K * K; ++j) r.push_back(reached(i, j));
        return r;
    }
};

int32_t at(const Image &im, int32_t r, int32_t c) { return r + c * im.rows; }

} // namespace

TEST(MaskedWindowSum, FirstPixelTakesTheLastPixelOfItsColumnAndSkipsTheRest) {
    const Image im(10, 3, 3);
    EXPECT_EQ(im.reachedByAll(0), (std::vector<int32_t>{-1, -1, 9, -1, 0, 10, -1, 1, 11}));
    EXPECT_EQ(im.reached(0, 2), at(im, 9, 0)) << "(-1, +1) from (0, 0) is the bottom of column 0";
}

TEST(MaskedWindowSum, RowOverrunsReachTheAdjacentColumn) {
    const Image im(10, 3, 3);
    EXPECT_EQ(im.reached(at(im, 0, 1), 1), at(im, 9, 0)) << "(-1, 0) from the top of column 1";
    EXPECT_EQ(im.reached(at(im, 9, 1), 7), at(im, 0, 2)) << "(+1, 0) from the bottom of column 1";
    EXPECT_EQ(im.reached(at(im, 9, 0), 6), at(im, 0, 0)) << "(+1, -1) from the bottom of column 0";
    EXPECT_EQ(im.reached(at(im, 0, 2), 2), at(im, 9, 2)) << "(-1, +1) from the top of the last column";
    EXPECT_EQ(im.reached(at(im, 4, 0), 3), -1) << "left of the first column";
    EXPECT_EQ(im.reached(at(im, 4, 2), 5), -1) << "right of the last column";
    EXPECT_EQ(im.reached(at(im, 9, 2), 7), -1) << "past the last pixel";
}

TEST(MaskedWindowSum, SingleColumnIsCutAtTopAndBottomButWrapsDiagonally) {
    const Image im(5, 1, 3);
    EXPECT_EQ(im.reachedByAll(0), (std::vector<int32_t>{-1, -1, 4, -1, 0, -1, -1, 1, -1}));
    EXPECT_EQ(im.reachedByAll(4), (std::vector<int32_t>{-1, 3, -1, -1, 4, -1, 0, -1, -1}));
}

TEST(MaskedWindowSum, WindowLargerThanTheImageCountsOnlyInRangeEntries) {
    // A 3 x 2 image and a 5 x 5 window: entry (dr, dc) from pixel i lands on
    // i + dr + 3 dc, and several entries land on the same pixel. Pixel m
    // holds m + 1; the sums below add m + 1 over every (dr, dc) in
    // [-2, 2]^2 with 0 <= i + dr + 3 dc <= 5.
    const Image im(3, 2, 5);
    const std::vector<double> values = {1, 2, 3, 4, 5, 6}, weights(25, 1.0);
    EXPECT_EQ(im.sums(values, weights), (std::vector<double>{37, 35, 33, 37, 35, 33}));
    // One pixel and a 4 x 4 window: with one row, offset dr + dc is 0 for
    // entries j = 2, 5, 8 (dr + dc = 0), which all take the pixel itself.
    const Image single(1, 1, 4);
    std::vector<double> w(16);
    for (size_t j = 0; j < w.size(); ++j) w[j] = double(1 << j);
    EXPECT_EQ(single.sums({3.0}, w), (std::vector<double>{3.0 * (4 + 32 + 256)}));
}

TEST(MaskedWindowSum, WindowRowsRunAlongTheColumnDisplacement) {
    // Element 6 of a 3 x 3 window is window row 0, column 2; it weighs the
    // neighbour one row down and one column left.
    const Image im(10, 3, 3);
    const int32_t centre = at(im, 4, 1);
    std::vector<double> values(30);
    for (size_t m = 0; m < values.size(); ++m) values[m] = double(m + 1);
    std::vector<double> window(9, 0.0);
    window[0 + 2 * 3] = 1.0;
    EXPECT_EQ(im.sums(values, window)[static_cast<size_t>(centre)], double(at(im, 5, 0) + 1));
    window.assign(9, 0.0);
    window[2 + 0 * 3] = 1.0; // window row 2, column 0: one row up, one column right
    EXPECT_EQ(im.sums(values, window)[static_cast<size_t>(centre)], double(at(im, 3, 2) + 1));
}

TEST(MaskedWindowSum, AddsEachProductToTheRunningSumInEntryOrder) {
    // In a single row, entries 3, 4, 5 (row displacement 0) from pixel 1
    // reach pixels 0, 1, 2 in that order; the other weights are zero.
    const Image im(1, 3, 3);
    std::vector<double> weights(9, 0.0);
    weights[3] = weights[4] = weights[5] = 1.0;
    const std::vector<double> values = {1e16, 1.0, -1e16};
    EXPECT_EQ(im.sums(values, weights)[1], 0.0) << "(1e16 + 1) - 1e16 in double precision, not 1";
    // The products are added to what the caller put in the sums.
    std::vector<double> sums = {0.0, 0.25, 0.0};
    MaskedWindowSum(values.data(), weights.data(), sums.data(), im.offsets.data(), 1, 3, 3);
    EXPECT_EQ(sums[1], ((0.25 + 1e16) + 1.0) + -1e16);
}

TEST(MaskedWindowSum, RandomImagesMatchAPlainSumBitForBit) {
    // Every pixel's sum formed one pixel at a time from the 2-D window:
    // entry (p, q) uses window row q, column p and the pixel at linear index
    // i + (p - b) + (q - b) rows, when that index lies in the image.
    struct Case {
        int32_t rows, cols, K;
    };
    const Case cases[] = {{7, 5, 3}, {9, 6, 4}, {5, 3, 7}, {1, 11, 3}, {13, 1, 5}};
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (const Case &c : cases) {
        const Image im(c.rows, c.cols, c.K);
        const int32_t N = im.pixels(), b = (c.K - 1) / 2;
        std::vector<double> values(static_cast<size_t>(N)), weights(im.offsets.size());
        for (double &v : values) v = dist(rng);
        for (double &w : weights) w = dist(rng);
        std::vector<double> expected(values.size(), 0.0);
        for (int32_t i = 0; i < N; ++i)
            for (int32_t p = 0; p < c.K; ++p)
                for (int32_t q = 0; q < c.K; ++q) {
                    const int64_t m = i + (p - b) + int64_t(q - b) * c.rows;
                    if (m >= 0 && m < N) expected[i] += weights[q + c.K * p] * values[m];
                }
        EXPECT_TRUE(backdrop::test::sameBits(im.sums(values, weights), expected))
            << c.rows << " x " << c.cols << ", K " << c.K;
    }
}

TEST(MaskedWindowSum, NothingToSumLeavesTheSumsAsTheyWere) {
    struct Case {
        int32_t rows, cols, K;
    };
    const Case cases[] = {{0, 4, 3}, {4, 0, 3}, {-2, 3, 3}, {3, 3, 0}};
    for (const Case &c : cases) {
        std::vector<int32_t> offsets(9, 0);
        const std::vector<double> values(9, 1.0), weights(9, 1.0);
        std::vector<double> sums(9, 7.0);
        MaskedWindowSum(values.data(), weights.data(), sums.data(), offsets.data(), c.rows, c.cols, c.K);
        EXPECT_EQ(sums, std::vector<double>(9, 7.0)) << c.rows << " x " << c.cols << ", K " << c.K;
    }
}
