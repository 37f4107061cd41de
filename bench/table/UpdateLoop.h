// Veltrano's per-pixel loop called directly on a record, without the
// plug-in's copy of the record: the part of a frame the loop itself costs.
#ifndef BACKDROP_BENCH_UPDATE_LOOP_H
#define BACKDROP_BENCH_UPDATE_LOOP_H

#include "EmbeddedHost.h"

#include <vector>

namespace backdrop::bench {

// Runs the loop over `frame` (rows x cols x 3 uint8) in place on `record`,
// writing the maps into `background` (N) and `stack` (2N): at the lane
// width the dispatch chooses (`width` 0) or at `width` (1, 4, 8) lanes.
void runUpdateLoop(mxArray *record, const mxArray *frame, double *background, double *stack, int width = 0);

// The same loop cache-blocked: the record in tiles of `tile` pixels, each
// tile run through all `frames` while its part of the record stays in
// cache. The maps hold the last frame's.
void runUpdateLoopBlocked(mxArray *record, const std::vector<const mxArray *> &frames, int32_t tile,
                          double *background, double *stack);

} // namespace backdrop::bench

#endif
