// Eight pixels' means and covariances side by side (AVX-512F); this file
// alone is compiled for AVX-512F.
#define BACKDROP_WIDE_LANES 8
#include "CpuDispatch.h"
#include "Lanes.h"
#include "PixelEstimate.h"

#if BACKDROP_LANES_AVX512
#include "PixelMomentsBody.h"

void PixelMomentsAvx512(const unsigned char *pixels, mxSize32 N, mxSize32 T, double *mean, double *cov) {
    PixelMomentsLanes<LanesAvx512>(pixels, N, T, mean, cov);
}
#else
void PixelMomentsAvx512(const unsigned char *, mxSize32, mxSize32, double *, double *) {}
#endif
