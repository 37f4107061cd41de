// Which lane width a kernel runs at on this machine: 1 (one double, the
// plain path), 4 (four doubles, AVX2) or 8 (eight doubles, AVX-512F). Every
// width gives the plain path's bits: a kernel's per-pixel body is written
// once, over a lane type, and runs the same IEEE additions, products and
// divisions of several pixels side by side, in each pixel's written order,
// with no fused multiply-add; exp and log stay the C library's scalar calls,
// one per pixel.
//
// The widest width both this build and the CPU have is taken.
// BACKDROP_SIMD=off|avx2|avx512 in the environment asks for width 1, 4 or
// 8; a width the CPU or the build lacks falls back, silently, to the widest
// one below it. Any other value (OFF, sse, an empty one) runs the plain
// path, with one warning on the host's console per loaded plug-in; a
// program of our own refuses it before it loads a plug-in.
#ifndef BACKDROP_CPU_DISPATCH_H
#define BACKDROP_CPU_DISPATCH_H

#include <stdlib.h>
#include <string.h>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define BACKDROP_HAVE_AVX2_PATH 1
// 32-bit Windows gives no more than 4-byte stack alignment, and spilling
// 64-byte vectors there is not safe with this tool chain: no AVX-512 path.
#if defined(_WIN32) && defined(__i386__)
#define BACKDROP_HAVE_AVX512_PATH 0
#else
#define BACKDROP_HAVE_AVX512_PATH 1
#endif
#else
#define BACKDROP_HAVE_AVX2_PATH 0
#define BACKDROP_HAVE_AVX512_PATH 0
#endif

// Whether this build and this CPU can run lanes of `width` doubles.
static inline int BackdropCpuHasLaneWidth(int width) {
    if (width == 1) return 1;
#if BACKDROP_HAVE_AVX2_PATH
    __builtin_cpu_init();
    if (width == 4) return __builtin_cpu_supports("avx2") ? 1 : 0;
#if BACKDROP_HAVE_AVX512_PATH
    if (width == 8) return __builtin_cpu_supports("avx512f") ? 1 : 0;
#endif
#endif
    return 0;
}

#define BACKDROP_SIMD_VALUES "off, avx2 or avx512"

// The width a BACKDROP_SIMD value asks for: 1, 4 or 8 for off, avx2 and
// avx512, 8 (the widest there is) when unset (null); 0 for any other value.
static inline int BackdropAskedLaneWidth(const char *setting) {
    if (setting == NULL) return 8;
    if (strcmp(setting, "off") == 0) return 1;
    if (strcmp(setting, "avx2") == 0) return 4;
    if (strcmp(setting, "avx512") == 0) return 8;
    return 0;
}

// The width the kernels take for a BACKDROP_SIMD value: the one it asks
// for, or the widest below it this build and CPU have; 1 for a value it
// does not take.
static inline int BackdropChooseLaneWidth(const char *setting) {
    const int asked = BackdropAskedLaneWidth(setting);
    if (asked >= 8 && BackdropCpuHasLaneWidth(8)) return 8;
    if (asked >= 4 && BackdropCpuHasLaneWidth(4)) return 4;
    return 1;
}

#ifdef __cplusplus
extern "C" {
#endif
// The lane width every kernel of this plug-in takes, decided on its first
// use (CpuDispatch.cpp, compiled into each plug-in). The first use prints
// the warning for a value of BACKDROP_SIMD it does not take, so it comes on
// a thread that may call the host: the gateway's.
int BackdropLaneWidth(void);
#ifdef __cplusplus
}
#endif

#endif
