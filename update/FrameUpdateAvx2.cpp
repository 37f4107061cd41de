// The updater's per-pixel sequence four pixels to a vector (AVX2); this
// file alone is compiled for AVX2.
#define BACKDROP_WIDE_LANES 4
#include "CpuDispatch.h"
#include "Lanes.h"
#include "FrameUpdate.h"

#if BACKDROP_LANES_AVX2
#include "FrameUpdateBody.h"

mxSize32 UpdatePixelsAvx2(const unsigned char *frame, const ModelRecord *model, double *background, double *stack,
                          mxSize32 first, mxSize32 end) {
    return UpdatePixelLanes<LanesAvx2>(frame, model, background, stack, first, end);
}
#else
mxSize32 UpdatePixelsAvx2(const unsigned char *, const ModelRecord *, double *, double *, mxSize32 first,
                          mxSize32) {
    return first;
}
#endif
