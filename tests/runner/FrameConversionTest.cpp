// Frames between OpenCV's interleaved BGR rows and the plug-ins' column-major planes.
#include "base/FrameConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace backdrop;
using namespace backdrop::runner;

namespace {

TEST(FrameConversion, InterleavedBgrRowsBecomeColumnMajorRgbPlanes) {
    // 2 rows x 3 columns, rows 12 bytes apart (3 bytes of padding).
    // Pixel (r, c) has blue 10r + c, green 100 + 10r + c, red 200 + 10r + c.
    std::vector<uint8_t> bgr(24, 0xEE);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            uint8_t *px = &bgr[12 * r + 3 * c];
            px[0] = 10 * r + c;
            px[1] = 100 + 10 * r + c;
            px[2] = 200 + 10 * r + c;
        }
    std::vector<uint8_t> planes(18);
    bgrToPlanes(bgr.data(), 2, 3, 12, planes.data());
    const std::vector<uint8_t> expected = {200, 210, 201, 211, 202, 212,  // red, p = r + 2c
                                           100, 110, 101, 111, 102, 112,  // green
                                           0, 10, 1, 11, 2, 12};          // blue
    EXPECT_EQ(planes, expected);

    std::vector<uint8_t> back(24, 0xEE);
    planesToBgr(planes.data(), 2, 3, back.data(), 12);
    EXPECT_EQ(back, bgr);
}

TEST(FrameConversion, FramesTallerThanABandOfRowsKeepEveryPixel) {
    // 37 rows (a band of 32 and a part band) x 5 columns, rows 17 bytes
    // apart; pixel (r, c) has blue r, green 100 + c, red r + 40 c.
    const int rows = 37, cols = 5;
    const std::size_t stride = 17, N = rows * cols;
    std::vector<uint8_t> bgr(stride * rows, 0xEE);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            bgr[stride * r + 3 * c] = r;
            bgr[stride * r + 3 * c + 1] = 100 + c;
            bgr[stride * r + 3 * c + 2] = r + 40 * c;
        }
    std::vector<uint8_t> planes(3 * N, 0xEE);
    bgrToPlanes(bgr.data(), rows, cols, stride, planes.data());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const std::size_t p = r + rows * c;
            EXPECT_EQ(planes[p], r + 40 * c) << r << ", " << c;
            EXPECT_EQ(planes[N + p], 100 + c) << r << ", " << c;
            EXPECT_EQ(planes[2 * N + p], r) << r << ", " << c;
        }
}

TEST(FrameConversion, MapBecomesGreyImageRoundedAndClamped) {
    // 2 x 2 column-major: (0,0) 0, (1,0) 1, (0,1) 0.5, (1,1) NaN; plus out of range.
    const double map[] = {0.0, 1.0, 0.5, std::nan("")};
    std::vector<uint8_t> grey(4);
    mapToGrey(map, 2, 2, grey.data(), 2);
    EXPECT_EQ(grey, (std::vector<uint8_t>{0, 128, 255, 0}));
    const double outside[] = {-0.5, 7.0};
    mapToGrey(outside, 1, 2, grey.data(), 2);
    EXPECT_EQ(grey[0], 0);
    EXPECT_EQ(grey[1], 255);
}

} // namespace
