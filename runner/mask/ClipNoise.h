// The sensor noise of a clip, measured on its own frames: from the
// differences of consecutive training frames at a grid of pixels, whose
// median is robust to the objects that move through them.
#ifndef BACKDROP_RUNNER_MASK_CLIP_NOISE_H
#define BACKDROP_RUNNER_MASK_CLIP_NOISE_H

#include <array>
#include <cstdint>
#include <vector>

namespace backdrop::runner {

// `frames`: rows x cols x 3 planes each (the plug-ins' order). Per channel (red, green, blue) the variance
// of one frame's noise: median of the squared differences over 2 x 0.4549
// (the median of a squared normal of variance 1 is 0.4549). Zero with
// fewer than two frames.
std::array<double, 3> clipNoise(const std::vector<const uint8_t *> &frames, int rows, int cols);

} // namespace backdrop::runner

#endif
