// The fast exponential: its bits inside the domain, and its end values
// outside.
#include "FastExp.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using backdrop::test::bits;

namespace {

uint64_t highWord(uint32_t high) { return uint64_t(high) << 32; }

} // namespace

TEST(FastExp, SampleValuesBitForBit) {
    struct Case {
        double x, expected;
    };
    const Case cases[] = {
        {0.0, 0.9710078239440918},   {-0.5, 0.6103343963623047},  {-1.0, 0.3748302459716797},
        {-2.0, 0.13207828998565674}, {1.0, 2.769420623779297},
    };
    for (const Case &c : cases) EXPECT_EQ(bits(FastExp(c.x)), bits(c.expected)) << "x = " << c.x;
    EXPECT_EQ(bits(FastExp(0.0)), highWord(0x3FEF127F));
    EXPECT_EQ(bits(FastExp(-0.0)), highWord(0x3FEF127F));
}

TEST(FastExp, UsesTheDecimalScaleNotTheComputedQuotient) {
    // Arguments whose product truncates one step further with the decimal
    // constant than with -2^20 / ln 2 evaluated in double precision.
    EXPECT_EQ(bits(FastExp(-661.036668216682)), highWord(1072632447u - 1000000007u));
    EXPECT_EQ(bits(FastExp(-6.610366635894253e-07)), highWord(1072632447u - 1u));
}

TEST(FastExp, StaysWithinItsErrorBoundOfTheExponential) {
    for (double x = -708.0; x <= 0.0; x += 0.01) {
        const double ratio = FastExp(x) / std::exp(x);
        ASSERT_GE(ratio, 1.0 - 0.0394) << "x = " << x;
        ASSERT_LE(ratio, 1.0 + 0.0197) << "x = " << x;
    }
}

TEST(FastExp, ClampsToTheEndValuesOutsideItsDomain) {
    const double inf = std::numeric_limits<double>::infinity();
    const uint64_t largest = highWord(0x7FEFFFFF);
    // Products of 1072632447.x truncate to the upper word 0; one more and
    // it would turn negative. Likewise -1073802624.x gives 7FEFFFFF.
    const double lowEdge = 1072632447.5 / FAST_EXP_SCALE, highEdge = -1073802624.5 / FAST_EXP_SCALE;
    struct Case {
        double x;
        uint64_t expected;
    };
    const Case cases[] = {
        {lowEdge, highWord(0)},                  // last value of the domain: +0.0
        {1072632446.5 / FAST_EXP_SCALE, highWord(1)}, // smallest positive result
        {1072632448.5 / FAST_EXP_SCALE, 0},      // upper word would be -1
        {-709.1, 0},
        {-1419.0, 0}, // product beyond the 32-bit range
        {-1.0e300, 0},
        {-inf, 0},
        {highEdge, largest}, // last value of the domain
        {-1073802623.5 / FAST_EXP_SCALE, highWord(0x7FEFFFFE)},
        {-1073802625.5 / FAST_EXP_SCALE, largest}, // upper word would be 7FF00000 (infinity)
        {709.9, largest},
        {1420.0, largest},
        {1.0e300, largest},
        {inf, largest},
    };
    for (const Case &c : cases) EXPECT_EQ(bits(FastExp(c.x)), c.expected) << "x = " << c.x;
    EXPECT_EQ(FastExp(709.9), 1.7976922776554302e308);
    EXPECT_TRUE(std::isnan(FastExp(std::numeric_limits<double>::quiet_NaN())));
}
