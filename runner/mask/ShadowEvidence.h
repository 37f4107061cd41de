// Cast shadows told from dark objects by the evidence of a whole region: a
// shadow darkens the ground it falls on by about one ratio and leaves its
// texture in place, so inside a shadow the frame's brightness gradients
// follow the model mean's and the brightness ratio hardly varies, while a
// dark object shows its own texture (often none) and a ratio that follows
// the ground's. Plain functions over the frame's planes and the model mean.
#ifndef BACKDROP_RUNNER_MASK_SHADOW_EVIDENCE_H
#define BACKDROP_RUNNER_MASK_SHADOW_EVIDENCE_H

#include "settings/RunSettings.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace backdrop::runner {

// candidates: rows x cols, row-major, nonzero where a pixel passes the
// per-pixel shadow test (darker, same chromaticity). planes: rows x cols x 3
// column-major planes; meanBrightness: the model mean's brightness (R + G + B
// of Mu per pixel, column-major rows x cols). Returns the row-major indices
// of the candidates whose region the evidence confirms.
std::vector<std::size_t> confirmShadowsOnBrightness(const uint8_t *planes, const double *meanBrightness,
                                                    const uint8_t *candidates, int rows, int cols,
                                                    const ShadowEvidence &evidence);

} // namespace backdrop::runner

#endif
