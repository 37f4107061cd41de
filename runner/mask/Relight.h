// The frame's light against the model's, measured on the pixels the last
// map was sure are background, so that a global change of light can be
// divided out of the frame before the update. Summed per column first, then
// over the columns in order, so column tiles give the sums of a whole frame.
#ifndef BACKDROP_RUNNER_MASK_RELIGHT_H
#define BACKDROP_RUNNER_MASK_RELIGHT_H

#include <cstdint>

namespace backdrop::runner {

// Per channel (red, green, blue): sum of the frame over sum of the model
// mean, on `samples` pixels.
struct Illumination {
    double gain[3] = {1.0, 1.0, 1.0};
    long samples = 0;
};

// The values per column that columnLight gives.
constexpr int kColumnLightValues = 7;

// Per column c of [c0, c1): the frame's and the model mean's sums per
// channel and the count, on the pixels where the map is at least
// `confident`; 7 values a column into sums + 7 * c. planes: rows x cols x 3
// column-major; map: rows x cols column-major; mu: 3 values a pixel of the
// columns [c0, c1) only (a tile's Mu).
void columnLight(const uint8_t *planes, const double *mu, const double *map, int rows, int cols, int c0, int c1,
                 double confident, double *sums);

// The light from the sums of columns 0 .. cols-1; a channel without samples keeps gain 1.
Illumination lightOf(const double *sums, int cols);

} // namespace backdrop::runner

#endif
