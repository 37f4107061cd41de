// Lane types for the kernels' per-pixel bodies: `LanesOne` is one double
// (the plain path), `LanesAvx2` four doubles and `LanesAvx512` eight, each
// with the same small set of operations. An operation on a lane type does to
// every lane exactly what the plain operator does to one double (IEEE
// addition, subtraction, product, quotient, comparison), so a body written
// once over the lane type gives the same bits at every width.
//
// A wide type exists only in a translation unit compiled for its
// instruction set: one that defines BACKDROP_WIDE_LANES (4 or 8) before
// including this header and is compiled with -mavx2 or -mavx512f. Where a
// build gives every file the same flags (MATLAB's mex), GCC gets the
// instruction set from the pragma below, for the code that follows it.
// Everything here has internal linkage, so no function compiled for a wide
// instruction set can stand in for the plain one of another translation
// unit. BACKDROP_LANES_AVX2 and BACKDROP_LANES_AVX512 say which exist.
#ifndef BACKDROP_LANES_H
#define BACKDROP_LANES_H

#include "CpuDispatch.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(BACKDROP_WIDE_LANES) && BACKDROP_HAVE_AVX2_PATH
#if defined(__GNUC__) && !defined(__clang__)
#if BACKDROP_WIDE_LANES == 8 && BACKDROP_HAVE_AVX512_PATH && !defined(__AVX512F__)
#pragma GCC target("avx512f")
#define BACKDROP_LANES_BY_PRAGMA 8
#elif BACKDROP_WIDE_LANES == 4 && !defined(__AVX2__)
#pragma GCC target("avx2")
#define BACKDROP_LANES_BY_PRAGMA 4
#endif
#endif
#if defined(__AVX2__) || defined(BACKDROP_LANES_BY_PRAGMA)
#define BACKDROP_LANES_AVX2 1
#endif
#if BACKDROP_HAVE_AVX512_PATH && (defined(__AVX512F__) || BACKDROP_LANES_BY_PRAGMA == 8)
#define BACKDROP_LANES_AVX512 1
#endif
#endif
#ifndef BACKDROP_LANES_AVX2
#define BACKDROP_LANES_AVX2 0
#endif
#ifndef BACKDROP_LANES_AVX512
#define BACKDROP_LANES_AVX512 0
#endif

#if BACKDROP_LANES_AVX2
#if BACKDROP_LANES_AVX512 && defined(__GNUC__) && !defined(__clang__)
// GCC 12 warns of the placeholder operands inside its own AVX-512
// intrinsics.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#endif

namespace {

// Operations every lane type has (V the lane value, M a per-lane mask):
//   width; Set(d); Zero(); Load(p), Store(p, v): `width` doubles in a row;
//   Fields<S, C>(p, v): element k < C of the blocks of `width` pixels in a
//   row, pixel l's block at p + l*S, into v[k]; StoreFields<S, C> back;
//   Bytes(p): `width` bytes in a row as doubles; Add Sub Mul Div Neg;
//   Less, Greater, LessEqual, NotEqual (true for NaN), NotFinite (NaN or infinite);
//   And, Select(m, yes, no), Any(m); InImage, Whole, LoadWhere for
//   neighbours that may lie outside an image (below); Canonical(v).
//
// Canonical(v) is v, or the quiet NaN 0x7FF8000000000000 when v is a NaN.
// Which of two NaN operands a sum or product passes on, and so the NaN's
// sign and payload, depends on the operand order the compiler picks for
// that instruction, in the plain path as in the wide ones; and an invalid
// operation (0 times infinity) gives 0xFFF8000000000000 on x86. Every value
// a kernel computes and stores goes through Canonical, so a NaN leaves a
// kernel with the same bits at every width and in every build. Values that
// are only copied keep their bits.
#define BACKDROP_CANONICAL_NAN_BITS 0x7FF8000000000000ull

static inline double BackdropCanonicalNaN() {
    const uint64_t bits = BACKDROP_CANONICAL_NAN_BITS;
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

struct LanesOne {
    typedef double V;
    typedef bool M;
    static const int width = 1;
    static inline V Set(double d) { return d; }
    static inline V Zero() { return 0.0; }
    static inline V Load(const double *p) { return p[0]; }
    static inline void Store(double *p, V v) { p[0] = v; }
    template <ptrdiff_t S, int C> static inline void Fields(const double *p, V v[C]) {
        for (int k = 0; k < C; ++k) v[k] = p[k];
    }
    template <ptrdiff_t S, int C> static inline void StoreFields(double *p, const V v[C]) {
        for (int k = 0; k < C; ++k) p[k] = v[k];
    }
    static inline V Bytes(const unsigned char *p) { return (double)p[0]; }
    static inline V Add(V a, V b) { return a + b; }
    static inline V Sub(V a, V b) { return a - b; }
    static inline V Mul(V a, V b) { return a * b; }
    static inline V Div(V a, V b) { return a / b; }
    static inline V Neg(V a) { return -a; }
    static inline M Less(V a, V b) { return a < b; }
    static inline M Greater(V a, V b) { return a > b; }
    static inline M LessEqual(V a, V b) { return a <= b; }
    static inline M NotEqual(V a, V b) { return a != b; }
    static inline M NotFinite(V a) { return a != a || a == __builtin_inf() || a == -__builtin_inf(); }
    static inline M And(M a, M b) { return a && b; }
    static inline V Select(M m, V yes, V no) { return m ? yes : no; }
    // Lanes first .. first + width - 1 (32-bit unsigned, wrapping) that lie
    // in 0 .. N-1; Whole: all of them do. LoadWhere reads only those.
    static inline M InImage(uint32_t first, int32_t N) { return first < (uint32_t)N; }
    static inline bool Whole(uint32_t first, int32_t N) { return first < (uint32_t)N; }
    static inline bool Any(M m) { return m; }
    static inline V LoadWhere(const double *plane, uint32_t first, M m) { return m ? plane[first] : 0.0; }
    // Tested on the bits, so no rewriting of a NaN comparison can drop it.
    static inline V Canonical(V a) {
        uint64_t bits;
        memcpy(&bits, &a, sizeof bits);
        return (bits & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull ? BackdropCanonicalNaN() : a;
    }
};

#if BACKDROP_LANES_AVX2
struct LanesAvx2 {
    typedef __m256d V;
    typedef __m256d M; // all-ones lanes where true
    static const int width = 4;
    static inline V Set(double d) { return _mm256_set1_pd(d); }
    static inline V Zero() { return _mm256_setzero_pd(); }
    static inline V Load(const double *p) { return _mm256_loadu_pd(p); }
    static inline void Store(double *p, V v) { _mm256_storeu_pd(p, v); }

    // Rows a, b, c, d of a 4 x 4 block become its columns (and back).
    static inline void Transpose4(V &a, V &b, V &c, V &d) {
        const V t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
        const V t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
        a = _mm256_permute2f128_pd(t0, t2, 0x20);
        b = _mm256_permute2f128_pd(t1, t3, 0x20);
        c = _mm256_permute2f128_pd(t0, t2, 0x31);
        d = _mm256_permute2f128_pd(t1, t3, 0x31);
    }

    template <ptrdiff_t S, int C> static inline void Fields(const double *p, V v[C]) {
        if (S == 1 && C == 1) {
            v[0] = _mm256_loadu_pd(p);
        } else if (S == 2 && C == 2) {
            const V a = _mm256_loadu_pd(p), b = _mm256_loadu_pd(p + 4);
            v[0] = _mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b), 0xD8);
            v[1] = _mm256_permute4x64_pd(_mm256_unpackhi_pd(a, b), 0xD8);
        } else if (S == 3 && C == 3) {
            // a = x0 y0 z0 x1, b = y1 z1 x2 y2, c = z2 x3 y3 z3.
            const V a = _mm256_loadu_pd(p), b = _mm256_loadu_pd(p + 4), c = _mm256_loadu_pd(p + 8);
            const V m1 = _mm256_permute2f128_pd(a, c, 0x21); // z0 x1 z2 x3
            const V m2 = _mm256_blend_pd(a, c, 0xC);          // x0 y0 y3 z3
            v[0] = _mm256_blend_pd(_mm256_blend_pd(m2, m1, 0xA), b, 0x4);
            v[1] = _mm256_blend_pd(_mm256_permute_pd(m2, 0x5), _mm256_permute_pd(b, 0x5), 0x6);
            v[2] = _mm256_blend_pd(_mm256_blend_pd(m1, b, 0x2), m2, 0x8);
        } else if (S == 9 && C == 9) {
            for (int half = 0; half < 2; ++half) {
                V r0 = _mm256_loadu_pd(p + 4 * half), r1 = _mm256_loadu_pd(p + 9 + 4 * half);
                V r2 = _mm256_loadu_pd(p + 18 + 4 * half), r3 = _mm256_loadu_pd(p + 27 + 4 * half);
                Transpose4(r0, r1, r2, r3);
                v[4 * half] = r0;
                v[4 * half + 1] = r1;
                v[4 * half + 2] = r2;
                v[4 * half + 3] = r3;
            }
            v[8] = _mm256_setr_pd(p[8], p[17], p[26], p[35]);
        } else {
            for (int k = 0; k < C; ++k) v[k] = _mm256_setr_pd(p[k], p[S + k], p[2 * S + k], p[3 * S + k]);
        }
    }

    template <ptrdiff_t S, int C> static inline void StoreFields(double *p, const V v[C]) {
        if (S == 1 && C == 1) {
            _mm256_storeu_pd(p, v[0]);
        } else if (S == 2 && C == 2) {
            const V x = _mm256_permute4x64_pd(v[0], 0xD8), y = _mm256_permute4x64_pd(v[1], 0xD8);
            _mm256_storeu_pd(p, _mm256_unpacklo_pd(x, y));
            _mm256_storeu_pd(p + 4, _mm256_unpackhi_pd(x, y));
        } else if (S == 3 && C == 3) {
            const V ys = _mm256_permute_pd(v[1], 0x5);
            const V m2 = _mm256_blend_pd(_mm256_blend_pd(v[0], ys, 0x6), v[2], 0x8);
            const V m1 = _mm256_blend_pd(v[2], v[0], 0xA);
            const V b = _mm256_blend_pd(_mm256_blend_pd(ys, v[2], 0x2), v[0], 0x4);
            _mm256_storeu_pd(p, _mm256_permute2f128_pd(m2, m1, 0x20));
            _mm256_storeu_pd(p + 4, b);
            _mm256_storeu_pd(p + 8, _mm256_permute2f128_pd(m1, m2, 0x31));
        } else if (S == 9 && C == 9) {
            for (int half = 0; half < 2; ++half) {
                V r0 = v[4 * half], r1 = v[4 * half + 1], r2 = v[4 * half + 2], r3 = v[4 * half + 3];
                Transpose4(r0, r1, r2, r3);
                _mm256_storeu_pd(p + 4 * half, r0);
                _mm256_storeu_pd(p + 9 + 4 * half, r1);
                _mm256_storeu_pd(p + 18 + 4 * half, r2);
                _mm256_storeu_pd(p + 27 + 4 * half, r3);
            }
            StoreColumn(p + 8, 9, v[8]);
        } else {
            for (int k = 0; k < C; ++k) StoreColumn(p + k, S, v[k]);
        }
    }
    static inline void StoreColumn(double *p, ptrdiff_t S, V v) {
        const __m128d low = _mm256_castpd256_pd128(v), high = _mm256_extractf128_pd(v, 1);
        _mm_storel_pd(p, low);
        _mm_storeh_pd(p + S, low);
        _mm_storel_pd(p + 2 * S, high);
        _mm_storeh_pd(p + 3 * S, high);
    }

    static inline V Bytes(const unsigned char *p) {
        int32_t four;
        memcpy(&four, p, sizeof four);
        return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)));
    }
    static inline V Add(V a, V b) { return _mm256_add_pd(a, b); }
    static inline V Sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static inline V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static inline V Div(V a, V b) { return _mm256_div_pd(a, b); }
    static inline V Neg(V a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
    static inline M Less(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static inline M Greater(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static inline M LessEqual(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    static inline M NotEqual(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ); }
    static inline M NotFinite(V a) {
        const V magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), a);
        return _mm256_cmp_pd(magnitude, _mm256_set1_pd(__builtin_inf()), _CMP_NLT_UQ);
    }
    static inline M And(M a, M b) { return _mm256_and_pd(a, b); }
    static inline V Select(M m, V yes, V no) { return _mm256_blendv_pd(no, yes, m); }
    static inline M InImage(uint32_t first, int32_t N) {
        const __m256i lane = _mm256_add_epi64(_mm256_set1_epi64x((long long)first), _mm256_setr_epi64x(0, 1, 2, 3));
        // 32-bit wrap of first + l, then an unsigned compare against N done
        // as a signed one on 64-bit lanes (both sides lie in 0 .. 2^32 - 1).
        const __m256i wrapped = _mm256_and_si256(lane, _mm256_set1_epi64x(0xFFFFFFFFll));
        return _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_set1_epi64x((long long)N), wrapped));
    }
    static inline bool Whole(uint32_t first, int32_t N) { return first < (uint32_t)N && first + 3u < (uint32_t)N; }
    static inline bool Any(M m) { return !_mm256_testz_si256(_mm256_castpd_si256(m), _mm256_castpd_si256(m)); }
    // Lane 0 at the signed index, so lanes that wrap past 0 from a negative
    // first index still read the right element.
    static inline V LoadWhere(const double *plane, uint32_t first, M m) {
        return _mm256_maskload_pd(plane + (ptrdiff_t)(int32_t)first, _mm256_castpd_si256(m));
    }
    static inline V Canonical(V a) {
        return _mm256_blendv_pd(a, _mm256_set1_pd(BackdropCanonicalNaN()), _mm256_cmp_pd(a, a, _CMP_UNORD_Q));
    }
};
#endif

#if BACKDROP_LANES_AVX512
struct LanesAvx512 {
    typedef __m512d V;
    typedef __mmask8 M;
    static const int width = 8;
    static inline V Set(double d) { return _mm512_set1_pd(d); }
    static inline V Zero() { return _mm512_setzero_pd(); }
    static inline V Load(const double *p) { return _mm512_loadu_pd(p); }
    static inline void Store(double *p, V v) { _mm512_storeu_pd(p, v); }
    template <ptrdiff_t S> static inline __m512i Steps() {
        return _mm512_setr_epi64(0, S, 2 * S, 3 * S, 4 * S, 5 * S, 6 * S, 7 * S);
    }
    // Blocks of fields go through two halves of four pixels, each moved
    // with the four-lane type's loads and shuffles: a gather or scatter of
    // eight strided doubles costs several times as much on some cores
    // (AMD's Zen 4 among them), and the values are only moved, so the bits
    // are the same either way.
    template <ptrdiff_t S, int C> static inline void Fields(const double *p, V v[C]) {
        if (S == 1 && C == 1) {
            v[0] = _mm512_loadu_pd(p);
            return;
        }
        LanesAvx2::V low[C], high[C];
        LanesAvx2::Fields<S, C>(p, low);
        LanesAvx2::Fields<S, C>(p + 4 * S, high);
        for (int k = 0; k < C; ++k) v[k] = _mm512_insertf64x4(_mm512_zextpd256_pd512(low[k]), high[k], 1);
    }
    template <ptrdiff_t S, int C> static inline void StoreFields(double *p, const V v[C]) {
        if (S == 1 && C == 1) {
            _mm512_storeu_pd(p, v[0]);
            return;
        }
        LanesAvx2::V low[C], high[C];
        for (int k = 0; k < C; ++k) {
            low[k] = _mm512_castpd512_pd256(v[k]);
            high[k] = _mm512_extractf64x4_pd(v[k], 1);
        }
        LanesAvx2::StoreFields<S, C>(p, low);
        LanesAvx2::StoreFields<S, C>(p + 4 * S, high);
    }
    static inline V Bytes(const unsigned char *p) {
        return _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)p)));
    }
    static inline V Add(V a, V b) { return _mm512_add_pd(a, b); }
    static inline V Sub(V a, V b) { return _mm512_sub_pd(a, b); }
    static inline V Mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static inline V Div(V a, V b) { return _mm512_div_pd(a, b); }
    static inline V Neg(V a) {
        return _mm512_castsi512_pd(_mm512_xor_epi64(_mm512_castpd_si512(a), _mm512_set1_epi64(INT64_MIN)));
    }
    static inline M Less(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static inline M Greater(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static inline M LessEqual(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
    static inline M NotEqual(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_NEQ_UQ); }
    static inline M NotFinite(V a) {
        return _mm512_cmp_pd_mask(_mm512_abs_pd(a), _mm512_set1_pd(__builtin_inf()), _CMP_NLT_UQ);
    }
    static inline M And(M a, M b) { return (M)(a & b); }
    static inline V Select(M m, V yes, V no) { return _mm512_mask_blend_pd(m, no, yes); }
    static inline M InImage(uint32_t first, int32_t N) {
        const __m512i lane = _mm512_add_epi64(_mm512_set1_epi64((long long)first), Steps<1>());
        const __m512i wrapped = _mm512_and_epi64(lane, _mm512_set1_epi64(0xFFFFFFFFll));
        return _mm512_cmplt_epu64_mask(wrapped, _mm512_set1_epi64((long long)N));
    }
    static inline bool Whole(uint32_t first, int32_t N) { return first < (uint32_t)N && first + 7u < (uint32_t)N; }
    static inline bool Any(M m) { return m != 0; }
    static inline V LoadWhere(const double *plane, uint32_t first, M m) {
        return _mm512_mask_loadu_pd(_mm512_setzero_pd(), m, plane + (ptrdiff_t)(int32_t)first);
    }
    static inline V Canonical(V a) {
        return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(a, a, _CMP_UNORD_Q), a, _mm512_set1_pd(BackdropCanonicalNaN()));
    }
};
#endif

} // namespace

#endif
