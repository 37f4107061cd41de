// The updater's per-pixel sequence four pixels to a vector. Lane l carries
// one pixel through exactly the plain path's operations in their written
// order; each `if` of the plain path becomes a choice between the two
// results per lane. The C library's exp and log stay scalar calls, one per
// pixel: a block of 16 pixels runs up to the exponent, then its 16 exp
// calls, then the rest up to the determinant, then its 16 log calls, so no
// vector state has to live across a call. Pixels due for a restart are
// restarted first, one by one, as the plain path does before scoring them.
#include "CpuDispatch.h"
#include "FrameUpdate.h"
#include "PixelInitialisation.h"

#if BACKDROP_HAVE_AVX2_PATH

#include <immintrin.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

namespace {

enum { kBlock = 16 };

// Element k of the per-pixel blocks of four pixels in a row (stride S).
template <ptrdiff_t S> BACKDROP_TARGET_AVX2 inline __m256d Gather(const double *first, int k) {
    if (S == 1) return _mm256_loadu_pd(first + k);
    return _mm256_setr_pd(first[k], first[S + k], first[2 * S + k], first[3 * S + k]);
}

template <ptrdiff_t S> BACKDROP_TARGET_AVX2 inline void Scatter(double *first, int k, __m256d v) {
    if (S == 1) return _mm256_storeu_pd(first + k, v);
    const __m128d low = _mm256_castpd256_pd128(v), high = _mm256_extractf128_pd(v, 1);
    _mm_storel_pd(first + k, low);
    _mm_storeh_pd(first + S + k, low);
    _mm_storel_pd(first + 2 * S + k, high);
    _mm_storeh_pd(first + 3 * S + k, high);
}

// rows a, b, c, d of a 4 x 4 block become its columns (and back again).
BACKDROP_TARGET_AVX2 inline void Transpose4(__m256d &a, __m256d &b, __m256d &c, __m256d &d) {
    const __m256d t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
    const __m256d t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(t0, t2, 0x20);
    b = _mm256_permute2f128_pd(t1, t3, 0x20);
    c = _mm256_permute2f128_pd(t0, t2, 0x31);
    d = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// All nine entries of the 3 x 3 blocks of four pixels in a row (36
// doubles): entries 0-3 and 4-7 of each pixel as two 4 x 4 transposes,
// entry 8 on its own.
BACKDROP_TARGET_AVX2 inline void LoadMatrices(const double *first, __m256d m[9]) {
    for (int half = 0; half < 2; ++half) {
        __m256d r0 = _mm256_loadu_pd(first + 4 * half), r1 = _mm256_loadu_pd(first + 9 + 4 * half);
        __m256d r2 = _mm256_loadu_pd(first + 18 + 4 * half), r3 = _mm256_loadu_pd(first + 27 + 4 * half);
        Transpose4(r0, r1, r2, r3);
        m[4 * half] = r0;
        m[4 * half + 1] = r1;
        m[4 * half + 2] = r2;
        m[4 * half + 3] = r3;
    }
    m[8] = Gather<9>(first, 8);
}

BACKDROP_TARGET_AVX2 inline void StoreMatrices(double *first, const __m256d m[9]) {
    for (int half = 0; half < 2; ++half) {
        __m256d r0 = m[4 * half], r1 = m[4 * half + 1], r2 = m[4 * half + 2], r3 = m[4 * half + 3];
        Transpose4(r0, r1, r2, r3);
        _mm256_storeu_pd(first + 4 * half, r0);
        _mm256_storeu_pd(first + 9 + 4 * half, r1);
        _mm256_storeu_pd(first + 18 + 4 * half, r2);
        _mm256_storeu_pd(first + 27 + 4 * half, r3);
    }
    Scatter<9>(first, 8, m[8]);
}

// The two weights of four pixels in a row (8 doubles): Pi[0]s, Pi[1]s.
BACKDROP_TARGET_AVX2 inline void LoadWeights(const double *first, __m256d &w0, __m256d &w1) {
    const __m256d a = _mm256_loadu_pd(first), b = _mm256_loadu_pd(first + 4);
    w0 = _mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b), 0xD8);
    w1 = _mm256_permute4x64_pd(_mm256_unpackhi_pd(a, b), 0xD8);
}

BACKDROP_TARGET_AVX2 inline void StoreWeights(double *first, __m256d w0, __m256d w1) {
    const __m256d x = _mm256_permute4x64_pd(w0, 0xD8), y = _mm256_permute4x64_pd(w1, 0xD8);
    _mm256_storeu_pd(first, _mm256_unpacklo_pd(x, y));
    _mm256_storeu_pd(first + 4, _mm256_unpackhi_pd(x, y));
}

// Channel bytes of four pixels in a row, as doubles.
BACKDROP_TARGET_AVX2 inline __m256d Colour(const unsigned char *bytes) {
    int32_t four;
    memcpy(&four, bytes, sizeof four);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)));
}

BACKDROP_TARGET_AVX2 inline __m256d Mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
BACKDROP_TARGET_AVX2 inline __m256d Add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
BACKDROP_TARGET_AVX2 inline __m256d Sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
BACKDROP_TARGET_AVX2 inline __m256d Div(__m256d a, __m256d b) { return _mm256_div_pd(a, b); }
BACKDROP_TARGET_AVX2 inline __m256d Set(double v) { return _mm256_set1_pd(v); }
// mask ? yes : no, per lane.
BACKDROP_TARGET_AVX2 inline __m256d Choose(__m256d mask, __m256d yes, __m256d no) {
    return _mm256_blendv_pd(no, yes, mask);
}

} // namespace

BACKDROP_TARGET_AVX2 mxSize32 UpdatePixelsAvx2(const unsigned char *frame, const ModelRecord *model,
                                               double *background, double *stack) {
    typedef ModelRecord R;
    static_assert(R::CStride == 9 && R::InvCStride == 9 && R::PiStride == 2, "block loads assume these strides");
    const mxSize32 N = model->N;
    const ptrdiff_t plane = N;
    const double eps = model->Epsilon;
    const double w = 1.0 - eps;
    const __m256d vEps = Set(eps), vW = Set(w), one = Set(1.0), zero = _mm256_setzero_pd();
    const __m256d noise0 = Set(model->Noise[0]), noise1 = Set(model->Noise[1]), noise2 = Set(model->Noise[2]);
    const __m256d signBit = Set(-0.0), infinity = Set(INFINITY);
    double exponent[kBlock], determinant[kBlock];

    mxSize32 p0 = 0;
    for (; p0 + kBlock <= N; p0 += kBlock) {
        // Restarts first: they change only their own pixel's blocks.
        for (mxSize32 p = p0; p < p0 + kBlock; ++p) {
            double *Counter = model->Counter + p * R::CounterStride;
            if (Counter[0] > (double)model->Zt)
                PixelInitialisation(model->Mu + p * R::MuStride, model->MuFore + p * R::MuForeStride,
                                    model->C + p * R::CStride, model->InvC + p * R::InvCStride,
                                    model->LogDetC + p * R::LogDetCStride, model->Noise, Counter, DimColorSpace);
        }

        // The Gaussian's exponent under the incoming model.
        for (int v = 0; v < kBlock; v += 4) {
            const mxSize32 p = p0 + v;
            const double *Mu = model->Mu + p * R::MuStride, *InvC = model->InvC + p * R::InvCStride;
            const __m256d x0 = Colour(frame + p), x1 = Colour(frame + p + plane), x2 = Colour(frame + p + 2 * plane);
            const __m256d d0 = Sub(x0, Gather<R::MuStride>(Mu, 0)), d1 = Sub(x1, Gather<R::MuStride>(Mu, 1)),
                          d2 = Sub(x2, Gather<R::MuStride>(Mu, 2));
            __m256d inv[9];
            LoadMatrices(InvC, inv);
            const __m256d t0 = Add(Add(Mul(d0, inv[0]), Mul(d1, inv[1])), Mul(d2, inv[2]));
            const __m256d t1 = Add(Add(Mul(d0, inv[3]), Mul(d1, inv[4])), Mul(d2, inv[5]));
            const __m256d t2 = Add(Add(Mul(d0, inv[6]), Mul(d1, inv[7])), Mul(d2, inv[8]));
            const __m256d q = Add(Add(Mul(d0, t0), Mul(d1, t1)), Mul(d2, t2));
            const __m256d logDet = Gather<R::LogDetCStride>(model->LogDetC + p * R::LogDetCStride, 0);
            _mm256_storeu_pd(exponent + v, Add(Sub(Mul(Set(-0.5), logDet), Set(GAUSS3_LOG_NORMALISER)),
                                               Mul(Set(-0.5), q)));
        }
        for (int b = 0; b < kBlock; ++b) exponent[b] = exp(exponent[b]);

        for (int v = 0; v < kBlock; v += 4) {
            const mxSize32 p = p0 + v;
            double *Pi = model->Pi + p * R::PiStride, *Mu = model->Mu + p * R::MuStride;
            double *MuFore = model->MuFore + p * R::MuForeStride, *C = model->C + p * R::CStride;
            double *InvC = model->InvC + p * R::InvCStride, *Counter = model->Counter + p * R::CounterStride;
            const double *Den = model->Den + p * R::DenStride;
            const __m256d x0 = Colour(frame + p), x1 = Colour(frame + p + plane), x2 = Colour(frame + p + 2 * plane);

            __m256d P, P1;
            LoadWeights(Pi, P, P1);
            __m256d g = Mul(_mm256_loadu_pd(exponent + v), P);
            const __m256d notNumber = _mm256_or_pd(_mm256_cmp_pd(g, g, _CMP_UNORD_Q),
                                                   _mm256_cmp_pd(_mm256_andnot_pd(signBit, g), infinity, _CMP_EQ_OQ));
            g = Choose(notNumber, zero, g);

            const __m256d u = Mul(P1, Gather<R::DenStride>(Den, 0));
            const __m256d S = Add(Add(g, u), Set(1e-9));
            const __m256d rB = Div(g, S), rF = Div(u, S);
            _mm256_storeu_pd(stack + p, rB);
            _mm256_storeu_pd(stack + plane + p, rF);

            const __m256d K = Add(Mul(vW, P), Mul(vEps, rB));
            const __m256d weighted = _mm256_cmp_pd(K, zero, _CMP_NEQ_UQ);
            const __m256d a = Choose(weighted, Div(Mul(vW, P), K), one);
            const __m256d b = Choose(weighted, Div(Mul(vEps, rB), K), zero);

            const __m256d A = Mul(vW, Sub(one, P));
            const __m256d B = Mul(vEps, Sub(one, rB));
            const __m256d W = Add(A, B);
            const __m256d weightedF = _mm256_cmp_pd(W, zero, _CMP_NEQ_UQ);
            const __m256d aF = Choose(weightedF, Div(A, W), one);
            const __m256d bF = Choose(weightedF, Div(B, W), zero);

            const __m256d m0 = Add(Mul(a, Gather<R::MuStride>(Mu, 0)), Mul(b, x0));
            const __m256d m1 = Add(Mul(a, Gather<R::MuStride>(Mu, 1)), Mul(b, x1));
            const __m256d m2 = Add(Mul(a, Gather<R::MuStride>(Mu, 2)), Mul(b, x2));
            Scatter<R::MuStride>(Mu, 0, m0);
            Scatter<R::MuStride>(Mu, 1, m1);
            Scatter<R::MuStride>(Mu, 2, m2);
            Scatter<R::MuForeStride>(MuFore, 0, Add(Mul(aF, Gather<R::MuForeStride>(MuFore, 0)), Mul(bF, x0)));
            Scatter<R::MuForeStride>(MuFore, 1, Add(Mul(aF, Gather<R::MuForeStride>(MuFore, 1)), Mul(bF, x1)));
            Scatter<R::MuForeStride>(MuFore, 2, Add(Mul(aF, Gather<R::MuForeStride>(MuFore, 2)), Mul(bF, x2)));

            const __m256d e0 = Sub(x0, m0), e1 = Sub(x1, m1), e2 = Sub(x2, m2);
            __m256d c[9];
            LoadMatrices(C, c);
            const __m256d c10 = Add(Mul(a, c[1]), Mul(e1, Mul(b, e0)));
            const __m256d c20 = Add(Mul(a, c[2]), Mul(e2, Mul(b, e0)));
            const __m256d c21 = Add(Mul(a, c[5]), Mul(e2, Mul(b, e1)));
            const __m256d c00 = Add(Add(Mul(a, c[0]), Mul(e0, Mul(b, e0))), noise0);
            const __m256d c11 = Add(Add(Mul(a, c[4]), Mul(e1, Mul(b, e1))), noise1);
            const __m256d c22 = Add(Add(Mul(a, c[8]), Mul(e2, Mul(b, e2))), noise2);

            const __m256d c10c21 = Mul(c10, c21);
            const __m256d det =
                Sub(Sub(Sub(Add(Add(Mul(Mul(c00, c11), c22), Mul(c10c21, c20)), Mul(c10c21, c20)), Mul(c20, Mul(c11, c20))),
                        Mul(c22, Mul(c10, c10))),
                    Mul(c21, Mul(c00, c21)));
            _mm256_storeu_pd(determinant + v, det);
            const __m256d h = Div(one, det), minusH = _mm256_xor_pd(h, signBit);
            const __m256d i0 = Mul(Sub(Mul(c11, c22), Mul(c21, c21)), h);
            const __m256d i4 = Mul(Sub(Mul(c00, c22), Mul(c20, c20)), h);
            const __m256d i8 = Mul(Sub(Mul(c00, c11), Mul(c10, c10)), h);
            const __m256d i1 = Mul(minusH, Sub(Mul(c10, c22), Mul(c21, c20)));
            const __m256d i2 = Mul(Sub(Mul(c10, c21), Mul(c20, c11)), h);
            const __m256d i5 = Mul(minusH, Sub(Mul(c00, c21), Mul(c20, c10)));
            const __m256d inverse[9] = {i0, i1, i2, i1, i4, i5, i2, i5, i8};
            StoreMatrices(InvC, inverse);
            // The stored covariance is without the noise term.
            const __m256d covariance[9] = {Sub(c00, noise0), c10, c20, c10, Sub(c11, noise1), c21, c20, c21,
                                           Sub(c22, noise2)};
            StoreMatrices(C, covariance);
            StoreWeights(Pi, K, Add(Mul(vW, P1), Mul(vEps, rF)));
            _mm256_storeu_pd(background + p, rB);
            const __m256d counter = Gather<R::CounterStride>(Counter, 0);
            Scatter<R::CounterStride>(Counter, 0,
                                      Choose(_mm256_cmp_pd(rB, Set(0.5), _CMP_LT_OQ), Add(one, counter), zero));
        }
        double *LogDetC = model->LogDetC + p0 * R::LogDetCStride;
        for (int b = 0; b < kBlock; ++b) LogDetC[b * R::LogDetCStride] = log(determinant[b]);
    }
    return p0;
}

#else

mxSize32 UpdatePixelsAvx2(const unsigned char *, const ModelRecord *, double *, double *) { return 0; }

#endif
