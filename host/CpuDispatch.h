// Which vector path a kernel takes on this machine. Every vector path gives
// the plain path's bits: it only runs the same IEEE additions, products and
// divisions of several pixels side by side, in each pixel's written order,
// with no fused multiply-add; exp and log stay the C library's scalar calls.
// BACKDROP_SIMD=off in the environment keeps every kernel on its plain path.
#ifndef BACKDROP_CPU_DISPATCH_H
#define BACKDROP_CPU_DISPATCH_H

#include <stdlib.h>
#include <string.h>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define BACKDROP_HAVE_AVX2_PATH 1
#define BACKDROP_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define BACKDROP_HAVE_AVX2_PATH 0
#define BACKDROP_TARGET_AVX2
#endif

static inline int BackdropUseAvx2(void) {
#if BACKDROP_HAVE_AVX2_PATH
    static const int use = [] {
        const char *setting = getenv("BACKDROP_SIMD");
        if (setting != NULL && strcmp(setting, "off") == 0) return 0;
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? 1 : 0;
    }();
    return use;
#else
    return 0;
#endif
}

#endif
