// The steps from a frame's background map to its mask, each on a range of
// whole columns [c0, c1) of the frame, so that the tiles of a frame can be
// done on several workers. A step that looks at neighbours reads the halo
// columns it needs from whole-frame inputs and writes only its own columns;
// any split of the columns gives the masks of one whole-frame pass.
//
// Layouts: planes, maps, means are column-major rows x cols (the plug-ins'
// pixel order); masks are row-major rows x cols, 255 foreground. The
// clean-up works on the mask alone, so it takes bands of rows instead.
#ifndef BACKDROP_RUNNER_MASK_PIXEL_STEPS_H
#define BACKDROP_RUNNER_MASK_PIXEL_STEPS_H

#include "EmbeddedHost.h"

#include <cstdint>

namespace backdrop::runner {

struct ShadowSettings;
struct SmoothingSettings;

// Foreground where the map is below the threshold: columns [c0, c1), or
// the band of rows [r0, r1) (whole lines of the mask, which workers on
// neighbouring bands never share).
void thresholdMap(const double *map, int rows, int cols, int c0, int c1, double threshold, uint8_t *mask);
void thresholdBand(const double *map, int rows, int cols, int r0, int r1, double threshold, uint8_t *mask);

// What the shadow test needs of the model before the frame's update, from
// the Mu of a record of columns [c0, c1) (3 values per pixel): each pixel's
// mean brightness (R + G + B of Mu) into `mean`, and into `colour` 1 where
// the frame's colour is a shadow's of the mean colour (darker by a ratio in
// range, same chromaticity), 0 elsewhere.
void shadowColours(const ShadowSettings &s, const uint8_t *planes, const double *mu, int rows, int cols, int c0,
                   int c1, double *mean, uint8_t *colour);

// Foreground pixels of [c0, c1) with a shadow's colour whose 5 x 5
// brightness correlates with the model's (the texture test) become background.
void suppressShadows(const ShadowSettings &s, const uint8_t *planes, const double *mean, const uint8_t *colour,
                     int rows, int cols, int c0, int c1, uint8_t *mask);
// The same test, for the steps that look at whole regions of the mask
// (ghosts, the region test): the foreground pixels that pass stay
// foreground, marked kShadowCandidate instead of 255.
constexpr uint8_t kShadowCandidate = 254;
void markShadowCandidates(const ShadowSettings &s, const uint8_t *planes, const double *mean, const uint8_t *colour,
                          int rows, int cols, int c0, int c1, uint8_t *mask);

// Quellant on the map with a kernel shaped by the frame's brightness
// gradients; columns [c0, c1) of the smoothed map into `smoothed`. `window`
// is the K x K window of ones.
void smoothMap(host::Plugin &quellant, const SmoothingSettings &s, const mxArray *window, const uint8_t *planes,
               const double *map, int rows, int cols, int c0, int c1, double *smoothed);

// 3 x 3 closing of mask `in`, then a 3 x 3 opening (without `opening`,
// none), then with `speckArea` above 0 the removal of 8-connected regions
// of fewer pixels than that; rows [r0, r1) into `out` (a band of whole
// rows: the mask's own layout). Outside the frame counts neither as
// foreground nor as background.
void cleanUp(const uint8_t *in, int rows, int cols, int r0, int r1, uint8_t *out, int speckArea = 0,
             bool opening = true);

} // namespace backdrop::runner

#endif
