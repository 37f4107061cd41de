// Signed 32-bit arithmetic that wraps around instead of overflowing, the
// way 32-bit integer registers do. Index arithmetic of the smoother is
// defined this way for every input, so an extreme size can give a wrong
// index (which the range tests then reject or accept) but never undefined
// behaviour.
#ifndef BACKDROP_WRAP32_H
#define BACKDROP_WRAP32_H

#include <stdint.h>

// Two's complement reinterpretation without relying on out-of-range
// unsigned-to-signed conversion.
static inline int32_t ToInt32(uint32_t value) {
    return value <= (uint32_t)INT32_MAX ? (int32_t)value : (int32_t)(value - 2147483648u) - INT32_MAX - 1;
}

static inline int32_t WrapAdd32(int32_t a, int32_t b) { return ToInt32((uint32_t)a + (uint32_t)b); }

static inline int32_t WrapMul32(int32_t a, int32_t b) { return ToInt32((uint32_t)a * (uint32_t)b); }

#endif
