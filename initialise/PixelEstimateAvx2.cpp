// Four pixels' means and covariances side by side (AVX2); this file
// alone is compiled for AVX2.
#define BACKDROP_WIDE_LANES 4
#include "CpuDispatch.h"
#include "Lanes.h"
#include "PixelEstimate.h"

#if BACKDROP_LANES_AVX2
#include "PixelMomentsBody.h"

void PixelMomentsAvx2(const unsigned char *pixels, mxSize32 N, mxSize32 T, double *mean, double *cov) {
    PixelMomentsLanes<LanesAvx2>(pixels, N, T, mean, cov);
}
#else
void PixelMomentsAvx2(const unsigned char *, mxSize32, mxSize32, double *, double *) {}
#endif
