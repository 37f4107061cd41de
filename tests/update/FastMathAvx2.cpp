// SLEEF's exp and log at the fast precision's AVX2 width, one lane; this
// file alone is compiled for AVX2.
#include <immintrin.h>
#include <sleef.h>

float ExpAvx2(float x) { return _mm256_cvtss_f32(Sleef_expf8_u10avx2(_mm256_set1_ps(x))); }
float LogAvx2(float x) { return _mm256_cvtss_f32(Sleef_logf8_u10avx2(_mm256_set1_ps(x))); }
