// The updater's per-pixel sequence four pixels to a vector (AVX2); this
// file alone is compiled for AVX2.
#include "CpuDispatch.h"
#include "FrameUpdate.h"

#if BACKDROP_HAVE_AVX2_PATH && defined(__AVX2__)
#include "FrameUpdateBody.h"

mxSize32 UpdatePixelsAvx2(const unsigned char *frame, const ModelRecord *model, double *background, double *stack) {
    return UpdatePixelLanes<LanesAvx2>(frame, model, background, stack, 0);
}
#else
mxSize32 UpdatePixelsAvx2(const unsigned char *, const ModelRecord *, double *, double *) { return 0; }
#endif
