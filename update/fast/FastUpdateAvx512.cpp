// The float model's update 16 pixels to a vector; this file alone is
// compiled for its instruction set.
#define BACKDROP_WIDE_LANES 8
#include "CpuDispatch.h"
#include "Lanes.h"
#include "FastUpdate.h"

#if BACKDROP_LANES_AVX512
#include "FastUpdateBody.h"

ptrdiff_t FastUpdatePixelsAvx512(const unsigned char *frame, const FastModel *model, float *background, float *stack) {
    return FastUpdatePixelLanes<FloatLanes16>(frame, model, background, stack);
}
#else
ptrdiff_t FastUpdatePixelsAvx512(const unsigned char *, const FastModel *, float *, float *) { return 0; }
#endif
