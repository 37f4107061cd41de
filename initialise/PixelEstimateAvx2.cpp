// Four pixels' means and covariances side by side: lane l follows pixel
// l through MyMean's and MyCov's operations in their order (a running sum
// from zero, a product with the reciprocal of the count; deviations, their
// products each added to zero, then to the running sum).
#include "CpuDispatch.h"
#include "PixelEstimate.h"

#if BACKDROP_HAVE_AVX2_PATH

#include <immintrin.h>
#include <stddef.h>
#include <string.h>

// Samples of channel ch in frame f for the four pixels: four bytes in a row.
BACKDROP_TARGET_AVX2 static inline __m256d LoadSamples(const unsigned char *bytes) {
    int32_t four;
    memcpy(&four, bytes, sizeof four);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)));
}

BACKDROP_TARGET_AVX2 void PixelMomentsAvx2(const unsigned char *pixels, mxSize32 N, mxSize32 T, double *mean,
                                           double *cov) {
    const ptrdiff_t plane = N, frame = 3 * (ptrdiff_t)N;
    const __m256d reciprocal = _mm256_set1_pd(1.0 / (double)T);
    __m256d m[3];
    for (int e = 0; e < 3; ++e) m[e] = _mm256_setzero_pd();
    for (mxSize32 f = 0; f < T; ++f)
        for (int e = 0; e < 3; ++e) m[e] = _mm256_add_pd(m[e], LoadSamples(pixels + f * frame + e * plane));
    for (int e = 0; e < 3; ++e) m[e] = _mm256_mul_pd(reciprocal, m[e]);

    __m256d c[9];
    for (int i = 0; i < 9; ++i) c[i] = _mm256_setzero_pd();
    for (mxSize32 f = 0; f < T; ++f) {
        __m256d d[3];
        for (int e = 0; e < 3; ++e) d[e] = _mm256_sub_pd(LoadSamples(pixels + f * frame + e * plane), m[e]);
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i)
                c[i + 3 * j] = _mm256_add_pd(c[i + 3 * j], _mm256_add_pd(_mm256_setzero_pd(), _mm256_mul_pd(d[i], d[j])));
    }
    for (int i = 0; i < 9; ++i) c[i] = _mm256_mul_pd(reciprocal, c[i]);

    double lanes[4];
    for (int e = 0; e < 3; ++e) {
        _mm256_storeu_pd(lanes, m[e]);
        for (int l = 0; l < 4; ++l) mean[3 * l + e] = lanes[l];
    }
    for (int i = 0; i < 9; ++i) {
        _mm256_storeu_pd(lanes, c[i]);
        for (int l = 0; l < 4; ++l) cov[9 * l + i] = lanes[l];
    }
}

#else

void PixelMomentsAvx2(const unsigned char *, mxSize32, mxSize32, double *, double *) {}

#endif
