#include "base/FrameConversion.h"

#include <algorithm>

namespace backdrop::runner {

void bgrToPlanes(const uint8_t *bgr, int rows, int cols, std::size_t rowStride, uint8_t *planes) {
    const std::size_t N = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    uint8_t *red = planes, *green = planes + N, *blue = planes + 2 * N;
    // A band of rows at a time, column by column: each column's run of the
    // band lands in one line of each plane, where a whole row at a time
    // would touch a line of each plane for every pixel (twice as slow).
    const int band = 32;
    for (int r0 = 0; r0 < rows; r0 += band) {
        const int r1 = std::min(rows, r0 + band);
        for (int c = 0; c < cols; ++c) {
            const std::size_t column = static_cast<std::size_t>(rows) * static_cast<std::size_t>(c);
            const uint8_t *src = bgr + 3 * static_cast<std::size_t>(c);
            for (int r = r0; r < r1; ++r) {
                const uint8_t *px = src + static_cast<std::size_t>(r) * rowStride;
                blue[column + r] = px[0];
                green[column + r] = px[1];
                red[column + r] = px[2];
            }
        }
    }
}

void planesToBgr(const uint8_t *planes, int rows, int cols, uint8_t *bgr, std::size_t rowStride) {
    const std::size_t N = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    const uint8_t *red = planes, *green = planes + N, *blue = planes + 2 * N;
    for (int r = 0; r < rows; ++r) {
        uint8_t *dst = bgr + static_cast<std::size_t>(r) * rowStride;
        std::size_t p = static_cast<std::size_t>(r);
        for (int c = 0; c < cols; ++c, dst += 3, p += static_cast<std::size_t>(rows)) {
            dst[0] = blue[p];
            dst[1] = green[p];
            dst[2] = red[p];
        }
    }
}

void mapToGrey(const double *map, int rows, int cols, uint8_t *grey, std::size_t rowStride) {
    for (int r = 0; r < rows; ++r) {
        uint8_t *dst = grey + static_cast<std::size_t>(r) * rowStride;
        for (int c = 0; c < cols; ++c) {
            const double v = map[static_cast<std::size_t>(r) + static_cast<std::size_t>(rows) * c];
            // NaN fails both tests and lands on 0.
            dst[c] = v >= 1.0 ? 255 : v > 0.0 ? static_cast<uint8_t>(v * 255.0 + 0.5) : 0;
        }
    }
}

} // namespace backdrop::runner
