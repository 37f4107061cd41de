#include "base/FrameConversion.h"

namespace backdrop::runner {

void bgrToPlanes(const uint8_t *bgr, int rows, int cols, std::size_t rowStride, uint8_t *planes) {
    const std::size_t N = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    uint8_t *red = planes, *green = planes + N, *blue = planes + 2 * N;
    for (int r = 0; r < rows; ++r) {
        const uint8_t *src = bgr + static_cast<std::size_t>(r) * rowStride;
        std::size_t p = static_cast<std::size_t>(r);
        for (int c = 0; c < cols; ++c, src += 3, p += static_cast<std::size_t>(rows)) {
            blue[p] = src[0];
            green[p] = src[1];
            red[p] = src[2];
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
