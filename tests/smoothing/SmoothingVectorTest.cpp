// The smoother's window loops at every lane width this CPU has (four and
// eight pixels to a vector) against width 1, bit for bit (NaN signs and payloads included), on
// random images of awkward sizes (fewer pixels than a lane, a last lane cut
// short, windows wider than the image) with weights and values that reach
// FastExp's clamps, NaN and infinities.
#include "CpuDispatch.h"
#include "MaskedWindowSum.h"
#include "SmoothingPass.h"
#include "WindowTables.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

using backdrop::test::sameBits;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Shape {
    int32_t rows, cols, K;
};
// Sizes around the vector width, both window parities, windows wider than
// the image in either direction.
const Shape kShapes[] = {{1, 1, 3}, {1, 3, 5}, {2, 2, 3}, {3, 3, 2}, {5, 1, 3}, {7, 5, 5}, {6, 9, 4},
                         {13, 11, 9}, {4, 17, 3}, {31, 3, 7}, {2, 40, 5}, {16, 16, 1}, {3, 5, 3}, {9, 7, 5}};

// Random doubles with every 17th value an edge case: NaN, infinities,
// zero, negative zero, huge.
std::vector<double> randomValues(std::mt19937 &rng, size_t count, double lo, double hi) {
    std::uniform_real_distribution<double> dist(lo, hi);
    const double edges[] = {kNaN, kInf, -kInf, 0.0, -0.0, 1e300, -1e300};
    std::vector<double> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = i % 17 == 16 ? edges[(i / 17) % 7] : dist(rng);
    return v;
}

struct Window {
    std::vector<int32_t> offsets;
    std::vector<double> dr, dc;
    explicit Window(const Shape &s)
        : offsets(static_cast<size_t>(s.K * s.K)), dr(offsets.size()), dc(offsets.size()) {
        WindowOffsets(offsets.data(), dr.data(), dc.data(), s.rows, s.K);
    }
};

void expectMaskedWindowSumGivesThePlainBits(int width) {
    if (!BackdropCpuHasLaneWidth(width)) GTEST_SKIP() << "this build or CPU has no lanes of " << width << " doubles";
    std::mt19937 rng(11);
    for (const Shape &s : kShapes) {
        const int32_t N = s.rows * s.cols, entries = s.K * s.K;
        const Window win(s);
        const std::vector<double> values = randomValues(rng, static_cast<size_t>(N), -100, 100);
        const std::vector<double> weights = randomValues(rng, static_cast<size_t>(entries), -2, 2);
        const std::vector<double> start = randomValues(rng, static_cast<size_t>(N), -1, 1);
        std::vector<double> plain = start, wide = start;
        MaskedWindowSumAtWidth(1, values.data(), weights.data(), plain.data(), win.offsets.data(), N, entries);
        MaskedWindowSumAtWidth(width, values.data(), weights.data(), wide.data(), win.offsets.data(), N, entries);
        EXPECT_TRUE(sameBits(plain, wide)) << s.rows << " x " << s.cols << ", K " << s.K;
    }
}

void expectSmoothPixelsGivesThePlainBits(int width) {
    if (!BackdropCpuHasLaneWidth(width)) GTEST_SKIP() << "this build or CPU has no lanes of " << width << " doubles";
    std::mt19937 rng(12);
    // Bandwidths that keep the kernel weights ordinary, push them below
    // and above FastExp's domain, and a NaN one.
    const double coefs[] = {-0.02, -1e-3, -1e6, 1e6, kNaN};
    for (const Shape &s : kShapes) {
        for (double coef : coefs) {
            const int32_t N = s.rows * s.cols, entries = s.K * s.K;
            const size_t n = static_cast<size_t>(N);
            const Window win(s);
            const std::vector<double> mu = randomValues(rng, 3 * n, 0, 255), c = randomValues(rng, 9 * n, -50, 50),
                                      pi = randomValues(rng, n, 0, 1);
            const std::vector<double> sxx = randomValues(rng, n, 0, 20), sxy = randomValues(rng, n, -10, 10),
                                      syy = randomValues(rng, n, 0, 20);
            const SmoothingPlanes in = {mu.data(), c.data(), pi.data()};
            const SmoothingWindow window = {N,          entries,           coef,          sxx.data(),
                                            sxy.data(), syy.data(),        win.offsets.data(),
                                            win.dr.data(), win.dc.data()};
            std::vector<double> muA(3 * n, -7.0), cA(9 * n, -7.0), piA(n, -7.0);
            std::vector<double> muB = muA, cB = cA, piB = piA;
            const SmoothedPlanes plain = {muA.data(), cA.data(), piA.data()};
            const SmoothedPlanes wide = {muB.data(), cB.data(), piB.data()};
            SmoothPixelsAtWidth(1, &in, &plain, &window);
            SmoothPixelsAtWidth(width, &in, &wide, &window);
            EXPECT_TRUE(sameBits(muA, muB) && sameBits(cA, cB) && sameBits(piA, piB))
                << s.rows << " x " << s.cols << ", K " << s.K << ", coef " << coef;
        }
    }
}

} // namespace

TEST(SmoothingLanes, MaskedWindowSumAtFourLanesGivesThePlainBits) { expectMaskedWindowSumGivesThePlainBits(4); }
TEST(SmoothingLanes, MaskedWindowSumAtEightLanesGivesThePlainBits) { expectMaskedWindowSumGivesThePlainBits(8); }
TEST(SmoothingLanes, SmoothPixelsAtFourLanesGivesThePlainBits) { expectSmoothPixelsGivesThePlainBits(4); }
TEST(SmoothingLanes, SmoothPixelsAtEightLanesGivesThePlainBits) { expectSmoothPixelsGivesThePlainBits(8); }

// Neighbours whose weight underflows to 0 hold infinities (0 times
// infinity: the NaN 0xFFF8...) beside centres that hold NaN (0x7FF8...):
// both meet in each sum. The smoothed values leave as 0x7FF8000000000000 at
// every width.
TEST(SmoothingLanes, NaNsLeaveAsTheOneQuietNaNAtEveryWidth) {
    const Shape s = {1, 19, 3};
    const int32_t N = s.rows * s.cols, entries = s.K * s.K;
    const size_t n = static_cast<size_t>(N);
    const Window win(s);
    std::vector<double> mu(3 * n), c(9 * n), pi(n);
    for (size_t i = 0; i < mu.size(); ++i) mu[i] = i % 2 ? kInf : kNaN;
    for (size_t i = 0; i < c.size(); ++i) c[i] = i % 2 ? -kInf : kNaN;
    for (size_t i = 0; i < pi.size(); ++i) pi[i] = i % 2 ? kInf : kNaN;
    // Steep structure sums: a neighbour's weight is FastExp(-2e7) = 0, the
    // centre's FastExp(0) = 0.971.
    const std::vector<double> sxx(n, 20.0), sxy(n, 0.0), syy(n, 20.0);
    const SmoothingPlanes in = {mu.data(), c.data(), pi.data()};
    const SmoothingWindow window = {N, entries, -1e6, sxx.data(), sxy.data(), syy.data(), win.offsets.data(),
                                    win.dr.data(), win.dc.data()};
    std::vector<double> muA(3 * n), cA(9 * n), piA(n);
    const SmoothedPlanes plain = {muA.data(), cA.data(), piA.data()};
    SmoothPixelsAtWidth(1, &in, &plain, &window);
    for (const std::vector<double> *v : {&muA, &cA, &piA})
        for (double x : *v) EXPECT_EQ(backdrop::test::bits(x), 0x7FF8000000000000ull);
    for (int width : {4, 8}) {
        if (!BackdropCpuHasLaneWidth(width)) continue;
        std::vector<double> muB(3 * n), cB(9 * n), piB(n);
        const SmoothedPlanes wide = {muB.data(), cB.data(), piB.data()};
        SmoothPixelsAtWidth(width, &in, &wide, &window);
        EXPECT_TRUE(sameBits(muA, muB) && sameBits(cA, cB) && sameBits(piA, piB)) << "width " << width;
    }
}
