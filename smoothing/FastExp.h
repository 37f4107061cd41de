// Schraudolph's approximation of e^x, built directly in the bits of a
// double: the upper 32 bits are 1072632447 - trunc(x * -2^20 / ln 2), the
// lower 32 bits are zero. 1072632447 (3FEF127F) is the upper word of 1.0
// less the correction constant 60801.
//
// The construction is exact for arguments whose upper word lands in
// 0 .. 7FEFFFFF, about -709.049 <= x <= 709.822, where it stays within
// -3.94 % .. +1.97 % of e^x. Outside it is clamped to its end values:
//  - below (x under about -709.049, where e^x is already smaller than the
//    smallest normal double) the result is +0.0, the value at the lower end;
//  - above (x over about 709.822) the result is the largest value of the
//    construction, upper word 7FEFFFFF (1.7976922776554302e308), finite.
// A NaN argument gives NaN. So the weight is never negative, and never
// infinite for a number.
#ifndef BACKDROP_FAST_EXP_H
#define BACKDROP_FAST_EXP_H

#include <stdint.h>
#include <string.h>

// -2^20 / ln 2 written as a decimal; the quotient computed in double
// precision is one unit in the last place smaller in magnitude.
#define FAST_EXP_SCALE (-1512775.395195186)
#define FAST_EXP_OFFSET 1072632447
#define FAST_EXP_LARGEST_HIGH 0x7FEFFFFFu

// The double whose upper 32 bits are `high` and lower 32 bits zero.
static inline double DoubleFromHighWord(uint32_t high) {
    const uint64_t bits = (uint64_t)high << 32;
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

static inline double FastExp(double x) {
    const double product = x * FAST_EXP_SCALE;
    // Truncation gives 1072632447 up to here, so the upper word would
    // turn negative beyond (or the product would leave the 32-bit range).
    if (product >= 1072632448.0) return 0.0;
    // From here on the upper word would pass the largest finite double.
    if (product <= -1073802625.0) return DoubleFromHighWord(FAST_EXP_LARGEST_HIGH);
    if (product != product) return product;
    const int32_t n = (int32_t)product;
    return DoubleFromHighWord((uint32_t)(FAST_EXP_OFFSET - n));
}

#endif
