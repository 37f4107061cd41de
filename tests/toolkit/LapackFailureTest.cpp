// The toolkit's messages for LAPACK failures that real inputs do not
// provoke, reached through a LAPACK stub that fails a chosen call: the
// dump printed first, the message, the input left alone and the scratch
// left to the host.
#include "LapackStub.h"
#include "MatesLap.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace backdrop;
using namespace backdrop::test;

namespace {

// PrintMatrix's text of a 2 x 2 matrix and of a 1 x 2 one.
const std::string kIdentity = "1.000000\t0.000000\t\n0.000000\t1.000000\t\n\n\n";
const std::string kZeros = "0.000000\t0.000000\t\n0.000000\t0.000000\t\n\n\n";
const std::string kZeroRow = "0.000000\t0.000000\t\n\n\n";

} // namespace

TEST(LapackFailures, EachFirstCallAndDsytriEndTheCallWithTheirMessageAfterTheDump) {
    const std::vector<double> A = {1, 0, 0, 1};
    std::vector<double> out(4, 0.0);
    struct Case {
        const char *routine; // fails on its first call
        std::function<void()> body;
        std::string console, message;
    };
    const Case cases[] = {
        {"dgesdd", [&] { InverseNorm(A.data(), out.data(), nullptr, nullptr, 2, 2); },
         // A, U, VT and S as LAPACK left them (zero), then LWORK of the query.
         kIdentity + kZeros + kZeros + kZeroRow + "-1\n",
         "LAPACK: Error while calling dgesdd for the first time in InverseNorm\n"},
        {"dgesdd", [&] { Orthonormalize(A.data(), out.data(), 2, 2); }, kIdentity + kZeros + kZeros + kZeroRow + "-1\n",
         "LAPACK: Error while calling dgesdd for the first time in Orthonormalize\n"},
        // A, then the working copy, then LWORK without a line break.
        {"dsytrf", [&] { Inverse(A.data(), out.data(), 2); }, kIdentity + kIdentity + "-1",
         "LAPACK: Error while calling dsytrf for the first time in Inverse\n"},
        // Both dsytrf calls pass and leave the copy as it was; dsytri fails.
        {"dsytri", [&] { Inverse(A.data(), out.data(), 2); }, kIdentity,
         "LAPACK: Error while calling dsytri in Inverse\n"},
    };
    for (const Case &c : cases) {
        LapackScript script;
        script.failing = c.routine;
        script.info = -4;
        scriptLapack(script);
        host::ConsoleCapture console;
        const host::CallReport report = host::hostCall(c.body);
        EXPECT_TRUE(report.failed) << c.message;
        EXPECT_EQ(report.message, c.message);
        EXPECT_EQ(console.text(), c.console) << c.message;
        EXPECT_GT(report.buffersLeft, 0u) << "the scratch taken so far is the host's: " << c.message;
        EXPECT_EQ(A, (std::vector<double>{1, 0, 0, 1})) << c.message;
    }
}
