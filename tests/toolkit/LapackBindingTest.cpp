// The integer width of the LAPACK binding matches the library linked. Every
// integer argument is followed in memory by a poison value: a library that
// reads or writes integers of another width than LapackInt picks the poison
// up (a huge or negative size, so INFO != 0) or leaves half of an output
// integer unwritten (INFO or a pivot index out of range).
#include "LapackBinding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// LAPACK's own handler of an illegal argument prints a line and ends the
// process with exit status 0, which would pass for success. This one, bound
// in place of the library's and the host's, makes it a crash: these calls
// bypass the host.
extern "C" void xerbla_(const char *name, const LapackInt *info, LapackLength nameLength) {
    std::fprintf(stderr, "LAPACK rejected argument %d of %.*s\n", static_cast<int>(*info),
                 static_cast<int>(nameLength), name);
    std::abort();
}

namespace {

const LapackInt kPoison = -1; // every bit set, at either width

// An integer argument with a poisoned neighbour.
struct Int {
    LapackInt value;
    LapackInt poison;
};

Int arg(LapackInt v) { return Int{v, kPoison}; }

} // namespace

TEST(LapackBinding, IntegerWidthIsTheBuildSetting) {
#ifdef BACKDROP_LAPACK_INT64
    EXPECT_EQ(sizeof(LapackInt), 8u);
#else
    EXPECT_EQ(sizeof(LapackInt), 4u);
#endif
}

TEST(LapackBinding, DgesddQueryAndCallAgreeOnTheWidth) {
    const LapackInt m = 3, n = 3;
    const Int M = arg(m), N = arg(n);
    std::vector<double> A = {2, 0, 0, 0, -5, 0, 0, 0, 3}, S(3), U(9), VT(9);
    std::vector<LapackInt> iwork(8 * 3 + 1, kPoison);
    Int lwork = arg(-1), info = arg(kPoison);
    double query = -1;
    dgesdd_("A", &M.value, &N.value, A.data(), &M.value, S.data(), U.data(), &M.value, VT.data(), &N.value, &query,
            &lwork.value, iwork.data(), &info.value, 1);
    ASSERT_EQ(info.value, 0);
    // The documented minimum for JOBZ = "A": 4 k^2 + 6 k + max(m, n).
    EXPECT_GE(query, 4.0 * 9 + 6 * 3 + 3);
    EXPECT_LT(query, 1e6);

    std::vector<double> work(static_cast<size_t>(query));
    lwork = arg(static_cast<LapackInt>(query));
    info = arg(kPoison);
    dgesdd_("A", &M.value, &N.value, A.data(), &M.value, S.data(), U.data(), &M.value, VT.data(), &N.value,
            work.data(), &lwork.value, iwork.data(), &info.value, 1);
    ASSERT_EQ(info.value, 0);
    EXPECT_NEAR(S[0], 5.0, 1e-14);
    EXPECT_NEAR(S[1], 3.0, 1e-14);
    EXPECT_NEAR(S[2], 2.0, 1e-14);
    EXPECT_EQ(info.poison, kPoison) << "INFO written at its own width only";
}

TEST(LapackBinding, DsytrfPivotsAndDsytriReadThemBack) {
    // Needs a 2 x 2 pivot: a zero diagonal below a large off-diagonal.
    const LapackInt n = 3;
    const Int N = arg(n);
    std::vector<double> A = {0, 1, 2, 1, 0, 3, 2, 3, 0};
    std::vector<LapackInt> ipiv(n + 1, kPoison);
    Int lwork = arg(-1), info = arg(kPoison);
    double query = -1;
    dsytrf_("U", &N.value, A.data(), &N.value, ipiv.data(), &query, &lwork.value, &info.value, 1);
    ASSERT_EQ(info.value, 0);
    ASSERT_GE(query, 1.0);

    std::vector<double> work(static_cast<size_t>(query));
    lwork = arg(static_cast<LapackInt>(query));
    info = arg(kPoison);
    dsytrf_("U", &N.value, A.data(), &N.value, ipiv.data(), work.data(), &lwork.value, &info.value, 1);
    ASSERT_EQ(info.value, 0);
    bool twoByTwo = false;
    for (LapackInt i = 0; i < n; ++i) {
        EXPECT_TRUE(ipiv[i] != 0 && std::llabs(static_cast<long long>(ipiv[i])) <= n) << "pivot " << i;
        twoByTwo = twoByTwo || ipiv[i] < 0;
    }
    EXPECT_TRUE(twoByTwo);
    EXPECT_EQ(ipiv[n], kPoison) << "n pivots written, no more";

    std::vector<double> work2(n);
    info = arg(kPoison);
    dsytri_("U", &N.value, A.data(), &N.value, ipiv.data(), work2.data(), &info.value, 1);
    ASSERT_EQ(info.value, 0);
    // The inverse of [0 1 2; 1 0 3; 2 3 0], upper triangle: (1/12) [-9 6 3; . -4 2; . . -1].
    const double expected[] = {-9.0 / 12, 6.0 / 12, -4.0 / 12, 3.0 / 12, 2.0 / 12, -1.0 / 12};
    const double upper[] = {A[0], A[3], A[4], A[6], A[7], A[8]};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(upper[i], expected[i], 1e-14) << i;
}

TEST(LapackBinding, DsyevdAcceptsTheClosedFormWorkspace) {
    const LapackInt n = 3;
    const Int N = arg(n), lwork = arg(2 * n * (n + 3) + 1), liwork = arg(5 * n + 3);
    std::vector<double> A = {2, 0, 0, 0, 1, 0, 0, 0, 3}, w(n), work(lwork.value);
    std::vector<LapackInt> iwork(liwork.value);
    Int info = arg(kPoison);
    dsyevd_("V", "U", &N.value, A.data(), &N.value, w.data(), work.data(), &lwork.value, iwork.data(),
            &liwork.value, &info.value, 1, 1);
    ASSERT_EQ(info.value, 0);
    EXPECT_EQ(w, (std::vector<double>{1, 2, 3}));
}
