// Cast shadows told from dark objects by the evidence of a whole region: a
// shadow darkens the ground it falls on by about one ratio and leaves its
// texture in place, so inside a shadow the frame's brightness gradients
// follow the model mean's and the brightness ratio hardly varies, while a
// dark object shows its own texture (often none) and a ratio that follows
// the ground's. Plain functions over the frame's planes and the model mean.
#ifndef BACKDROP_RUNNER_MASK_SHADOW_EVIDENCE_H
#define BACKDROP_RUNNER_MASK_SHADOW_EVIDENCE_H

#include "mask/MaskRegions.h"
#include "settings/RunSettings.h"

#include <cstddef>
#include <cstdint>

namespace backdrop::runner {

// Whether the evidence confirms a region of shadow candidates (the pixels of
// `mask`, rows x cols, row-major, equal to `candidate`: darker than the
// model mean, same chromaticity) as a shadow. planes: rows x cols x 3
// column-major planes; meanBrightness: the model mean's brightness (R + G + B
// of Mu per pixel, column-major rows x cols).
bool isShadow(const Region &region, const uint8_t *planes, const double *meanBrightness, const uint8_t *mask,
              uint8_t candidate, int rows, int cols, const ShadowEvidence &evidence);

// The brightness gradient of a float image at a pixel with all eight
// neighbours in the image: the 3 x 3 Sobel pair scaled by 1/8, as float and
// with the additions in the order of a separable filter (the row pass, then
// the column pass), which gives the bits of OpenCV's Sobel(..., CV_32F, 3, 0.125).
// at(r, c) reads the image.
struct Gradient {
    float x, y;
};
template <class At> Gradient sobelEighth(const At &at, int r, int c) {
    auto across = [&](int rr) { return at(rr, c + 1) - at(rr, c - 1); };
    auto along = [&](int rr) { return at(rr, c) * 0.25f + (at(rr, c - 1) + at(rr, c + 1)) * 0.125f; };
    return {across(r) * 0.25f + (across(r - 1) + across(r + 1)) * 0.125f, along(r + 1) - along(r - 1)};
}

} // namespace backdrop::runner

#endif
