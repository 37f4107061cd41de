/*
 * Estimates a clip's noise and background contrast from a sparse, centred grid of pixels, and
 * turns contrast into a weight. Both estimators take their spacing from gridStep and read each
 * frame as three consecutive planes stored column by column. Their medians come from nth_element,
 * which reorders only local scratch buffers, so the frames stay untouched. contrastShare works on
 * plain numbers and reads no pixels.
 */
#include "mask/ClipNoise.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace backdrop::runner {

namespace {

// The grid of clipNoise and clipContrast: about 4096 pixels, `step` apart.
int gridStep(std::size_t pixels) {
    // A 1080 x 1920 frame gives sqrt(506.25) = 22.5, so step 22 and 49 x 87 = 4263 pixels. The
    // floor of 1 keeps small frames from a step of 0, which would never advance the loops.
    return std::max(1, static_cast<int>(std::floor(std::sqrt(static_cast<double>(pixels) / 4096.0))));
}

} // namespace

std::array<double, 3> clipNoise(const std::vector<const uint8_t *> &frames, int rows, int cols) {
    std::array<double, 3> out{0.0, 0.0, 0.0};
    if (frames.size() < 2) return out;
    const std::size_t N = static_cast<std::size_t>(rows) * cols;
    const int step = gridStep(N);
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
        // Subtracting two independent readings doubles the variance, hence the 2: a median of
        // 9.098 gives 10.
        out[k] = *mid / (2.0 * 0.4549);
    }
    return out;
}

double clipContrast(const std::vector<const uint8_t *> &frames, int rows, int cols) {
    if (frames.empty() || cols < 3) return 0.0;
    const std::size_t N = static_cast<std::size_t>(rows) * cols;
    const int step = gridStep(N);
    std::vector<uint8_t> values(frames.size());
    auto median = [&](std::size_t at) {
        for (std::size_t t = 0; t < frames.size(); ++t) values[t] = frames[t][at];
        const auto mid = values.begin() + values.size() / 2;
        // For an even count this picks the upper middle value, index 2 of 4, without averaging.
        std::nth_element(values.begin(), mid, values.end());
        return static_cast<double>(*mid);
    };
    double sum = 0.0;
    std::size_t pairs = 0;
    for (int k = 0; k < 3; ++k)
        for (int c = step / 2; c + 2 < cols; c += step)
            for (int r = step / 2; r < rows; r += step) {
                const std::size_t p = k * N + static_cast<std::size_t>(r) + static_cast<std::size_t>(rows) * c;
                // Two columns to the right is 2 * rows further on in a column-major plane.
                sum += std::fabs(median(p + 2 * static_cast<std::size_t>(rows)) - median(p));
                ++pairs;
            }
    return sum / static_cast<double>(pairs);
}

double contrastShare(double contrast, double full) {
    // The negated test also sends a NaN `full` to 1.
    if (!(full > 0.0) || contrast >= full) return 1.0;
    // Contrast 2 against full 8 gives 0.25, hence a share of 0.0625.
    const double ratio = contrast / full;
    return ratio * ratio;
}

} // namespace backdrop::runner
