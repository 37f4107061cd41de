// The dense kernels: sizes and their binding, summation order, aliasing and
// the destination rules. Every kernel runs as a host call, which shows that
// none of them takes scratch memory.
#include "MatesLap.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace backdrop;
using backdrop::test::sameBits;

namespace {

// The expected results never hold this value, so an element that still equals it after a call was
// not written. Buffers are filled with it first, and many have one element more than the kernel
// should write, which shows a write past the end.
const double kUntouched = -777.0;

// The checks are EXPECT, not ASSERT, so a failed call is reported with its message and the caller
// still goes on to compare the results.
void runKernel(const std::function<void()> &body) {
    const host::CallReport report = host::hostCall(body);
    EXPECT_FALSE(report.failed) << report.message;
    EXPECT_EQ(report.buffersTaken, 0u) << "kernels allocate nothing";
}

} // namespace

TEST(MatesLapKernels, MatrixProductBindsRowsInnerAndColumns) {
    struct Case {
        const char *name;
        std::vector<double> A, B;
        mxSize32 m, k, n;
        std::vector<double> out; // expected, with room for a sentinel after the m*n results
    };
    const std::vector<double> d = {1, 2, 3};
    // Matrices are stored by column, so element (i, p) of A is A[i + m * p]. In the 2 x 3 times 3
    // x 2 case, out[1] is row 2 of A times column 1 of B: 2 * 1 + 4 * 0 + 6 * 1 = 8.
    const Case cases[] = {
        {"outer product d d' with sizes (3, 1, 3)", d, d, 3, 1, 3, {1, 2, 3, 2, 4, 6, 3, 6, 9, kUntouched}},
        {"squared norm d' d with sizes (1, 3, 1)", d, d, 1, 3, 1, {14, kUntouched}},
        {"inner dimension 0 fills the output with 0.0", {}, {}, 2, 0, 3, {0, 0, 0, 0, 0, 0, kUntouched}},
        {"no rows writes nothing", {}, {1, 2}, 0, 2, 1, {kUntouched}},
        {"no columns writes nothing", {1, 2}, {}, 1, 2, 0, {kUntouched}},
        // A = [1 3 5; 2 4 6], B = [1 0; 0 1; 1 1]: A B = [6 8; 8 10].
        {"2 x 3 times 3 x 2", {1, 2, 3, 4, 5, 6}, {1, 0, 1, 0, 1, 1}, 2, 3, 2, {6, 8, 8, 10, kUntouched}},
        // Summed from 0.0 in ascending p: (1 + 1e100) - 1e100 is 0, any other order gives 1.
        {"sum in ascending inner index", {1, 1e100, -1e100}, {1, 1, 1}, 1, 3, 1, {0, kUntouched}},
        // Starting from 0.0, a product of -0.0 sums to +0.0.
        {"sum starts from +0.0", {-0.0}, {1}, 1, 1, 1, {0.0, kUntouched}},
    };
    for (const Case &c : cases) {
        // Sized from the expected values, so with no rows or no columns the buffer is the sentinel
        // alone. The inputs may be empty vectors, whose data() can be null; a kernel must not read
        // them when a size is 0.
        std::vector<double> out(c.out.size(), kUntouched);
        runKernel([&] { MatrixProduct(c.A.data(), c.B.data(), out.data(), c.m, c.k, c.n); });
        // The signed-zero case needs a comparison of bits, because == holds -0.0 equal to 0.0.
        EXPECT_TRUE(sameBits(out, c.out)) << c.name;
    }
}

TEST(MatesLapKernels, ElementWiseKernelsMayWriteOverEitherInput) {
    const std::vector<double> a0 = {1, 2, 3, 4, 5, 6}, b0 = {10, 20, 30, 40, 50, 60};
    struct Case {
        const char *name;
        std::function<void(double *a, double *b)> call; // writes over a or b
        // Selects which of the two buffers is compared with expected; the other one must still
        // equal its starting values.
        bool intoA;
        std::vector<double> expected;
    };
    // Where there are rows, the matrix sizes are 2 x 3, 3 x 2 or 6 x 1, all six elements, so one
    // expected list fits whatever the shape. The Difference of length 4 stops at 40 - 4 = -36 with
    // the sign turned, and b keeps its 50 and 60.
    const Case cases[] = {
        {"MatrixSum (a, b, a) accumulates b into a", [](double *a, double *b) { MatrixSum(a, b, a, 2, 3); }, true,
         {11, 22, 33, 44, 55, 66}},
        {"MatrixSum (a, b, b)", [](double *a, double *b) { MatrixSum(a, b, b, 3, 2); }, false,
         {11, 22, 33, 44, 55, 66}},
        {"ScalarMatrixProduct (a, a) scales a", [](double *a, double *) { ScalarMatrixProduct(a, a, 2, 3, 0.5); },
         true, {0.5, 1, 1.5, 2, 2.5, 3}},
        {"MatrixDifference (a, b, b)", [](double *a, double *b) { MatrixDifference(a, b, b, 2, 3); }, false,
         {-9, -18, -27, -36, -45, -54}},
        {"MatrixDifference (a, b, a)", [](double *a, double *b) { MatrixDifference(a, b, a, 6, 1); }, true,
         {-9, -18, -27, -36, -45, -54}},
        {"Difference (a, b, a)", [](double *a, double *b) { Difference(a, b, a, 6); }, true,
         {-9, -18, -27, -36, -45, -54}},
        {"Difference of length 4 leaves the rest", [](double *a, double *b) { Difference(a, b, b, 4); }, false,
         {-9, -18, -27, -36, 50, 60}},
        {"MatrixSum with no rows writes nothing", [](double *a, double *b) { MatrixSum(a, b, a, 0, 3); }, true, a0},
    };
    for (const Case &c : cases) {
        // Fresh copies for each case, since the call overwrites one of them.
        std::vector<double> a = a0, b = b0;
        runKernel([&] { c.call(a.data(), b.data()); });
        EXPECT_TRUE(sameBits(c.intoA ? a : b, c.expected)) << c.name;
        EXPECT_TRUE(sameBits(c.intoA ? b : a, c.intoA ? b0 : a0)) << c.name << ": the other input is unchanged";
    }
}

TEST(MatesLapKernels, SquaredNormSumsFromZeroAndWritesZeroForNoElements) {
    struct Case {
        const char *name;
        std::vector<double> v;
        mxSize32 n;
        double expected;
    };
    // With n = 0 the vector still holds a 5, so reading it would give 25 instead of 0. With n = 2
    // the sum is 1 + 4 = 5 and the 3 is left out.
    const Case cases[] = {
        {"n = 0", {5}, 0, 0.0},
        {"three values", {1, -2, 3}, 3, 14.0},
        {"only the first n values", {1, -2, 3}, 2, 5.0},
    };
    for (const Case &c : cases) {
        // Starting from the sentinel shows that n = 0 stores a zero rather than leaving the output
        // alone.
        double out = kUntouched;
        runKernel([&] { SquaredNorm(c.v.data(), &out, c.n); });
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(MatesLapKernels, TrasposeAndDiagonalReads) {
    // 2 x 3 [1 2 3; 4 5 6] stored (1, 4, 2, 5, 3, 6) becomes 3 x 2 stored (1, 2, 3, 4, 5, 6).
    const std::vector<double> src = {1, 4, 2, 5, 3, 6};
    std::vector<double> dst(6, kUntouched), back(6, kUntouched);
    // The second call reads what the first wrote, so the order matters, and its sizes are swapped
    // because its source is 3 x 2.
    runKernel([&] {
        Traspose(src.data(), dst.data(), 2, 3);
        Traspose(dst.data(), back.data(), 3, 2);
    });
    EXPECT_TRUE(sameBits(dst, {1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(sameBits(back, src));

    const std::vector<double> M = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // One element more than the diagonal. Element i of it lies at M[i * (3 + 1)], so indices 0, 4
    // and 8 give 1, 5 and 9.
    std::vector<double> diag(4, kUntouched);
    runKernel([&] { ExtractDiagonal(M.data(), diag.data(), 3); });
    EXPECT_TRUE(sameBits(diag, {1, 5, 9, kUntouched}));

    // A = [1 3 5; 2 4 6] (2 x 3), B = [1 0; 0 1; 1 1] (3 x 2): diag(A B) = (6, 10).
    const std::vector<double> A = {1, 2, 3, 4, 5, 6}, B = {1, 0, 1, 0, 1, 1};
    // Room for two results and a sentinel: the sizes passed are the rows of A and the inner
    // dimension, and only the two diagonal sums are stored, 1 + 5 = 6 and 4 + 6 = 10.
    std::vector<double> out(3, kUntouched);
    runKernel([&] { DiagonalMatrixProduct(A.data(), B.data(), out.data(), 2, 3); });
    EXPECT_TRUE(sameBits(out, {6, 10, kUntouched}));
}

TEST(MatesLapKernels, DiagonalUpdatesFollowTheDestinationRule) {
    // Null and SameAsM both update M in place; Separate puts the whole result in another buffer
    // and leaves M alone.
    enum Destination { Null, Separate, SameAsM };
    struct Case {
        const char *name;
        Destination destination;
        bool constant; // SumDiagonalConstant, else SumMatrixDiagonal
    };
    const Case cases[] = {
        {"SumDiagonalConstant, null destination", Null, true},
        {"SumDiagonalConstant, separate destination", Separate, true},
        {"SumDiagonalConstant, destination equal to M", SameAsM, true},
        {"SumMatrixDiagonal, null destination", Null, false},
        {"SumMatrixDiagonal, separate destination", Separate, false},
        {"SumMatrixDiagonal, destination equal to M", SameAsM, false},
    };
    const std::vector<double> M0 = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<double> v = {10, 20, 30};
    const std::vector<double> plusConstant = {1.5, 2, 3, 4, 5.5, 6, 7, 8, 9.5};
    // Only indices 0, 4 and 8 change: 1 + 10, 5 + 20 and 9 + 30.
    const std::vector<double> plusVector = {11, 2, 3, 4, 25, 6, 7, 8, 39};
    for (const Case &c : cases) {
        std::vector<double> M = M0, dst(9, kUntouched);
        double *destination = c.destination == Null ? nullptr : c.destination == Separate ? dst.data() : M.data();
        runKernel([&] {
            if (c.constant)
                SumDiagonalConstant(M.data(), destination, 3, 0.5);
            else
                SumMatrixDiagonal(M.data(), v.data(), destination, 3);
        });
        const std::vector<double> &expected = c.constant ? plusConstant : plusVector;
        // The separate buffer began as sentinels, so a match also proves that the off-diagonal
        // elements were copied from M.
        if (c.destination == Separate) {
            EXPECT_TRUE(sameBits(M, M0)) << c.name << ": M is unchanged";
            EXPECT_TRUE(sameBits(dst, expected)) << c.name;
        } else {
            EXPECT_TRUE(sameBits(M, expected)) << c.name;
        }
    }
}

TEST(MatesLapKernels, ProjectSumsOverTheBasisVectors) {
    struct Case {
        const char *name;
        // B holds the k basis vectors one after another, d values each.
        std::vector<double> x, B;
        mxSize32 d, k;
        std::vector<double> out, coef; // expected, sentinels included
    };
    // In the first case the coefficients are the dot products 2 and -3, and the 5 is lost because
    // no basis vector points along the third axis.
    const Case cases[] = {
        {"onto the first two unit vectors of 3-space", {2, -3, 5}, {1, 0, 0, 0, 1, 0}, 3, 2, {2, -3, 0, kUntouched},
         {2, -3, kUntouched}},
        {"no basis vectors: zeros and no coefficient", {2, -3, 5}, {}, 3, 0, {0, 0, 0, kUntouched}, {kUntouched}},
        {"d = 0: every coefficient is 0.0", {}, {}, 0, 2, {kUntouched}, {0, 0, kUntouched}},
        // No normalisation: (b . x) b with b = (2, 0) and x = (1, 1) is (4, 0).
        {"a basis vector that is not a unit vector", {1, 1}, {2, 0}, 2, 1, {4, 0, kUntouched}, {2, kUntouched}},
    };
    for (const Case &c : cases) {
        std::vector<double> out(c.out.size(), kUntouched), outExtra(c.out.size(), kUntouched);
        std::vector<double> coef(c.coef.size(), kUntouched);
        // Both kernels get the same inputs but separate outputs, so neither can pass on values the
        // other left behind.
        runKernel([&] {
            Project(c.x.data(), c.B.data(), out.data(), c.d, c.k);
            ProjectExtra(c.x.data(), c.B.data(), outExtra.data(), coef.data(), c.d, c.k);
        });
        EXPECT_TRUE(sameBits(out, c.out)) << c.name;
        EXPECT_TRUE(sameBits(outExtra, c.out)) << c.name << " (ProjectExtra)";
        EXPECT_TRUE(sameBits(coef, c.coef)) << c.name;
    }
}
