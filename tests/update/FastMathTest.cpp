// The exp and log of the fast precision (SLEEF's 1.0-ULP functions) against
// the C library's double exp and log: the largest error in units in the
// last place of a float, over the arguments the update meets (exponents of
// a Gaussian term, determinants of a covariance plus noise), at every width
// this CPU has. The README quotes the figures this test prints.
#include <gtest/gtest.h>
#include <sleef.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

float ExpAvx2(float);
float LogAvx2(float);
float ExpAvx512(float);
float LogAvx512(float);

namespace {

// |got - exact| in units of the float spacing at the exact value.
double ulps(float got, double exact) {
    const float near = static_cast<float>(exact);
    const double spacing = static_cast<double>(std::nextafter(near, INFINITY)) - near;
    return std::fabs(static_cast<double>(got) - exact) / spacing;
}

double worst(const std::function<float(float)> &f, double (*exact)(double), const std::vector<float> &xs) {
    double w = 0;
    for (float x : xs) w = std::max(w, ulps(f(x), exact(static_cast<double>(x))));
    return w;
}

TEST(FastMath, ExpAndLogWithinOneUlpAtEveryWidth) {
    std::vector<float> exponents, determinants;
    for (float x = -87.0f; x <= 0.0f; x += 0.000731f) exponents.push_back(x);
    for (float x = 1e-3f; x <= 1e12f; x *= 1.00007f) determinants.push_back(x);
    ASSERT_GT(exponents.size(), 100000u);
    ASSERT_GT(determinants.size(), 300000u);
    struct Width {
        std::string name;
        bool present;
        std::function<float(float)> exp, log;
    } widths[] = {
        {"plain", true, Sleef_expf1_u10purec, Sleef_logf1_u10purec},
        {"AVX2", __builtin_cpu_supports("avx2") != 0, ExpAvx2, LogAvx2},
        {"AVX-512", __builtin_cpu_supports("avx512f") != 0, ExpAvx512, LogAvx512},
    };
    for (const Width &w : widths) {
        if (!w.present) continue;
        const double e = worst(w.exp, std::exp, exponents), l = worst(w.log, std::log, determinants);
        std::printf("%s: exp %.3f ULP on [-87, 0], log %.3f ULP on [1e-3, 1e12]\n", w.name.c_str(), e, l);
        EXPECT_LE(e, 1.0) << w.name;
        EXPECT_LE(l, 1.0) << w.name;
    }
}

} // namespace
