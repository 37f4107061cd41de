// What a training clip tells of its own noise and contrast: the sensor
// noise from the differences of consecutive frames at a grid of pixels,
// whose median is robust to the objects that move through them; the
// contrast of its background from the per-pixel median over the frames.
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

// The contrast of a clip's background: on a grid of pixels, the mean
// absolute difference between a pixel and the one two columns to its
// right, both taken as their median over the frames (so objects that move
// through count for little), averaged over the three channels. Zero for a
// frame under three columns wide.
double clipContrast(const std::vector<const uint8_t *> &frames, int rows, int cols);

// The share of the model's noise floor a clip of this contrast takes: 1 at
// `full` contrast and above, below it the square of contrast / full. The
// errors the floor covers (edges that blur, blocks of the compression,
// sub-pixel motion) grow with the scene's contrast, so a dark or flat scene
// needs less of it. 1 when `full` is 0.
double contrastShare(double contrast, double full);

} // namespace backdrop::runner

#endif
