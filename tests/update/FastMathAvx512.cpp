// SLEEF's exp and log at the fast precision's AVX-512 width, one lane;
// this file alone is compiled for AVX-512F.
#include <immintrin.h>
#include <sleef.h>

float ExpAvx512(float x) { return _mm512_cvtss_f32(Sleef_expf16_u10avx512f(_mm512_set1_ps(x))); }
float LogAvx512(float x) { return _mm512_cvtss_f32(Sleef_logf16_u10avx512f(_mm512_set1_ps(x))); }
