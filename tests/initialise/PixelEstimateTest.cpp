// The covariance routine's process-heap buffers: given back on every path,
// and a heap that cannot supply them is reported as an error, not used.
// This binary is linked with malloc and free wrapped, so the test can make
// the n-th allocation of the code under test fail.
#include "TestSupport.h"

#include "PixelEstimate.h"

#include <gtest/gtest.h>

#include <set>

extern "C" {
void *__real_malloc(size_t bytes);
void __real_free(void *pointer);
}

namespace {

// While armed, counts allocations, fails the one numbered `failAt` (from 1)
// and keeps track of the buffers handed out and not yet freed.
struct HeapProbe {
    bool armed = false;
    int failAt = 0;
    int count = 0;
    std::set<void *> live;
};
HeapProbe probe;

} // namespace

extern "C" void *__wrap_malloc(size_t bytes) {
    if (!probe.armed) return __real_malloc(bytes);
    if (++probe.count == probe.failAt) return nullptr;
    // std::set allocates through the C++ library's operator new, whose
    // malloc is not the wrapped one.
    void *p = __real_malloc(bytes);
    probe.live.insert(p);
    return p;
}

extern "C" void __wrap_free(void *pointer) {
    if (probe.armed && pointer) probe.live.erase(pointer);
    __real_free(pointer);
}

using namespace backdrop;

namespace {

// Two frames in which only channel 0 changes, from 0 to 2.
const double kSamples[6] = {0, 5, 9, 2, 5, 9};

host::CallReport covarianceWithHeapFailingAt(int failAt, double *covariance) {
    probe = HeapProbe{};
    probe.failAt = failAt;
    probe.armed = true;
    host::CallReport report = host::hostCall([&] { MyCov(covariance, kSamples, 3, 2); });
    probe.armed = false;
    return report;
}

} // namespace

TEST(MyCov, GivesBackItsHeapBuffers) {
    double covariance[9];
    const host::CallReport report = covarianceWithHeapFailingAt(0, covariance);
    EXPECT_FALSE(report.failed);
    EXPECT_EQ(probe.count, 3);
    EXPECT_TRUE(probe.live.empty());
    EXPECT_EQ(std::vector<double>(covariance, covariance + 9), (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(MyCov, ReportsAHeapThatCannotSupplyItsBuffers) {
    for (int failAt = 1; failAt <= 3; ++failAt) {
        double covariance[9] = {};
        const host::CallReport report = covarianceWithHeapFailingAt(failAt, covariance);
        EXPECT_TRUE(report.failed) << failAt;
        EXPECT_EQ(report.message, "MyCov: out of memory for the covariance of a pixel\n");
        EXPECT_TRUE(probe.live.empty()) << "allocation " << failAt << " failed; the buffers had before it leaked";
    }
}
