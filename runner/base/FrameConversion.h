// Conversion between image buffers (interleaved BGR, row-major, as OpenCV
// and most image libraries hold them) and the plug-ins' frames: uint8
// channel planes in column-major pixel order (pixel p = row + rows * col),
// the plane of channel k at k * rows * cols. The planes are in RGB order,
// plane 0 red, like a colour image read by Octave's imread, so a model
// fitted here and one fitted in Octave on the same images agree.
#ifndef BACKDROP_RUNNER_BASE_FRAME_CONVERSION_H
#define BACKDROP_RUNNER_BASE_FRAME_CONVERSION_H

#include <cstddef>
#include <cstdint>

namespace backdrop::runner {

// bgr: rows x cols pixels of 3 bytes (blue, green, red), rows `rowStride`
// bytes apart. planes: 3 * rows * cols bytes, written in one pass.
void bgrToPlanes(const uint8_t *bgr, int rows, int cols, std::size_t rowStride, uint8_t *planes);

// The inverse: planes (RGB, column-major) back to an interleaved BGR image.
void planesToBgr(const uint8_t *planes, int rows, int cols, uint8_t *bgr, std::size_t rowStride);

// A column-major map of doubles in [0, 1] as a row-major 8-bit grey image
// (0 -> 0, 1 -> 255, rounded; values outside [0, 1] clamp).
void mapToGrey(const double *map, int rows, int cols, uint8_t *grey, std::size_t rowStride);

} // namespace backdrop::runner

#endif
