// The smoother's two window loops four pixels to a vector (AVX2); this
// file alone is compiled for AVX2.
#define BACKDROP_WIDE_LANES 4
#include "CpuDispatch.h"
#include "Lanes.h"
#include "MaskedWindowSum.h"
#include "SmoothingPass.h"

#if BACKDROP_LANES_AVX2
#include "SmoothingBody.h"

// Four lanes need four remaining pixels: first 0 and end 10 does pixels 0 to 7 and returns 8,
// leaving two to the caller.
int32_t MaskedWindowSumAvx2(const double *values, const double *weights, double *sums, const int32_t *offsets,
                            int32_t N, int32_t entries, int32_t first, int32_t end) {
    return MaskedWindowSumLanes<LanesAvx2>(values, weights, sums, offsets, N, entries, first, end);
}

// A range shorter than four pixels writes nothing and returns first.
int32_t SmoothPixelsAvx2(const struct SmoothingPlanes *in, const struct SmoothedPlanes *out,
                         const struct SmoothingWindow *window, int32_t first, int32_t end) {
    return SmoothPixelLanes<LanesAvx2>(in, out, window, first, end);
}
#else
// Reports no pixel as done, so MaskedWindowSumRange does the whole range one by one.
int32_t MaskedWindowSumAvx2(const double *, const double *, double *, const int32_t *, int32_t, int32_t,
                            int32_t first, int32_t) {
    return first;
}
// Leaves the outputs untouched; SmoothPixelRange then starts its one-pixel loop at first.
int32_t SmoothPixelsAvx2(const struct SmoothingPlanes *, const struct SmoothedPlanes *,
                         const struct SmoothingWindow *, int32_t first, int32_t) {
    return first;
}
#endif
