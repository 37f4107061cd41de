// The float model's update 8 pixels to a vector; this file alone is
// compiled for its instruction set.
#define BACKDROP_WIDE_LANES 4
#include "CpuDispatch.h"
#include "Lanes.h"
#include "FastUpdate.h"

#if BACKDROP_LANES_AVX2
#include "FastUpdateBody.h"

ptrdiff_t FastUpdatePixelsAvx2(const unsigned char *frame, const FastModel *model, float *background, float *stack) {
    return FastUpdatePixelLanes<FloatLanes8>(frame, model, background, stack);
}
#else
ptrdiff_t FastUpdatePixelsAvx2(const unsigned char *, const FastModel *, float *, float *) { return 0; }
#endif
