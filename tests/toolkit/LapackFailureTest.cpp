// The toolkit's messages for LAPACK failures that real inputs do not
// provoke, reached through a LAPACK stub that fails a chosen call: the
// dump printed first, the message, the input left alone and the scratch
// left to the host.
#include "LapackStub.h"
#include "MatesLap.h"
#include "PixelEstimate.h"
#include "PixelThreads.h"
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

namespace {

// A 3-channel clip of N pixels and two frames: pixel p's channel 0 takes 0
// and 2 and its channel 1 0 and 2k where failing[k - 1] = p, so its
// covariance plus the identity starts with 2, k beside it and 1 + k^2 in
// the middle; every other pixel is constant (covariance plus identity: the
// identity).
std::vector<unsigned char> clipFailingAt(int32_t N, const std::vector<int32_t> &failing) {
    std::vector<unsigned char> clip(static_cast<size_t>(N) * 3 * 2, 50);
    for (size_t k = 0; k < failing.size(); ++k) {
        const size_t p = static_cast<size_t>(failing[k]);
        clip[p] = 0;
        clip[3 * N + p] = 2;
        clip[N + p] = 0;
        clip[3 * N + N + p] = static_cast<unsigned char>(2 * (k + 1));
    }
    return clip;
}

struct Fields {
    std::vector<double> Pi, Mu, C, InvC, LogDetC, Min, Max, Den;
    explicit Fields(int32_t N)
        : Pi(2 * N), Mu(3 * N), C(9 * N), InvC(9 * N), LogDetC(N), Min(3 * N), Max(3 * N), Den(N) {}
    InitialModel model(int32_t N) {
        return InitialModel{Pi.data(), Mu.data(), C.data(), InvC.data(), LogDetC.data(), Min.data(), Max.data(),
                            Den.data(), nullptr, 1, 1, 2, 2, 3, 9, 1, 3, 1, N, 3, 2};
    }
};

} // namespace

// dsyevd fails for three pixels of a fit split over threads: whatever
// the threads and pieces, the call ends on the calling thread with the
// message and the dump of the first of them (its matrix: k = 1), as one
// pass ends it; every buffer is reclaimed, and the next
// call runs through.
TEST(LapackFailures, AFailureOnAWorkerEndsTheCallAsOnePassEndsIt) {
    const int32_t N = 61;
    const std::vector<unsigned char> clip = clipFailingAt(N, {13, 14, 40});
    const std::string dump = "2.000000\t1.000000\t0.000000\t\n1.000000\t2.000000\t0.000000\t\n"
                             "0.000000\t0.000000\t1.000000\t\n\n\n";
    const int before = BackdropThreadCount();
    for (int threads : {1, 2, 3, 7})
        for (int32_t piece : {1, 3, 20, 1000}) {
            BackdropSetThreadCount(threads);
            LapackScript script;
            script.failing = "dsyevd";
            script.byFirst = true;
            script.failingFirst = 2.0;
            scriptLapack(script);
            const std::size_t live = host::liveBuffers();
            Fields fields(N);
            const InitialModel model = fields.model(N);
            host::ConsoleCapture console;
            const host::CallReport report =
                host::hostCall([&] { InitialisePixelsInPieces(clip.data(), &model, piece); });
            const std::string what = std::to_string(threads) + " threads, pieces of " + std::to_string(piece);
            EXPECT_TRUE(report.failed) << what;
            EXPECT_EQ(report.message, "LAPACK: Error while calling dsyevd in EigValVec\n") << what;
            EXPECT_EQ(report.identifier, "MatesLap:lapack") << what;
            EXPECT_EQ(console.text(), dump) << what;
            EXPECT_EQ(host::liveBuffers(), live) << what;

            scriptLapack(LapackScript{});
            Fields again(N);
            const InitialModel next = again.model(N);
            const host::CallReport fine = host::hostCall([&] { InitialisePixelsInPieces(clip.data(), &next, piece); });
            EXPECT_FALSE(fine.failed) << fine.message << ", " << what;
            EXPECT_EQ(again.Den, std::vector<double>(N, 1.0 / 16581375.0)) << what;
        }
    BackdropSetThreadCount(before);
}
