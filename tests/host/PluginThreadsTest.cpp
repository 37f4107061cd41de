// Each plug-in's whole call split over threads (BACKDROP_THREADS, in a
// process of its own) against the same call on one thread, bit for bit, on
// frames of several pieces; a value it does not take; and the plug-in's
// threads joined before the host unloads it.
#include "PluginProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <tuple>

using namespace backdrop;
using namespace backdrop::test;

namespace {

using Call = std::tuple<const char *, int, std::vector<host::Array>>;

// Calls of 97 x 89 pixels: three pieces of the update and of the smoother,
// nine of the initialiser.
std::vector<Call> calls() {
    const int32_t rows = 97, cols = 89, N = rows * cols;
    std::vector<Call> c;
    c.emplace_back("Mirosk", 1, miroskInputs(rows, cols));
    std::vector<host::Array> veltrano;
    veltrano.push_back(randomModelRecord(N, 3));
    veltrano.push_back(randomFrame(rows, cols, 4));
    c.emplace_back("Veltrano", 3, std::move(veltrano));
    c.emplace_back("Quellant", 1, quellantInputs(rows, cols));
    return c;
}

// The threads of this process.
size_t threadCount() {
    size_t n = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.exists();
    return n;
}

} // namespace

TEST(PluginThreads, EveryThreadCountGivesTheBitsOfOneThread) {
    for (const auto &[plugin, nlhs, inputs] : calls()) {
        const PluginOutputs one = callInProcess("BACKDROP_THREADS=1", plugin, nlhs, raw(inputs));
        EXPECT_EQ(one.console, "") << plugin;
        for (const char *threads : {"2", "3", "7"}) {
            const PluginOutputs many =
                callInProcess(std::string("BACKDROP_THREADS=") + threads, plugin, nlhs, raw(inputs));
            EXPECT_EQ(many.console, "") << plugin;
            for (int i = 0; i < nlhs; ++i)
                expectSameBits(one.arrays[i].get(), many.arrays[i].get(),
                               std::string(plugin) + " output " + std::to_string(i + 1) + ", " + threads + " threads");
        }
    }
}

// One warning per call of a freshly loaded plug-in, naming the values it
// takes, and the outputs of one thread.
TEST(PluginThreads, AnUnknownSettingWarnsOnceAndRunsOnOneThread) {
    const std::string warning =
        "warning: BACKDROP_THREADS must be a whole number from 1 to 1024 (or unset: the CPU count), got '";
    for (const auto &[plugin, nlhs, inputs] : calls()) {
        const PluginOutputs one = callInProcess("BACKDROP_THREADS=1", plugin, nlhs, raw(inputs));
        for (const std::string setting : {"0", "", "abc", "2.5", "-3", "1025"}) {
            const PluginOutputs bad = callInProcess("BACKDROP_THREADS='" + setting + "'", plugin, nlhs, raw(inputs));
            EXPECT_EQ(bad.console, warning + setting + "': running on one thread\n") << plugin;
            for (int i = 0; i < nlhs; ++i)
                expectSameBits(one.arrays[i].get(), bad.arrays[i].get(), std::string(plugin) + ", '" + setting + "'");
        }
    }
}

// The threads a call starts stay for the next call, and are gone once the
// host has unloaded the plug-in (it calls the plug-in's mexAtExit function
// first).
TEST(PluginThreads, ThePluginsThreadsLiveAcrossCallsAndAreJoinedBeforeItIsUnloaded) {
    setenv("BACKDROP_THREADS", "3", 1);
    const size_t before = threadCount();
    {
        host::Plugin veltrano(pluginPath("Veltrano"));
        std::vector<host::Array> inputs;
        inputs.push_back(randomModelRecord(97 * 89, 3));
        inputs.push_back(randomFrame(97, 89, 4));
        veltrano.call(3, raw(inputs));
        EXPECT_EQ(threadCount(), before + 3);
        veltrano.call(3, raw(inputs));
        EXPECT_EQ(threadCount(), before + 3) << "the second call starts none";
    }
    EXPECT_EQ(threadCount(), before);
    unsetenv("BACKDROP_THREADS");
}
