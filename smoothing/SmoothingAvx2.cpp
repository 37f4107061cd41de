// The smoother's two window loops four pixels to a vector. Lane l carries
// pixel i + l through exactly the plain path's operations in the plain
// path's order; a neighbour outside the image leaves that lane's sums as
// they were, as the plain path skips it.
#include "CpuDispatch.h"
#include "FastExp.h"
#include "MaskedWindowSum.h"
#include "SmoothingPass.h"

#if BACKDROP_HAVE_AVX2_PATH

#include <float.h>
#include <immintrin.h>
#include <stddef.h>

// Which of the four lanes i + off .. i + 3 + off land in 0 .. N-1 (the
// index taken as unsigned, as the plain path takes it): all-ones lanes.
BACKDROP_TARGET_AVX2 static inline __m256i LanesInImage(uint32_t first, int32_t N) {
    const __m256i lane = _mm256_add_epi64(_mm256_set1_epi64x((long long)first), _mm256_setr_epi64x(0, 1, 2, 3));
    // 32-bit wrap of first + l, then an unsigned compare against N done as
    // a signed one on 64-bit lanes (both sides lie in 0 .. 2^32 - 1).
    const __m256i wrapped = _mm256_and_si256(lane, _mm256_set1_epi64x(0xFFFFFFFFll));
    return _mm256_cmpgt_epi64(_mm256_set1_epi64x((long long)N), wrapped);
}

// The element of lane 0: the signed index, so lanes that wrap past 0 from a
// negative first index still read the right element. Only in-image lanes
// are read.
BACKDROP_TARGET_AVX2 static inline __m256d LoadLanes(const double *plane, uint32_t first, __m256i mask) {
    return _mm256_maskload_pd(plane + (ptrdiff_t)(int32_t)first, mask);
}

// FastExp on four lanes: the same product, truncation and end values.
BACKDROP_TARGET_AVX2 static inline __m256d FastExp4(__m256d x) {
    const __m256d product = _mm256_mul_pd(x, _mm256_set1_pd(FAST_EXP_SCALE));
    const __m128i n = _mm256_cvttpd_epi32(product); // lanes out of range are replaced below
    const __m128i high = _mm_sub_epi32(_mm_set1_epi32(FAST_EXP_OFFSET), n);
    __m256d value = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_cvtepu32_epi64(high), 32));
    const __m256d below = _mm256_cmp_pd(product, _mm256_set1_pd(1072632448.0), _CMP_GE_OQ);
    const __m256d above = _mm256_cmp_pd(product, _mm256_set1_pd(-1073802625.0), _CMP_LE_OQ);
    const __m256d nan = _mm256_cmp_pd(product, product, _CMP_UNORD_Q);
    value = _mm256_blendv_pd(value, _mm256_setzero_pd(), below);
    value = _mm256_blendv_pd(value, _mm256_set1_pd(DoubleFromHighWord(FAST_EXP_LARGEST_HIGH)), above);
    return _mm256_blendv_pd(value, product, nan);
}

BACKDROP_TARGET_AVX2 int32_t MaskedWindowSumAvx2(const double *values, const double *weights, double *sums,
                                                 const int32_t *offsets, int32_t N, int32_t entries) {
    int32_t i = 0;
    for (; i + 4 <= N; i += 4) {
        __m256d s = _mm256_loadu_pd(sums + i);
        for (int32_t j = 0; j < entries; ++j) {
            const uint32_t m = (uint32_t)i + (uint32_t)offsets[j];
            const __m256d w = _mm256_set1_pd(weights[j]);
            if (m < (uint32_t)N && m + 3u < (uint32_t)N) {
                s = _mm256_add_pd(s, _mm256_mul_pd(w, _mm256_loadu_pd(values + m)));
            } else {
                const __m256i in = LanesInImage(m, N);
                if (_mm256_testz_si256(in, in)) continue;
                const __m256d sum = _mm256_add_pd(s, _mm256_mul_pd(w, LoadLanes(values, m, in)));
                s = _mm256_blendv_pd(s, sum, _mm256_castsi256_pd(in));
            }
        }
        _mm256_storeu_pd(sums + i, s);
    }
    return i;
}

// The ten running sums of a pixel (Mu 0..2, Pi, C 0, 1, 2, 4, 5, 8) and the
// planes they read, in one order.
enum { kSums = 10 };

BACKDROP_TARGET_AVX2 int32_t SmoothPixelsAvx2(const struct SmoothingPlanes *in, const struct SmoothedPlanes *out,
                                              const struct SmoothingWindow *window) {
    const int32_t N = window->N, entries = window->entries;
    const size_t n = (size_t)N;
    const double *planes[kSums] = {in->Mu,         in->Mu + n,     in->Mu + 2 * n, in->Pi,         in->C,
                                   in->C + n,      in->C + 2 * n,  in->C + 4 * n,  in->C + 5 * n,  in->C + 8 * n};
    double *outputs[kSums] = {out->Mu,         out->Mu + n,     out->Mu + 2 * n, out->Pi,         out->C,
                              out->C + n,      out->C + 2 * n,  out->C + 4 * n,  out->C + 5 * n,  out->C + 8 * n};
    const __m256d coef = _mm256_set1_pd(window->coef);

    int32_t i = 0;
    for (; i + 4 <= N; i += 4) {
        const __m256d sxx = _mm256_loadu_pd(window->Sxx + i), sxy = _mm256_loadu_pd(window->Sxy + i),
                      syy = _mm256_loadu_pd(window->Syy + i);
        __m256d total = _mm256_setzero_pd();
        __m256d acc[kSums];
        for (int k = 0; k < kSums; ++k) acc[k] = _mm256_setzero_pd();
        for (int32_t j = 0; j < entries; ++j) {
            const uint32_t m = (uint32_t)i + (uint32_t)window->offsets[j];
            const bool whole = m < (uint32_t)N && m + 3u < (uint32_t)N;
            __m256i in = _mm256_set1_epi64x(-1);
            if (!whole) {
                in = LanesInImage(m, N);
                if (_mm256_testz_si256(in, in)) continue;
            }
            const __m256d dr = _mm256_set1_pd(window->rowDisplacement[j]);
            const __m256d dc = _mm256_set1_pd(window->colDisplacement[j]);
            // (syy dr + sxy dc) dr + (sxx dc + sxy dr) dc, as written.
            const __m256d q = _mm256_add_pd(
                _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(syy, dr), _mm256_mul_pd(sxy, dc)), dr),
                _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(sxx, dc), _mm256_mul_pd(sxy, dr)), dc));
            const __m256d w = FastExp4(_mm256_mul_pd(coef, q));
            if (whole) {
                total = _mm256_add_pd(total, w);
                for (int k = 0; k < kSums; ++k)
                    acc[k] = _mm256_add_pd(acc[k], _mm256_mul_pd(w, _mm256_loadu_pd(planes[k] + m)));
            } else {
                const __m256d keep = _mm256_castsi256_pd(in);
                total = _mm256_blendv_pd(total, _mm256_add_pd(total, w), keep);
                for (int k = 0; k < kSums; ++k) {
                    const __m256d sum = _mm256_add_pd(acc[k], _mm256_mul_pd(w, LoadLanes(planes[k], m, in)));
                    acc[k] = _mm256_blendv_pd(acc[k], sum, keep);
                }
            }
        }
        // Weights that add up to a positive finite number average; otherwise
        // (a NaN or overflowed total included) the pixel keeps its own values.
        const __m256d positive = _mm256_and_pd(_mm256_cmp_pd(total, _mm256_setzero_pd(), _CMP_GT_OQ),
                                               _mm256_cmp_pd(total, _mm256_set1_pd(DBL_MAX), _CMP_LE_OQ));
        for (int k = 0; k < kSums; ++k) {
            const __m256d mean = _mm256_div_pd(acc[k], total);
            _mm256_storeu_pd(outputs[k] + i, _mm256_blendv_pd(_mm256_loadu_pd(planes[k] + i), mean, positive));
        }
        // C is symmetric: entries 3, 6, 7 mirror 1, 2, 5.
        _mm256_storeu_pd(out->C + 3 * n + i, _mm256_loadu_pd(outputs[5] + i));
        _mm256_storeu_pd(out->C + 6 * n + i, _mm256_loadu_pd(outputs[6] + i));
        _mm256_storeu_pd(out->C + 7 * n + i, _mm256_loadu_pd(outputs[8] + i));
    }
    return i;
}

#else

int32_t MaskedWindowSumAvx2(const double *, const double *, double *, const int32_t *, int32_t, int32_t) {
    return 0;
}
int32_t SmoothPixelsAvx2(const struct SmoothingPlanes *, const struct SmoothedPlanes *,
                         const struct SmoothingWindow *) {
    return 0;
}

#endif
