// Lane types of single-precision floats for the updater's body in the
// engine's fast precision: `FloatLanesOne` one float (the plain path),
// `FloatLanes8` eight (AVX2) and `FloatLanes16` sixteen (AVX-512F), with
// the operations of the double lanes (Lanes.h) that the body uses, and exp
// and log from SLEEF (its 1.0-ULP functions, one per width). None of this
// is bit for bit the double path, and the widths need not agree with each
// other in the last bit of exp and log: a model keeps one width for all
// its pixels.
//
// As in Lanes.h, a wide type exists only in a translation unit that
// defines BACKDROP_WIDE_LANES (4 or 8: the double lanes' widths the
// dispatch names) and is compiled for its instruction set.
#ifndef BACKDROP_FLOAT_LANES_H
#define BACKDROP_FLOAT_LANES_H

#include "Lanes.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <sleef.h>

namespace {

struct FloatLanesOne {
    typedef float V;
    typedef bool M;
    static const int width = 1;
    static inline V Set(double d) { return (float)d; }
    static inline V Zero() { return 0.0f; }
    static inline V Load(const float *p) { return p[0]; }
    static inline void Store(float *p, V v) { p[0] = v; }
    static inline V Bytes(const unsigned char *p) { return (float)p[0]; }
    static inline V Add(V a, V b) { return a + b; }
    static inline V Sub(V a, V b) { return a - b; }
    static inline V Mul(V a, V b) { return a * b; }
    static inline V Div(V a, V b) { return a / b; }
    static inline V Neg(V a) { return -a; }
    static inline M Less(V a, V b) { return a < b; }
    static inline M NotEqual(V a, V b) { return a != b; }
    static inline M NotFinite(V a) { return !(a - a == 0.0f); }
    static inline V Select(M m, V yes, V no) { return m ? yes : no; }
    static inline V Exp(V a) { return Sleef_expf1_u10purec(a); }
    static inline V Log(V a) { return Sleef_logf1_u10purec(a); }
};

#if BACKDROP_LANES_AVX2
struct FloatLanes8 {
    typedef __m256 V;
    typedef __m256 M;
    static const int width = 8;
    static inline V Set(double d) { return _mm256_set1_ps((float)d); }
    static inline V Zero() { return _mm256_setzero_ps(); }
    static inline V Load(const float *p) { return _mm256_loadu_ps(p); }
    static inline void Store(float *p, V v) { _mm256_storeu_ps(p, v); }
    static inline V Bytes(const unsigned char *p) {
        return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)p)));
    }
    static inline V Add(V a, V b) { return _mm256_add_ps(a, b); }
    static inline V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static inline V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static inline V Div(V a, V b) { return _mm256_div_ps(a, b); }
    static inline V Neg(V a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
    static inline M Less(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static inline M NotEqual(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_NEQ_UQ); }
    static inline M NotFinite(V a) {
        const V magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a);
        return _mm256_cmp_ps(magnitude, _mm256_set1_ps(__builtin_inff()), _CMP_NLT_UQ);
    }
    static inline V Select(M m, V yes, V no) { return _mm256_blendv_ps(no, yes, m); }
    static inline V Exp(V a) { return Sleef_expf8_u10avx2(a); }
    static inline V Log(V a) { return Sleef_logf8_u10avx2(a); }
};
#endif

#if BACKDROP_LANES_AVX512
struct FloatLanes16 {
    typedef __m512 V;
    typedef __mmask16 M;
    static const int width = 16;
    static inline V Set(double d) { return _mm512_set1_ps((float)d); }
    static inline V Zero() { return _mm512_setzero_ps(); }
    static inline V Load(const float *p) { return _mm512_loadu_ps(p); }
    static inline void Store(float *p, V v) { _mm512_storeu_ps(p, v); }
    static inline V Bytes(const unsigned char *p) {
        return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_loadu_si128((const __m128i *)p)));
    }
    static inline V Add(V a, V b) { return _mm512_add_ps(a, b); }
    static inline V Sub(V a, V b) { return _mm512_sub_ps(a, b); }
    static inline V Mul(V a, V b) { return _mm512_mul_ps(a, b); }
    static inline V Div(V a, V b) { return _mm512_div_ps(a, b); }
    static inline V Neg(V a) {
        return _mm512_castsi512_ps(_mm512_xor_epi32(_mm512_castps_si512(a), _mm512_set1_epi32(INT32_MIN)));
    }
    static inline M Less(V a, V b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
    static inline M NotEqual(V a, V b) { return _mm512_cmp_ps_mask(a, b, _CMP_NEQ_UQ); }
    static inline M NotFinite(V a) {
        return _mm512_cmp_ps_mask(_mm512_abs_ps(a), _mm512_set1_ps(__builtin_inff()), _CMP_NLT_UQ);
    }
    static inline V Select(M m, V yes, V no) { return _mm512_mask_blend_ps(m, no, yes); }
    static inline V Exp(V a) { return Sleef_expf16_u10avx512f(a); }
    static inline V Log(V a) { return Sleef_logf16_u10avx512f(a); }
};
#endif

} // namespace

#endif
