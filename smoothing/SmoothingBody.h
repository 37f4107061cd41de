// The smoother's two window loops, written once over a lane type (Lanes.h):
// lane l carries pixel i + l through the same operations in the same
// order, and a neighbour outside the image leaves that lane's sums as they
// were, as one pixel alone skips it. So every width gives the same bits;
// a NaN the division makes leaves as Canonical's NaN (Lanes.h).
#ifndef BACKDROP_SMOOTHING_BODY_H
#define BACKDROP_SMOOTHING_BODY_H

#include "FastExp.h"
#include "Lanes.h"
#include "SmoothingPass.h"

#include <float.h>
#include <stddef.h>
#include <stdint.h>

namespace {

// FastExp on every lane: the same product, truncation and end values.
static inline double FastExpLanes(double x) { return FastExp(x); }

#if BACKDROP_LANES_AVX2
static inline __m256d FastExpLanes(__m256d x) {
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
#endif

#if BACKDROP_LANES_AVX512
static inline __m512d FastExpLanes(__m512d x) {
    const __m512d product = _mm512_mul_pd(x, _mm512_set1_pd(FAST_EXP_SCALE));
    const __m256i n = _mm512_cvttpd_epi32(product); // lanes out of range are replaced below
    const __m256i high = _mm256_sub_epi32(_mm256_set1_epi32(FAST_EXP_OFFSET), n);
    __m512d value = _mm512_castsi512_pd(_mm512_slli_epi64(_mm512_cvtepu32_epi64(high), 32));
    const __mmask8 below = _mm512_cmp_pd_mask(product, _mm512_set1_pd(1072632448.0), _CMP_GE_OQ);
    const __mmask8 above = _mm512_cmp_pd_mask(product, _mm512_set1_pd(-1073802625.0), _CMP_LE_OQ);
    const __mmask8 nan = _mm512_cmp_pd_mask(product, product, _CMP_UNORD_Q);
    value = _mm512_mask_blend_pd(below, value, _mm512_setzero_pd());
    value = _mm512_mask_blend_pd(above, value, _mm512_set1_pd(DoubleFromHighWord(FAST_EXP_LARGEST_HIGH)));
    return _mm512_mask_blend_pd(nan, value, product);
}
#endif

// sums[i] += weights[j] * values[i + offsets[j]] for the in-image entries
// j in increasing order, for pixels `first` .. up to the last whole lane
// before `end`; returns where the lanes stopped.
template <class L>
inline int32_t MaskedWindowSumLanes(const double *values, const double *weights, double *sums, const int32_t *offsets,
                                    int32_t N, int32_t entries, int32_t first, int32_t end) {
    typedef typename L::V V;
    typedef typename L::M M;
    int32_t i = first;
    // end - i, not i + width: the sum would overflow for N near 2^31.
    for (; end - i >= L::width; i += L::width) {
        V s = L::Load(sums + i);
        for (int32_t j = 0; j < entries; ++j) {
            const uint32_t m = (uint32_t)i + (uint32_t)offsets[j];
            const V w = L::Set(weights[j]);
            if (L::Whole(m, N)) {
                s = L::Add(s, L::Mul(w, L::Load(values + m)));
            } else {
                const M in = L::InImage(m, N);
                if (!L::Any(in)) continue;
                s = L::Select(in, L::Add(s, L::Mul(w, L::LoadWhere(values, m, in))), s);
            }
        }
        L::Store(sums + i, L::Canonical(s));
    }
    return i;
}

// The ten running sums of a pixel (Mu 0..2, Pi, C 0, 1, 2, 4, 5, 8), each
// accumulated from zero entry by entry in increasing order and written
// once; C entries 3, 6, 7 mirror 1, 2, 5. Pixels `first` .. up to the last
// whole lane before `end`; returns where the lanes stopped.
enum { kSmoothedSums = 10 };

template <class L>
inline int32_t SmoothPixelLanes(const struct SmoothingPlanes *in, const struct SmoothedPlanes *out,
                                const struct SmoothingWindow *window, int32_t first, int32_t end) {
    typedef typename L::V V;
    typedef typename L::M M;
    const int32_t N = window->N, entries = window->entries;
    const size_t n = (size_t)N;
    const double *planes[kSmoothedSums] = {in->Mu,        in->Mu + n,    in->Mu + 2 * n, in->Pi,        in->C,
                                           in->C + n,     in->C + 2 * n, in->C + 4 * n,  in->C + 5 * n, in->C + 8 * n};
    double *outputs[kSmoothedSums] = {out->Mu,        out->Mu + n,    out->Mu + 2 * n, out->Pi,        out->C,
                                      out->C + n,     out->C + 2 * n, out->C + 4 * n,  out->C + 5 * n, out->C + 8 * n};
    const V coef = L::Set(window->coef);

    int32_t i = first;
    for (; end - i >= L::width; i += L::width) {
        const V sxx = L::Load(window->Sxx + i), sxy = L::Load(window->Sxy + i), syy = L::Load(window->Syy + i);
        V total = L::Zero();
        V acc[kSmoothedSums];
        for (int k = 0; k < kSmoothedSums; ++k) acc[k] = L::Zero();
        for (int32_t j = 0; j < entries; ++j) {
            const uint32_t m = (uint32_t)i + (uint32_t)window->offsets[j];
            const bool whole = L::Whole(m, N);
            M inImage = L::InImage(m, N);
            if (!whole && !L::Any(inImage)) continue;
            const V dr = L::Set(window->rowDisplacement[j]), dc = L::Set(window->colDisplacement[j]);
            // Sxx dc^2 + 2 Sxy dr dc + Syy dr^2, with the centre pixel's sums.
            const V q = L::Add(L::Mul(L::Add(L::Mul(syy, dr), L::Mul(sxy, dc)), dr),
                               L::Mul(L::Add(L::Mul(sxx, dc), L::Mul(sxy, dr)), dc));
            const V w = FastExpLanes(L::Mul(coef, q));
            if (whole) {
                total = L::Add(total, w);
                for (int k = 0; k < kSmoothedSums; ++k) acc[k] = L::Add(acc[k], L::Mul(w, L::Load(planes[k] + m)));
            } else {
                total = L::Select(inImage, L::Add(total, w), total);
                for (int k = 0; k < kSmoothedSums; ++k)
                    acc[k] = L::Select(inImage, L::Add(acc[k], L::Mul(w, L::LoadWhere(planes[k], m, inImage))), acc[k]);
            }
        }
        // A pixel whose weights do not add up to a positive finite number (a
        // NaN total included, or one that overflowed because negative window
        // weights made the kernel grow) keeps its own values.
        const M positive = L::And(L::Greater(total, L::Zero()), L::LessEqual(total, L::Set(DBL_MAX)));
        for (int k = 0; k < kSmoothedSums; ++k)
            L::Store(outputs[k] + i,
                     L::Select(positive, L::Canonical(L::Div(acc[k], total)), L::Load(planes[k] + i)));
        // C is symmetric: entries 3, 6, 7 mirror 1, 2, 5.
        L::Store(out->C + 3 * n + i, L::Load(outputs[5] + i));
        L::Store(out->C + 6 * n + i, L::Load(outputs[6] + i));
        L::Store(out->C + 7 * n + i, L::Load(outputs[8] + i));
    }
    return i;
}

} // namespace

#endif
