/*
 * Decides which foreground regions are really background, using samples of the model taken at
 * selected pixels. ModelSamples::add gathers the samples tile by tile, SampleIndex::build maps
 * pixels to them, and isGhost and settledPixels then read them through at(). Planes and samples
 * are indexed column-major while the mask is row-major, so each pixel needs the index that suits
 * its array. The index points into the parts it was built from, so these must outlive it and stay
 * unchanged until the next build.
 */
#include "mask/GhostRecovery.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace backdrop::runner {

void ModelSamples::add(const double *mu, const double *muFore, const double *counter, const double *map, int rows,
                       int c0, int cols, double below) {
    const std::size_t n = static_cast<std::size_t>(rows) * cols, first = static_cast<std::size_t>(rows) * c0;
    // An empty range takes c0 as it is; a minimum with the cleared 0 would stretch a first tile at
    // column 64 back to column 0.
    this->c0 = this->c1 > this->c0 ? std::min(this->c0, c0) : c0;
    this->c1 = std::max(this->c1, c0 + cols);
    for (std::size_t p = 0; p < n; ++p) {
        if (map[p] >= below) continue;
        // The inputs are indexed within the tile, the stored pixel within the whole frame, hence
        // the shift by `first`.
        pixels.push_back(static_cast<int32_t>(first + p));
        values.insert(values.end(), {mu[3 * p], mu[3 * p + 1], mu[3 * p + 2], muFore[3 * p], muFore[3 * p + 1],
                                     muFore[3 * p + 2], counter[p]});
    }
}

void SampleIndex::build(const std::vector<ModelSamples> &parts, int rows, int cols) {
    parts_ = &parts;
    rows_ = rows;
    // Column owners are reset on each build, whereas slot_ below keeps entries of earlier frames
    // that at() has to see through.
    partOf_.assign(static_cast<std::size_t>(cols), -1);
    slot_.resize(static_cast<std::size_t>(rows) * cols);
    for (std::size_t t = 0; t < parts.size(); ++t) {
        const ModelSamples &part = parts[t];
        for (int c = std::max(0, part.c0); c < std::min(cols, part.c1); ++c) partOf_[c] = static_cast<int32_t>(t);
        for (std::size_t k = 0; k < part.pixels.size(); ++k) slot_[part.pixels[k]] = static_cast<int32_t>(k);
    }
}

const double *SampleIndex::at(int32_t p) const {
    // With 1080 rows, pixel 2165 lies in column 2, row 5.
    const int32_t t = partOf_[p / rows_];
    if (t >= 0) {
        const ModelSamples &part = (*parts_)[t];
        const std::size_t k = static_cast<std::size_t>(slot_[p]);
        // A leftover slot may be out of range or name another pixel's sample; only a match with
        // the stored pixel proves it current.
        if (k < part.pixels.size() && part.pixels[k] == p) return part.values.data() + ModelSamples::kValues * k;
    }
    throw std::logic_error("ghost test: no model sample of a foreground pixel");
}

namespace {

// Whether the ages of a region's pixels older than minAge spread as those of
// a region that moves: their quartiles apart by more than maxAgeSpread of the
// upper one. Reorders `ages`.
bool movesOver(double *ages, std::size_t n, const GhostSettings &s) {
    // Old ages move to the front, so the quartiles below cover [ages, old) and ignore young
    // pixels.
    double *old = std::partition(ages, ages + n, [&](double a) { return a >= s.minAge; });
    const std::size_t m = static_cast<std::size_t>(old - ages);
    if (m < 4) return false;
    std::nth_element(ages, ages + m / 4, old);
    const double q1 = ages[m / 4];
    // q1 is copied before this second selection, which may move elements again. Quartiles of 40
    // and 100 differ by 60, which counts as moving at a maxAgeSpread of 0.5 but not at 0.6.
    std::nth_element(ages, ages + 3 * m / 4, old);
    const double q3 = ages[3 * m / 4];
    return q3 - q1 > s.maxAgeSpread * q3;
}

} // namespace

// Runs through the region once to collect ages and outline steps, then rejects on too short an
// outline, too low an age or too wide an age spread before comparing the steps. `ages` comes back
// reordered.
bool isGhost(const Region &region, const uint8_t *planes, const SampleIndex &model, const uint8_t *mask, int rows,
             int cols, const GhostSettings &s, double *ages) {
    // Clamping comes before the cast, since a negative minArea would become a huge unsigned number
    // and reject every region.
    if (region.area < static_cast<std::size_t>(std::max(0, s.minArea))) return false;
    const std::size_t N = static_cast<std::size_t>(rows) * cols, R = static_cast<std::size_t>(rows);
    // Across the region's outline: the frame's step from each outline pixel
    // to its background neighbours, and the model mean's step (inside) to
    // the same neighbours' frame colours; summed along the rows.
    double dFrame = 0, dModel = 0;
    long pairs = 0;
    std::size_t n = 0;
    for (const PixelRun *run = region.begin; run != region.end; ++run) {
        const int r = run->row;
        for (int c = run->c0; c < run->c1; ++c) {
            const std::size_t p = r + R * c;
            const double *m = model.at(static_cast<int32_t>(p));
            ages[n++] = m[6];
            const int neighbours[4][2] = {{r, c + 1}, {r, c - 1}, {r + 1, c}, {r - 1, c}};
            for (const auto &[rr, cc] : neighbours) {
                // Neighbours outside the frame or in the foreground are skipped, so interior
                // pixels add an age but no pair. A pixel with two background neighbours counts
                // twice.
                if (rr < 0 || rr >= rows || cc < 0 || cc >= cols || mask[static_cast<std::size_t>(rr) * cols + cc])
                    continue;
                const std::size_t q = rr + R * cc;
                double a = 0, b = 0;
                for (int k = 0; k < 3; ++k) {
                    const double out = planes[k * N + q];
                    a += (planes[k * N + p] - out) * (planes[k * N + p] - out);
                    b += (m[k] - out) * (m[k] - out);
                }
                dFrame += std::sqrt(a);
                dModel += std::sqrt(b);
                ++pairs;
            }
        }
    }
    if (pairs < s.minArea / 2) return false; // too little ground around it to tell
    std::nth_element(ages, ages + n / 2, ages + n);
    // Written as a negation so that a NaN median is rejected too.
    if (!(ages[n / 2] >= s.minAge)) return false;
    if (s.maxYoung < 1.0) {
        const auto young = std::count_if(ages, ages + n, [&](double a) { return a < s.minAge; });
        // With 200 pixels and maxYoung 0.1, 20 young ones pass and 21 reject the region.
        if (young > s.maxYoung * static_cast<double>(n)) return false;
    }
    if (s.maxAgeSpread < 1.0 && movesOver(ages, n, s)) return false;
    // Mean steps of 6 in the frame and 40 in the model pass a ratio of 0.5, as 6 < 20, provided
    // minContrast is at most 40.
    dFrame /= pairs;
    dModel /= pairs;
    // A ghost: the frame there looks like the ground around it, the model does not.
    return dModel >= s.minContrast && dFrame < s.ratio * dModel;
}

std::size_t settledPixels(const Region &region, const uint8_t *planes, const SampleIndex &model, int rows, int cols,
                          double tolerance, int32_t *out) {
    const std::size_t N = static_cast<std::size_t>(rows) * cols, R = static_cast<std::size_t>(rows);
    std::size_t n = 0;
    for (const PixelRun *run = region.begin; run != region.end; ++run)
        for (int c = run->c0; c < run->c1; ++c) {
            const std::size_t p = run->row + R * c;
            // Skips the three Mu values to reach MuFore.
            const double *f = model.at(static_cast<int32_t>(p)) + 3;
            double d = 0;
            for (int k = 0; k < 3; ++k) {
                const double e = planes[k * N + p] - f[k];
                d += e * e;
            }
            // Comparing squares saves the root: at tolerance 10, channel differences of 6, 6 and 5
            // give 97 <= 100 and the pixel is kept. `out` needs room for the whole region, since
            // every pixel may qualify.
            if (d <= tolerance * tolerance) out[n++] = static_cast<int32_t>(p);
        }
    return n;
}

} // namespace backdrop::runner
