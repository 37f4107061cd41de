// The smoother's two window loops eight pixels to a vector (AVX-512F); this
// file alone is compiled for AVX-512F.
#define BACKDROP_WIDE_LANES 8
#include "CpuDispatch.h"
#include "Lanes.h"
#include "MaskedWindowSum.h"
#include "SmoothingPass.h"

#if BACKDROP_LANES_AVX512
#include "SmoothingBody.h"

// Eight lanes need eight remaining pixels: first 4096 and end 4110 does 4096 to 4103 and returns
// 4104, leaving six to the caller.
int32_t MaskedWindowSumAvx512(const double *values, const double *weights, double *sums, const int32_t *offsets,
                            int32_t N, int32_t entries, int32_t first, int32_t end) {
    return MaskedWindowSumLanes<LanesAvx512>(values, weights, sums, offsets, N, entries, first, end);
}

// A range shorter than eight pixels writes nothing and returns first.
int32_t SmoothPixelsAvx512(const struct SmoothingPlanes *in, const struct SmoothedPlanes *out,
                         const struct SmoothingWindow *window, int32_t first, int32_t end) {
    return SmoothPixelLanes<LanesAvx512>(in, out, window, first, end);
}
#else
// Hands back the start index, so the one-pixel loop in MaskedWindowSumRange covers the full range.
int32_t MaskedWindowSumAvx512(const double *, const double *, double *, const int32_t *, int32_t, int32_t,
                            int32_t first, int32_t) {
    return first;
}
// Nothing is written here; SmoothPixelRange takes first as its resume point.
int32_t SmoothPixelsAvx512(const struct SmoothingPlanes *, const struct SmoothedPlanes *,
                         const struct SmoothingWindow *, int32_t first, int32_t) {
    return first;
}
#endif
