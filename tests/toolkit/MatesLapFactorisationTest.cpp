// The LAPACK-backed routines: results, the upper-triangle reading of the
// symmetric ones, the zero matrix, the failure dumps and messages, and the
// scratch they take from the host.
#include "LapackBinding.h"
#include "MatesLap.h"
#include "Debugging.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace backdrop;
using backdrop::test::sameBits;

namespace {

// Outputs are filled with this before a call, so that an element the routine skipped, or wrote
// when it should not have, shows up.
const double kUntouched = -777.0;
// An absolute tolerance, which suits the tests' matrices because their entries are small.
const double kTol = 1e-12;

// What a call reported together with what it printed, so that a test can check the message and the
// dump separately.
struct Outcome {
    host::CallReport report;
    std::string console;
};

// One host call with its console captured. Whatever it leaves allocated
// must be back with the host afterwards.
Outcome call(const std::function<void()> &body) {
    // Counted before the call, so buffers that other code already holds do not disturb the
    // comparison below.
    const std::size_t live = host::liveBuffers();
    host::ConsoleCapture console;
    Outcome outcome{host::hostCall(body), ""};
    // Read once the call is over; the text is therefore complete even when the body ended early
    // with an error.
    outcome.console = console.text();
    EXPECT_EQ(host::liveBuffers(), live) << "the host reclaims the scratch of the call";
    return outcome;
}

void expectSucceeded(const Outcome &outcome, const char *what) {
    EXPECT_FALSE(outcome.report.failed) << what << ": " << outcome.report.message;
    // Stricter than the check in call(), which also passes when the host had to free what the
    // routine forgot.
    EXPECT_EQ(outcome.report.buffersLeft, 0u) << what << ": all scratch given back";
    EXPECT_EQ(outcome.console, "") << what << ": nothing printed";
}

void expectFailed(const Outcome &outcome, const std::string &message) {
    EXPECT_TRUE(outcome.report.failed);
    EXPECT_EQ(outcome.report.message, message);
    // An error leaves the routine before it frees its scratch. That the host then reclaims it has
    // already been checked by call().
    EXPECT_GT(outcome.report.buffersLeft, 0u) << "the scratch taken so far is left to the host";
}

// A is m x k, B is k x n and the result m x n, all column-major. It relies on the toolkit's own
// MatrixProduct, so a fault there would also show up in the factorisation tests.
std::vector<double> product(const std::vector<double> &A, const std::vector<double> &B, mxSize32 m, mxSize32 k,
                            mxSize32 n) {
    std::vector<double> out(static_cast<size_t>(m) * n);
    MatrixProduct(A.data(), B.data(), out.data(), m, k, n);
    return out;
}

// A is m x n and the result n x m.
std::vector<double> transposed(const std::vector<double> &A, mxSize32 m, mxSize32 n) {
    std::vector<double> out(A.size());
    Traspose(A.data(), out.data(), m, n);
    return out;
}

std::vector<double> identity(mxSize32 n) {
    std::vector<double> I(static_cast<size_t>(n) * n, 0.0);
    // Diagonal elements lie n + 1 apart in column-major storage: 0, 4 and 8 for n = 3.
    for (mxSize32 i = 0; i < n; ++i) I[i * (n + 1)] = 1.0;
    return I;
}

void expectNear(const std::vector<double> &actual, const std::vector<double> &expected, double tol,
                const std::string &what) {
    // A size mismatch leaves this helper before the loop can read past the shorter vector; the
    // calling test itself goes on.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    // A NaN on either side fails the comparison, so results that are not numbers cannot slip
    // through.
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tol) << what << ", element " << i;
}

// Q' Q = I for the k columns of the m x k matrix Q.
void expectOrthonormalColumns(const std::vector<double> &Q, mxSize32 m, mxSize32 k, const std::string &what) {
    // Q' is k x m and Q is m x k, so the product is the k x k matrix of the columns' dot products:
    // 1 on the diagonal, 0 elsewhere.
    expectNear(product(transposed(Q, m, k), Q, k, m, k), identity(k), kTol, what + ": orthonormal columns");
}

bool isSymmetric(const std::vector<double> &A, mxSize32 n) {
    // Compared exactly, without a tolerance: the two triangles must hold equal values, not merely
    // close ones. A NaN anywhere makes the answer false, because it differs from itself.
    for (mxSize32 j = 0; j < n; ++j)
        for (mxSize32 i = 0; i < n; ++i)
            if (A[i + j * n] != A[j + i * n]) return false;
    return true;
}

// The queried workspace lengths, which the failure dumps print.
LapackInt dgesddWorkspace(mxSize32 m, mxSize32 n) {
    // LWORK = -1 makes dgesdd store the workspace length it wants in `query` and return without
    // factorising. The length depends on the library linked, so the tests ask for it rather than
    // fix a number.
    const LapackInt M = m, N = n, lwork = -1;
    const mxSize32 k = m < n ? m : n;
    LapackInt info = 0;
    std::vector<double> A(static_cast<size_t>(m) * n), S(k), U(static_cast<size_t>(m) * m),
        VT(static_cast<size_t>(n) * n);
    // dgesdd requires 8 min(m, n) integers here.
    std::vector<LapackInt> iwork(8 * k);
    double query = 0;
    dgesdd_("A", &M, &N, A.data(), &M, S.data(), U.data(), &M, VT.data(), &N, &query, &lwork, iwork.data(), &info, 1);
    EXPECT_EQ(info, 0);
    return static_cast<LapackInt>(query);
}

LapackInt dsytrfWorkspace(mxSize32 n) {
    const LapackInt N = n, lwork = -1;
    LapackInt info = 0;
    std::vector<double> A(static_cast<size_t>(n) * n);
    std::vector<LapackInt> ipiv(n);
    double query = 0;
    // The same kind of query as for dgesdd; the contents of A play no part in the answer.
    dsytrf_("U", &N, A.data(), &N, ipiv.data(), &query, &lwork, &info, 1);
    EXPECT_EQ(info, 0);
    return static_cast<LapackInt>(query);
}

// A symmetric positive definite 3 x 3 matrix with distinct eigenvalues.
const std::vector<double> kSpd = {4, 1, 0.5, 1, 3, -1, 0.5, -1, 2};
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

} // namespace

TEST(EigValVec, DiagonalMatrixGivesDescendingValuesAndPermutedUnitVectors) {
    const std::vector<double> A = {1, 0, 0, 0, 3, 0, 0, 0, 2};
    std::vector<double> w(3, kUntouched), V(9, kUntouched);
    expectSucceeded(call([&] { EigValVec(A.data(), w.data(), V.data(), 3); }), "EigValVec");
    // LAPACK's dsyevd delivers eigenvalues in ascending order, 1, 2, 3 here, so the descending
    // result also shows that the toolkit reverses them.
    EXPECT_TRUE(sameBits(w, {3, 2, 1}));
    // Columns e2, e3, e1, each up to sign.
    std::vector<double> magnitude(9);
    // An eigenvector's sign is arbitrary. Taking magnitudes removes it and also turns -0.0 into
    // 0.0, which the comparison by bits needs.
    for (size_t i = 0; i < 9; ++i) magnitude[i] = std::fabs(V[i]);
    // The first three elements are the first column, e2, which belongs to the eigenvalue 3 at
    // position (1, 1) of A. The vectors must have been reordered along with the values.
    EXPECT_TRUE(sameBits(magnitude, {0, 1, 0, 0, 0, 1, 1, 0, 0}));
}

TEST(EigValVec, SymmetricMatrixGivesOrthonormalEigenpairsInDescendingOrder) {
    std::vector<double> w(3), V(9);
    const std::vector<double> A = kSpd;
    expectSucceeded(call([&] { EigValVec(A.data(), w.data(), V.data(), 3); }), "EigValVec");
    EXPECT_TRUE(sameBits(A, kSpd)) << "the input is unchanged";
    // Strict inequalities are justified because kSpd has distinct eigenvalues.
    EXPECT_GT(w[0], w[1]);
    EXPECT_GT(w[1], w[2]);
    expectOrthonormalColumns(V, 3, 3, "V");
    for (mxSize32 i = 0; i < 3; ++i) {
        // Eigenvector i is column i of V, which starts at element 3 i.
        const std::vector<double> v(V.begin() + 3 * i, V.begin() + 3 * i + 3);
        std::vector<double> wv = v;
        for (double &x : wv) x *= w[i];
        // Checking A v = w v ties each value to its own column; a wrong pairing would pass the
        // order and orthonormality checks above.
        expectNear(product(A, v, 3, 3, 1), wv, kTol, "A v = w v for column " + std::to_string(i));
    }
}

TEST(MatesLapFactorisations, SymmetricRoutinesReadOnlyTheUpperTriangle) {
    // Element (r, c) lies at r + 3 c, so indices 1, 2 and 5 are the whole strict lower triangle.
    std::vector<double> lowerDiffers = kSpd;
    lowerDiffers[1] = 100; // (1, 0)
    lowerDiffers[2] = -7;  // (2, 0)
    lowerDiffers[5] = kNaN; // (2, 1)
    // Kept for the comparison at the end, which is by bits because the NaN would never compare
    // equal to itself.
    const std::vector<double> input = lowerDiffers;

    std::vector<double> w1(3), V1(9), w2(3), V2(9), inv1(9), inv2(9);
    expectSucceeded(call([&] {
        EigValVec(kSpd.data(), w1.data(), V1.data(), 3);
        EigValVec(lowerDiffers.data(), w2.data(), V2.data(), 3);
    }), "EigValVec");
    // Both inputs share their upper triangle, so identical bits are expected. Reading the 100, the
    // -7 or the NaN would change the results.
    EXPECT_TRUE(sameBits(w1, w2));
    EXPECT_TRUE(sameBits(V1, V2));

    expectSucceeded(call([&] {
        Inverse(kSpd.data(), inv1.data(), 3);
        Inverse(lowerDiffers.data(), inv2.data(), 3);
    }), "Inverse");
    EXPECT_TRUE(sameBits(inv1, inv2));
    EXPECT_TRUE(sameBits(lowerDiffers, input)) << "the input is unchanged";
}

TEST(InverseNorm, DiagonalTwoFour) {
    const std::vector<double> A = {2, 0, 0, 4};
    std::vector<double> inv(4, kUntouched);
    double norm = kUntouched, invnorm = kUntouched;
    expectSucceeded(call([&] { InverseNorm(A.data(), inv.data(), &norm, &invnorm, 2, 2); }), "InverseNorm");
    // The norm is the largest singular value, 4; the norm of the inverse is the reciprocal of the
    // smallest, 1 / 2.
    EXPECT_NEAR(norm, 4.0, kTol);
    EXPECT_NEAR(invnorm, 0.5, kTol);
    expectNear(inv, {0.5, 0, 0, 0.25}, kTol, "inv");
}

TEST(InverseNorm, InverseAloneAsTheCallersAskForIt) {
    std::vector<double> inv(9, kUntouched);
    // Null in place of either norm means that it is not wanted.
    expectSucceeded(call([&] { InverseNorm(kSpd.data(), inv.data(), nullptr, nullptr, 3, 3); }), "InverseNorm");
    expectNear(product(kSpd, inv, 3, 3, 3), identity(3), kTol, "A inv");
}

TEST(InverseNorm, NonSquareMatrixGivesNormsButNoInverse) {
    struct Case {
        const char *name;
        std::vector<double> A;
        mxSize32 m, n;
        double norm, invnorm;
    };
    // Singular values 5 and 2 in both shapes.
    const Case cases[] = {
        {"2 x 3", {3, 0, 0, 2, 4, 0}, 2, 3, 5.0, 0.5},
        {"3 x 2", {0, 3, 4, 2, 0, 0}, 3, 2, 5.0, 0.5},
    };
    // In the 2 x 3 case the rows are (3, 0, 4) and (0, 2, 0). They are orthogonal with lengths 5
    // and 2, so these are the singular values and the norms are 5 and 1 / 2.
    for (const Case &c : cases) {
        double norm = kUntouched, invnorm = kUntouched;
        // With no output for the inverse, a non-square matrix is legal and both norms are
        // delivered.
        expectSucceeded(call([&] { InverseNorm(c.A.data(), nullptr, &norm, &invnorm, c.m, c.n); }), c.name);
        EXPECT_NEAR(norm, c.norm, kTol) << c.name;
        EXPECT_NEAR(invnorm, c.invnorm, kTol) << c.name;

        const std::vector<double> A = c.A;
        std::vector<double> inv(static_cast<size_t>(c.m) * c.m, kUntouched);
        // Reset, so that the norms checked below can only come from the failing call.
        norm = invnorm = kUntouched;
        // The same matrix with an output for the inverse has to fail, but only after the norms
        // have been written.
        const Outcome failure = call([&] { InverseNorm(A.data(), inv.data(), &norm, &invnorm, c.m, c.n); });
        expectFailed(failure, "InverseNorm: Unable to find the inverse of a non square matrix\n");
        EXPECT_EQ(failure.console, "") << c.name << ": nothing printed before the message";
        EXPECT_NEAR(norm, c.norm, kTol) << c.name << ": norms written before the failure";
        EXPECT_NEAR(invnorm, c.invnorm, kTol) << c.name;
        // The output still holds its fill value throughout, so the shape is rejected before any of
        // the inverse is written.
        EXPECT_TRUE(sameBits(inv, std::vector<double>(inv.size(), kUntouched))) << c.name;
        EXPECT_TRUE(sameBits(A, c.A)) << c.name << ": the input is unchanged";
    }
}

TEST(MatesLapFactorisations, ZeroMatrix) {
    const std::vector<double> Z3(9, 0.0);
    std::vector<double> inv(9), w(3, kUntouched), V(9);
    double norm = kUntouched, invnorm = kUntouched;
    expectSucceeded(call([&] { InverseNorm(Z3.data(), inv.data(), &norm, &invnorm, 3, 3); }), "InverseNorm");
    EXPECT_EQ(norm, 0.0);
    // The reciprocal of a zero singular value is taken as it stands, giving infinity and not an
    // error.
    EXPECT_EQ(invnorm, kInf);
    // The infinite reciprocals get into every element: times a nonzero they stay infinite, times
    // zero they give NaN. A pseudo-inverse that dropped zero singular values would return finite
    // zeros instead.
    for (double x : inv) EXPECT_FALSE(std::isfinite(x)) << "no singular value is cut off";

    expectSucceeded(call([&] { EigValVec(Z3.data(), w.data(), V.data(), 3); }), "EigValVec");
    // A tolerance of 0 demands exact zeros but accepts -0.0, which a comparison by bits would not.
    expectNear(w, {0, 0, 0}, 0.0, "eigenvalues");
    expectOrthonormalColumns(V, 3, 3, "eigenvectors");

    // No rank test: all min(m, n) columns come back, orthonormal.
    const std::vector<double> Z42(8, 0.0);
    std::vector<double> Q(8, kUntouched);
    expectSucceeded(call([&] { Orthonormalize(Z42.data(), Q.data(), 4, 2); }), "Orthonormalize");
    // A zero matrix spans nothing, so its columns cannot determine Q; only orthonormality can be
    // asked for.
    expectOrthonormalColumns(Q, 4, 2, "Q");
}

TEST(Inverse, RoundTripGivesAFullSymmetricInverse) {
    struct Case {
        const char *name;
        std::vector<double> A;
        mxSize32 n;
    };
    // The indefinite matrix has a zero diagonal, so no 1 x 1 pivot is available at the start. The
    // 1 x 1 case, -4, has the inverse -0.25.
    const Case cases[] = {
        {"positive definite 3 x 3", kSpd, 3},
        {"indefinite, needing a 2 x 2 pivot", {0, 1, 2, 1, 0, 3, 2, 3, 0}, 3},
        {"1 x 1", {-4}, 1},
    };
    for (const Case &c : cases) {
        const std::vector<double> A = c.A;
        std::vector<double> out(A.size(), kUntouched);
        expectSucceeded(call([&] { Inverse(A.data(), out.data(), c.n); }), c.name);
        // LAPACK's dsytri fills just one triangle, so an exactly symmetric result shows that the
        // routine copied it to the other.
        EXPECT_TRUE(isSymmetric(out, c.n)) << c.name;
        expectNear(product(A, out, c.n, c.n, c.n), identity(c.n), kTol, c.name);
        EXPECT_TRUE(sameBits(A, c.A)) << c.name << ": the input is unchanged";
    }
}

TEST(Inverse, ZeroMatrixFailsInTheFactorisationWithItsDump) {
    for (mxSize32 n : {1, 3}) {
        const std::vector<double> A(static_cast<size_t>(n) * n, 0.0);
        std::vector<double> out(A.size(), kUntouched);
        const Outcome failure = call([&] { Inverse(A.data(), out.data(), n); });
        // The first dsytrf call only asks for the workspace length and succeeds on any values. The
        // zero pivot is met in the second, which does the factorisation.
        expectFailed(failure, "LAPACK: Error while calling dsytrf for the second time in Inverse\n");

        std::string zeros;
        // Builds PrintMatrix's text by hand: for n = 1 it is one zero, a tab and three line
        // breaks.
        for (mxSize32 i = 0; i < n; ++i) {
            for (mxSize32 j = 0; j < n; ++j) zeros += "0.000000\t";
            zeros += "\n";
        }
        zeros += "\n\n";
        // A, then out as LAPACK left it (still zero), then LWORK with no line break.
        EXPECT_EQ(failure.console, zeros + zeros + std::to_string(dsytrfWorkspace(n))) << "n = " << n;
        EXPECT_TRUE(sameBits(A, std::vector<double>(A.size(), 0.0))) << "the input is unchanged";
    }
}

TEST(Orthonormalize, RankTwoFourByTwoGivesAnOrthonormalBasisOfItsColumns) {
    const std::vector<double> A = {1, 2, 0, 1, 0, 1, 3, 1};
    std::vector<double> Q(8, kUntouched);
    expectSucceeded(call([&] { Orthonormalize(A.data(), Q.data(), 4, 2); }), "Orthonormalize");
    expectOrthonormalColumns(Q, 4, 2, "Q");
    // Each column of A lies in the span of Q, and so does each column of Q in A's (both have rank 2).
    for (mxSize32 c = 0; c < 2; ++c) {
        const std::vector<double> a(A.begin() + 4 * c, A.begin() + 4 * c + 4);
        std::vector<double> projected(4);
        // Projecting onto the span of Q returns a vector unchanged exactly when it already lies in
        // that span, which avoids comparing Q with one particular basis.
        Project(a.data(), Q.data(), projected.data(), 4, 2);
        expectNear(projected, a, kTol, "column " + std::to_string(c) + " projected onto Q");
    }
}

// LAPACK refuses a matrix holding NaN: dgesdd with INFO = -4 on its second
// call (the workspace query does not look at the data), dsyevd with INFO > 0.
TEST(MatesLapFactorisations, LapackFailurePrintsTheDumpAndEndsTheCall) {
    struct SvdCase {
        const char *name;
        std::vector<double> A;
        mxSize32 m, n;
        std::string AText;
        std::string message;
        // A plain function pointer gives both routines one signature. Orthonormalize fits as it
        // is; InverseNorm needs a lambda without captures to supply its two norms.
        void (*run)(const double *A, double *out, mxSize32 m, mxSize32 n);
    };
    const SvdCase svdCases[] = {
        {"InverseNorm", {kNaN, 0, 0, 0, 1, 0, 0, 0, 1}, 3, 3,
         "nan\t0.000000\t0.000000\t\n0.000000\t1.000000\t0.000000\t\n0.000000\t0.000000\t1.000000\t\n\n\n",
         "LAPACK: Error while calling dgesdd for the second time in InverseNorm\n",
         [](const double *A, double *inv, mxSize32 m, mxSize32 n) {
             // The values are discarded; the variables exist so that the norms have somewhere to
             // go.
             double norm, invnorm;
             InverseNorm(A, inv, &norm, &invnorm, m, n);
         }},
        {"Orthonormalize", {1, 2, 3, kNaN, 5, 6, 7, 8}, 4, 2,
         "1.000000\t5.000000\t\n2.000000\t6.000000\t\n3.000000\t7.000000\t\nnan\t8.000000\t\n\n\n",
         "LAPACK: Error while calling dgesdd for the second time in Orthonormalize\n", Orthonormalize},
    };
    for (const SvdCase &c : svdCases) {
        const std::vector<double> A = c.A;
        const mxSize32 k = c.m < c.n ? c.m : c.n;
        // m x m elements hold either result: 9 for the 3 x 3 inverse, and 16 where the 4 x 2 basis
        // needs 8.
        std::vector<double> out(static_cast<size_t>(c.m) * c.m);
        const Outcome failure = call([&] { c.run(A.data(), out.data(), c.m, c.n); });
        expectFailed(failure, c.message);
        // A, then U, VT and the singular values, which LAPACK never wrote and
        // the toolkit started at zero, then LWORK.
        std::string zeros;
        {
            // The expected text comes from PrintMatrix itself. This capture opens after the one in
            // call() has ended, so the two texts cannot mix.
            host::ConsoleCapture console;
            // A square of the larger dimension has enough zeros for all three prints: 16 for the 4
            // x 2 case, which prints 4 x 4, 2 x 2 and 1 x 2.
            const std::vector<double> none(static_cast<size_t>(c.m > c.n ? c.m : c.n) * (c.m > c.n ? c.m : c.n), 0.0);
            PrintMatrix(none.data(), c.m, c.m);
            PrintMatrix(none.data(), c.n, c.n);
            PrintMatrix(none.data(), 1, k);
            zeros = console.text();
        }
        // The closing line break belongs to the dgesdd dumps; the dsytrf dump ends right after
        // LWORK.
        EXPECT_EQ(failure.console, c.AText + zeros + std::to_string(dgesddWorkspace(c.m, c.n)) + "\n") << c.name;
        EXPECT_TRUE(sameBits(A, c.A)) << c.name << ": the input is unchanged";
    }
    {
        // dsyevd passes diag(NaN, 1, 1) with INFO = 0; a NaN coupled to the rest fails it.
        std::vector<double> A = kSpd;
        // The off-diagonal 1 and 0.5 of kSpd remain in place, and they are what couples the NaN to
        // the other rows.
        A[0] = kNaN;
        const std::vector<double> ABefore = A;
        std::vector<double> w(3), V(9);
        const Outcome failure = call([&] { EigValVec(A.data(), w.data(), V.data(), 3); });
        expectFailed(failure, "LAPACK: Error while calling dsyevd in EigValVec\n");
        // V as LAPACK left it, and V keeps those values after the call.
        std::string expected;
        {
            host::ConsoleCapture console;
            // V is printed after the call, so matching texts show that the dump was V's final
            // state and that nothing altered it afterwards.
            PrintMatrix(V.data(), 3, 3);
            expected = console.text();
        }
        EXPECT_EQ(failure.console, expected);
        EXPECT_TRUE(sameBits(A, ABefore)) << "the input is unchanged";
    }
}

TEST(MatesLapFactorisations, EveryRoutineGivesBackItsScratchOnANormalReturn) {
    std::vector<double> inv(9), w(3), V(9), Q(9), out(9);
    double norm, invnorm;
    struct Case {
        const char *name;
        std::function<void()> body;
    };
    // The smaller shapes read only the leading elements of kSpd, six for 3 x 2 and 2 x 3 and one
    // for 1 x 1. The outputs are shared and their values are not checked.
    const Case cases[] = {
        {"InverseNorm, everything", [&] { InverseNorm(kSpd.data(), inv.data(), &norm, &invnorm, 3, 3); }},
        {"InverseNorm, inverse only", [&] { InverseNorm(kSpd.data(), inv.data(), nullptr, nullptr, 3, 3); }},
        {"InverseNorm, norms only, 3 x 2", [&] { InverseNorm(kSpd.data(), nullptr, &norm, &invnorm, 3, 2); }},
        {"Orthonormalize, 2 x 3", [&] { Orthonormalize(kSpd.data(), Q.data(), 2, 3); }},
        {"Inverse", [&] { Inverse(kSpd.data(), out.data(), 3); }},
        {"EigValVec", [&] { EigValVec(kSpd.data(), w.data(), V.data(), 3); }},
        {"EigValVec, 1 x 1", [&] { EigValVec(kSpd.data(), w.data(), V.data(), 1); }},
    };
    for (const Case &c : cases) {
        const Outcome outcome = call(c.body);
        expectSucceeded(outcome, c.name);
        // Without this, a routine that took its scratch elsewhere would pass the check for
        // returned buffers with nothing counted.
        EXPECT_GT(outcome.report.buffersTaken, 0u) << c.name << ": scratch comes from the host allocator";
    }
}
