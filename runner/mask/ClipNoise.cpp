#include "mask/ClipNoise.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace backdrop::runner {

std::array<double, 3> clipNoise(const std::vector<const uint8_t *> &frames, int rows, int cols) {
    std::array<double, 3> out{0.0, 0.0, 0.0};
    if (frames.size() < 2) return out;
    const std::size_t N = static_cast<std::size_t>(rows) * cols;
    const int step = std::max(1, static_cast<int>(std::floor(std::sqrt(static_cast<double>(N) / 4096.0))));
    std::vector<double> squares;
    for (int k = 0; k < 3; ++k) {
        squares.clear();
        for (std::size_t t = 1; t < frames.size(); ++t) {
            const uint8_t *a = frames[t - 1] + k * N, *b = frames[t] + k * N;
            for (int c = step / 2; c < cols; c += step)
                for (int r = step / 2; r < rows; r += step) {
                    const std::size_t p = static_cast<std::size_t>(r) + static_cast<std::size_t>(rows) * c;
                    const double d = static_cast<double>(b[p]) - a[p];
                    squares.push_back(d * d);
                }
        }
        const auto mid = squares.begin() + squares.size() / 2;
        std::nth_element(squares.begin(), mid, squares.end());
        out[k] = *mid / (2.0 * 0.4549);
    }
    return out;
}

} // namespace backdrop::runner
