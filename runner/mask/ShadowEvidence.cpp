/*
 * Decides in one pass over a region's runs whether it is a shadow. The brightness ratio of frame
 * to model is summed over the whole region, the gradient products only over pixels whose four
 * neighbours are candidates too. An uneven ratio rejects the region first; then the two textures
 * must agree, unless the ground is too flat to show any.
 */
#include "mask/ShadowEvidence.h"

#include <algorithm>
#include <cmath>

namespace backdrop::runner {

bool isShadow(const Region &region, const uint8_t *planes, const double *meanBrightness, const uint8_t *mask,
              uint8_t candidate, int rows, int cols, const ShadowEvidence &e) {
    if (region.area < static_cast<std::size_t>(std::max(0, e.minArea))) return false;
    const std::size_t N = static_cast<std::size_t>(rows) * cols, R = static_cast<std::size_t>(rows);
    // Brightness as float, the frame's and the model mean's.
    auto frame = [&](int r, int c) {
        const std::size_t p = r + R * c;
        return static_cast<float>(planes[p] + planes[N + p] + planes[2 * N + p]);
    };
    auto mean = [&](int r, int c) { return static_cast<float>(meanBrightness[r + R * c]); };
    // The mask is indexed row by row, the planes and the mean column by column.
    auto isCandidate = [&](int r, int c) { return mask[static_cast<std::size_t>(r) * cols + c] == candidate; };
    double fm = 0, ff = 0, mm = 0, sumRatio = 0, sumSquares = 0;
    long inner = 0, all = 0;
    for (const PixelRun *run = region.begin; run != region.end; ++run) {
        const int r = run->row;
        for (int c = run->c0; c < run->c1; ++c) {
            const double m = mean(r, c);
            const double ratio = m > 0 ? frame(r, c) / m : 0.0;
            sumRatio += ratio;
            sumSquares += ratio * ratio;
            ++all;
            // Gradients only inside the region: its own outline is an edge
            // of the frame that the ground does not have.
            if (r == 0 || c == 0 || r + 1 == rows || c + 1 == cols || !isCandidate(r - 1, c) ||
                !isCandidate(r + 1, c) || !isCandidate(r, c - 1) || !isCandidate(r, c + 1))
                continue;
            const Gradient f = sobelEighth(frame, r, c), g = sobelEighth(mean, r, c);
            const double a = f.x, b = f.y, u = g.x, v = g.y;
            fm += a * u + b * v;
            ff += a * a + b * b;
            mm += u * u + v * v;
            ++inner;
        }
    }
    const double meanRatio = sumRatio / all;
    // Ratios 0.5 and 0.7 have mean 0.6 and mean square 0.37, so the spread is sqrt(0.37 - 0.36) =
    // 0.1. Rounding can take an even region just below zero, hence the clamp.
    const double spread = std::sqrt(std::max(0.0, sumSquares / all - meanRatio * meanRatio));
    if (!(spread <= e.maxRatioSpread)) return false;
    const bool flat = inner == 0 || mm < e.flatGround * inner;
    // The gradients' correlation against its limit, multiplied out so that a frame without texture
    // (ff = 0) compares 0 > 0 and fails instead of dividing by zero.
    return flat || fm > e.minTexture * std::sqrt(ff * mm);
}

} // namespace backdrop::runner
