// The updater's per-pixel sequence eight pixels to a vector (AVX-512F);
// this file alone is compiled for AVX-512F.
#define BACKDROP_WIDE_LANES 8
#include "CpuDispatch.h"
#include "Lanes.h"
#include "FrameUpdate.h"

#if BACKDROP_LANES_AVX512
#include "FrameUpdateBody.h"

mxSize32 UpdatePixelsAvx512(const unsigned char *frame, const ModelRecord *model, double *background,
                            double *stack, mxSize32 first, mxSize32 end) {
    return UpdatePixelLanes<LanesAvx512>(frame, model, background, stack, first, end);
}
#else
mxSize32 UpdatePixelsAvx512(const unsigned char *, const ModelRecord *, double *, double *, mxSize32 first,
                          mxSize32) {
    return first;
}
#endif
