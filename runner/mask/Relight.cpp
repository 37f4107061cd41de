#include "mask/Relight.h"

#include <algorithm>
#include <cstddef>

namespace backdrop::runner {

void columnLight(const uint8_t *planes, const double *mu, const double *map, int rows, int cols, int c0, int c1,
                 double confident, double *sums) {
    const std::size_t N = static_cast<std::size_t>(rows) * cols, R = static_cast<std::size_t>(rows);
    for (int c = c0; c < c1; ++c) {
        double *s = sums + kColumnLightValues * static_cast<std::size_t>(c);
        std::fill(s, s + kColumnLightValues, 0.0);
        for (int r = 0; r < rows; ++r) {
            const std::size_t p = r + R * c, q = p - R * c0;
            if (!(map[p] >= confident)) continue;
            for (int k = 0; k < 3; ++k) {
                s[k] += planes[k * N + p];
                s[3 + k] += mu[3 * q + k];
            }
            s[6] += 1.0;
        }
    }
}

Illumination lightOf(const double *sums, int cols) {
    double num[3] = {0, 0, 0}, den[3] = {0, 0, 0}, count = 0;
    for (int c = 0; c < cols; ++c) {
        const double *s = sums + kColumnLightValues * static_cast<std::size_t>(c);
        for (int k = 0; k < 3; ++k) {
            num[k] += s[k];
            den[k] += s[3 + k];
        }
        count += s[6];
    }
    Illumination g;
    g.samples = static_cast<long>(count);
    for (int k = 0; k < 3; ++k)
        if (den[k] > 0) g.gain[k] = num[k] / den[k];
    return g;
}

} // namespace backdrop::runner
