// Each plug-in's whole call on this machine (at the widest lanes the CPU
// has) against the same call in a process that keeps every plug-in on its
// plain path (BACKDROP_SIMD=off, through backdrop-mexcall), in one held to
// four lanes (avx2) and in one that asks for eight (avx512; a CPU without
// them falls back to four): the outputs must agree bit for bit, NaN signs
// and payloads included. Sizes leave the lanes a tail.
#include "CpuDispatch.h"
#include "PluginProcess.h"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

using namespace backdrop;
using namespace backdrop::test;

namespace {

// The call in this process beside the same call with each setting.
void expectSameOutputs(const std::vector<std::string> &settings, const std::string &plugin, int nlhs,
                       const std::vector<host::Array> &inputs) {
    host::Plugin loaded(pluginPath(plugin));
    const std::vector<host::Array> here = loaded.call(nlhs, raw(inputs));
    for (const std::string &simd : settings) {
        const PluginOutputs there = callInProcess("BACKDROP_SIMD='" + simd + "'", plugin, nlhs, raw(inputs));
        ASSERT_EQ(there.arrays.size(), here.size());
        for (int i = 0; i < nlhs; ++i)
            expectSameBits(here[i].get(), there.arrays[i].get(),
                           plugin + " output " + std::to_string(i + 1) + ", BACKDROP_SIMD=" + simd);
    }
}

} // namespace

TEST(PluginVectorPaths, EveryPluginGivesThePlainPathsOutputs) {
    if (!BackdropCpuHasLaneWidth(4)) GTEST_SKIP() << "no lanes wider than one on this CPU: every run takes the plain paths";
    // Four lanes, and eight where the CPU has them (else the widest below).
    const std::vector<std::string> settings = {"off", "avx2", "avx512"};
    const int32_t rows = 23, cols = 13, N = rows * cols; // 299 pixels: blocks of 16 and 256 and a tail

    expectSameOutputs(settings, "Mirosk", 1, miroskInputs(rows, cols));

    // Veltrano on a random record with restarts, NaN and degenerate pixels.
    std::vector<host::Array> veltrano;
    veltrano.push_back(randomModelRecord(N, 3));
    veltrano.push_back(randomFrame(rows, cols, 4));
    expectSameOutputs(settings, "Veltrano", 3, veltrano);

    // Veltrano on 1 x 16 pixels whose weights are infinite and whose C(1)
    // is NaN: NaN operands of both signs meet in one product.
    std::vector<host::Array> nans;
    nans.push_back(randomModelRecord(16, 6));
    for (int p = 0; p < 16; ++p) {
        fieldData(nans[0].get(), "Pi")[2 * p] = std::numeric_limits<double>::infinity();
        fieldData(nans[0].get(), "C")[9 * p] = std::numeric_limits<double>::quiet_NaN();
    }
    nans.push_back(randomFrame(1, 16, 7));
    expectSameOutputs(settings, "Veltrano", 3, nans);

    expectSameOutputs(settings, "Quellant", 1, quellantInputs(rows, cols));
}

// A value of BACKDROP_SIMD that is none of off, avx2 and avx512 gives one
// warning per call of a freshly loaded plug-in, naming the values it takes,
// and the plain path's outputs.
TEST(PluginVectorPaths, AnUnknownSettingWarnsOnceAndRunsThePlainPath) {
    const std::string warning = "warning: BACKDROP_SIMD must be off, avx2 or avx512 (or unset: the widest the CPU "
                                "has), got '";
    const std::vector<host::Array> mirosk = miroskInputs(7, 5), quellant = quellantInputs(7, 5);
    std::vector<host::Array> veltrano;
    veltrano.push_back(randomModelRecord(35, 3));
    veltrano.push_back(randomFrame(7, 5, 4));
    using Call = std::tuple<const char *, int, const std::vector<host::Array> *>;
    for (const std::string simd : {"OFF", "sse", "", "avx512,off"}) {
        for (const auto &[plugin, nlhs, inputs] :
             {Call{"Mirosk", 1, &mirosk}, Call{"Veltrano", 3, &veltrano}, Call{"Quellant", 1, &quellant}}) {
            const PluginOutputs off = callInProcess("BACKDROP_SIMD=off", plugin, nlhs, raw(*inputs));
            const PluginOutputs bad = callInProcess("BACKDROP_SIMD='" + simd + "'", plugin, nlhs, raw(*inputs));
            EXPECT_EQ(off.console, "") << plugin;
            EXPECT_EQ(bad.console, warning + simd + "': running the plain path\n") << plugin << ", " << simd;
            for (int i = 0; i < nlhs; ++i)
                expectSameBits(off.arrays[i].get(), bad.arrays[i].get(), std::string(plugin) + ", " + simd);
        }
    }
}
