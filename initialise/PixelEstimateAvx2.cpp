// Four pixels' means and covariances side by side (AVX2); this file
// alone is compiled for AVX2.
#include "CpuDispatch.h"
#include "PixelEstimate.h"

#if BACKDROP_HAVE_AVX2_PATH && defined(__AVX2__)
#include "PixelMomentsBody.h"

void PixelMomentsAvx2(const unsigned char *pixels, mxSize32 N, mxSize32 T, double *mean, double *cov) {
    PixelMomentsLanes<LanesAvx2>(pixels, N, T, mean, cov);
}
#else
void PixelMomentsAvx2(const unsigned char *, mxSize32, mxSize32, double *, double *) {}
#endif
