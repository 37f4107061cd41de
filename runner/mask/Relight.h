// A change of the light over the whole frame (the camera's exposure, a
// cloud, a lamp switched on) measured and taken out of the frame before
// the model sees it. Each channel's gain is a trimmed mean of the ratios
// frame / model mean on a grid of pixels: objects, shadows and glints fall
// in the trimmed quarters at either end, so they do not pull the gain.
#ifndef BACKDROP_RUNNER_MASK_RELIGHT_H
#define BACKDROP_RUNNER_MASK_RELIGHT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace backdrop::runner {

// Per channel (red, green, blue): the frame's light over the model's, on `samples` pixels.
struct Illumination {
    double gain[3] = {1.0, 1.0, 1.0};
    long samples = 0;
};

// The pixels the light is measured on and the model's means there, as
// they stood when the model was fitted.
struct LightReference {
    std::vector<int32_t> pixels; // column-major indices: every `step`-th row and column
    std::vector<double> mean;    // 3 a pixel (red, green, blue)
    std::vector<double> ratios;  // room for the ratios of one channel
};

// From the record's Mu (3 x rows*cols): a grid of about 1024 pixels or
// more (every pixel of a small frame): a trimmed mean of a thousand ratios
// is as steady as of four, at a quarter of the time a frame.
LightReference lightReference(const double *mu, int rows, int cols);

// The frame's gain per channel against the reference: the mean of the
// middle half of the ratios, on pixels whose mean is bright enough for a
// ratio to mean something (at least 12). `samples` counts them; a channel
// with fewer than 16 keeps the gain 1.
Illumination measureLight(const uint8_t *planes, std::size_t pixels, LightReference &reference);

// The frame divided by the gain, rounded and clipped to 0 .. 255, into
// `out`; false (and `out` untouched) when no channel's gain is off 1 by
// `least` or more. Small flicker stays: the model follows it by itself.
bool relightFrame(const uint8_t *planes, std::size_t pixels, const Illumination &light, double least, uint8_t *out);
// The two halves of relightFrame, so that parts of a frame can be relit
// apart: whether it relights at all, and pixels [first, last) of each of
// the frame's three planes (of `pixels` each) into the same places of `out`.
bool relightWanted(const Illumination &light, double least);
void relightPixels(const uint8_t *planes, std::size_t pixels, const Illumination &light, std::size_t first,
                   std::size_t last, uint8_t *out);

} // namespace backdrop::runner

#endif
