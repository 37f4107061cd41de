// An illegal argument to a LAPACK routine ends the host call with a message
// naming the routine and the argument; the process goes on (LAPACK's stock
// handler would end it with exit status 0, as if it had succeeded).
#include "LapackBinding.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

using namespace backdrop;

namespace {

// dsyevd on an n x n matrix with leading dimension lda; a returned INFO
// (a LAPACK whose handler returns, as in the Windows builds) fails the call
// too, naming INFO.
host::CallReport callDsyevd(LapackInt n, LapackInt lda) {
    return host::hostCall([&] {
        std::vector<double> A(9, 0.0), w(3), work(64);
        std::vector<LapackInt> iwork(32);
        const LapackInt lwork = 64, liwork = 32;
        LapackInt info = 0;
        A[0] = A[4] = A[8] = 1.0;
        dsyevd_("V", "U", &n, A.data(), &lda, w.data(), work.data(), &lwork, iwork.data(), &liwork, &info, 1, 1);
        if (info != 0) mexErrMsgTxt(("DSYEVD returned INFO " + std::to_string(info)).c_str());
    });
}

} // namespace

// Set while a case runs: the stock handler's exit(0) inside it must not
// pass for success.
bool inCase = false;

TEST(LapackXerbla, AnIllegalArgumentFailsTheCallNamingRoutineAndArgument) {
    std::atexit([] {
        if (inCase) _exit(1);
    });
    inCase = true;
    struct Case {
        LapackInt n, lda;
        int position; // of the first illegal argument
    } cases[] = {{-1, 3, 3}, {3, 1, 5}};
    for (const Case &c : cases) {
        const host::CallReport r = callDsyevd(c.n, c.lda);
        ASSERT_TRUE(r.failed) << "n " << c.n << ", lda " << c.lda;
#ifdef _WIN32
        EXPECT_EQ(r.message, "DSYEVD returned INFO " + std::to_string(-c.position));
#else
        EXPECT_EQ(r.message, "LAPACK: illegal value of argument " + std::to_string(c.position) + " in DSYEVD");
#endif
    }
    // The process and the library go on: a legal call succeeds.
    EXPECT_FALSE(callDsyevd(3, 3).failed);
    inCase = false;
}
