/*
 * Estimates per colour plane how much brighter or darker a frame is than a reference mean, and
 * divides that gain out. lightReference() picks a sparse grid of pixels, measureLight() averages
 * frame-to-mean ratios over it, and relightFrame() applies the gains if one is far enough from 1.
 * The reference also carries the scratch ratios, so two threads must not measure with the same
 * one.
 */
#include "mask/Relight.h"

#include <algorithm>
#include <cmath>

namespace backdrop::runner {

LightReference lightReference(const double *mu, int rows, int cols) {
    const double n = static_cast<double>(rows) * cols;
    // Aims at about 1024 samples whatever the frame size: 480 x 640 gives step 17 and a grid of 28
    // x 38 = 1064.
    const int step = std::max(1, static_cast<int>(std::floor(std::sqrt(n / 1024.0))));
    LightReference ref;
    for (int c = step / 2; c < cols; c += step)
        for (int r = step / 2; r < rows; r += step) {
            const std::size_t p = static_cast<std::size_t>(r) + static_cast<std::size_t>(rows) * c;
            ref.pixels.push_back(static_cast<int32_t>(p));
            ref.mean.insert(ref.mean.end(), {mu[3 * p], mu[3 * p + 1], mu[3 * p + 2]});
        }
    ref.ratios.reserve(ref.pixels.size());
    return ref;
}

Illumination measureLight(const uint8_t *planes, std::size_t pixels, LightReference &reference) {
    Illumination out;
    std::vector<double> &ratios = reference.ratios;
    long fewest = -1;
    for (int k = 0; k < 3; ++k) {
        ratios.clear();
        const uint8_t *plane = planes + k * pixels;
        for (std::size_t i = 0; i < reference.pixels.size(); ++i) {
            const double m = reference.mean[3 * i + k];
            // Over a dark mean a single grey level moves the ratio too much, already 1/12 at a
            // mean of 12.
            if (m >= 12.0) ratios.push_back(plane[reference.pixels[i]] / m);
        }
        const long n = static_cast<long>(ratios.size());
        fewest = fewest < 0 ? n : std::min(fewest, n);
        if (n < 16) continue;
        // The middle half: from the first quartile to the third.
        const auto lo = ratios.begin() + n / 4, hi = ratios.begin() + (3 * n) / 4;
        std::nth_element(ratios.begin(), lo, ratios.end());
        // The first call left the lowest quarter before lo, so only the rest needs partitioning.
        // With 16 ratios, ranks 4 to 11 are averaged, unsorted, and outliers at both ends drop
        // out.
        std::nth_element(lo, hi, ratios.end());
        double sum = 0.0;
        for (auto it = lo; it != hi; ++it) sum += *it;
        out.gain[k] = sum / static_cast<double>(hi - lo);
    }
    out.samples = fewest < 0 ? 0 : fewest;
    return out;
}

bool relightWanted(const Illumination &light, double least) {
    bool any = false;
    for (int k = 0; k < 3; ++k) any = any || (light.gain[k] > 0.0 && std::fabs(light.gain[k] - 1.0) >= least);
    return any;
}

void relightPixels(const uint8_t *planes, std::size_t pixels, const Illumination &light, std::size_t first,
                   std::size_t last, uint8_t *out) {
    for (int k = 0; k < 3; ++k) {
        const uint8_t *in = planes + k * pixels;
        uint8_t *to = out + k * pixels;
        const double g = light.gain[k];
        if (!(g > 0.0) || g == 1.0) {
            std::copy(in + first, in + last, to + first);
            continue;
        }
        // A byte has 256 values: each one's correction once, then a look-up a pixel.
        uint8_t corrected[256];
        // With g = 0.8, 100 becomes 125, while 230 would give 288 and is capped at 255.
        for (int v = 0; v < 256; ++v) corrected[v] = static_cast<uint8_t>(std::min(255.0, std::round(v / g)));
        for (std::size_t p = first; p < last; ++p) to[p] = corrected[in[p]];
    }
}

// On false `out` is left unwritten, so the caller has to go on with `planes`.
bool relightFrame(const uint8_t *planes, std::size_t pixels, const Illumination &light, double least, uint8_t *out) {
    if (!relightWanted(light, least)) return false;
    relightPixels(planes, pixels, light, 0, pixels, out);
    return true;
}

} // namespace backdrop::runner
