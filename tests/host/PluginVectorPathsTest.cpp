// Each plug-in's whole call on this machine (at the widest lanes the CPU
// has) against the same call in a process that keeps every plug-in on its
// plain path (BACKDROP_SIMD=off, through backdrop-mexcall), in one held to
// four lanes (avx2) and in one that asks for eight (avx512; a CPU without
// them falls back to four): the outputs must agree bit for bit, NaN for
// NaN. Sizes leave the lanes a tail.
#include "ArrayFile.h"
#include "CpuDispatch.h"
#include "RandomRecords.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include <unistd.h>

using namespace backdrop;
using namespace backdrop::test;

namespace {

namespace fs = std::filesystem;

// Output 1 .. nlhs of `plugin` on `inputs`, computed in a process with
// BACKDROP_SIMD=`simd`.
std::vector<host::Array> callWith(const std::string &simd, const std::string &plugin, int nlhs,
                                  const std::vector<const mxArray *> &inputs) {
    const fs::path dir =
        fs::temp_directory_path() / ("backdrop-" + simd + "-" + std::to_string(getpid()) + "-" + plugin);
    fs::create_directories(dir);
    std::string command = "BACKDROP_SIMD=" + simd + " '" BACKDROP_MEXCALL "' '" + pluginPath(plugin) + "' " +
                          std::to_string(nlhs) + " '" + (dir / "out").string() + "'";
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string file = (dir / ("in" + std::to_string(i) + ".bda")).string();
        host::writeArrayFile(file, inputs[i]);
        command += " '" + file + "'";
    }
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<host::Array> out;
    for (int i = 1; i <= nlhs; ++i) out.push_back(host::readArrayFile((dir / ("out" + std::to_string(i) + ".bda")).string()));
    fs::remove_all(dir);
    return out;
}

// Same class, shape and fields, every double equal bit for bit or both NaN.
void expectSameNumbers(const mxArray *a, const mxArray *b, const std::string &what) {
    ASSERT_EQ(host::classOf(a), host::classOf(b)) << what;
    ASSERT_EQ(host::dimensionsOf(a), host::dimensionsOf(b)) << what;
    if (host::classOf(a) == mxSTRUCT_CLASS) {
        ASSERT_EQ(host::fieldNames(a), host::fieldNames(b)) << what;
        for (const std::string &name : host::fieldNames(a))
            expectSameNumbers(host::field(a, name), host::field(b, name), what + "." + name);
        return;
    }
    EXPECT_TRUE(sameNumbers(values(a), values(b))) << what;
}

std::vector<const mxArray *> raw(const std::vector<host::Array> &arrays) {
    std::vector<const mxArray *> r;
    for (const host::Array &a : arrays) r.push_back(a.get());
    return r;
}

// The call in this process beside the same call with each setting.
void expectSameOutputs(const std::vector<std::string> &settings, const std::string &plugin, int nlhs,
                       const std::vector<host::Array> &inputs) {
    host::Plugin loaded(pluginPath(plugin));
    const std::vector<host::Array> here = loaded.call(nlhs, raw(inputs));
    for (const std::string &simd : settings) {
        const std::vector<host::Array> there = callWith(simd, plugin, nlhs, raw(inputs));
        ASSERT_EQ(there.size(), here.size());
        for (int i = 0; i < nlhs; ++i)
            expectSameNumbers(here[i].get(), there[i].get(),
                              plugin + " output " + std::to_string(i + 1) + ", BACKDROP_SIMD=" + simd);
    }
}

} // namespace

TEST(PluginVectorPaths, EveryPluginGivesThePlainPathsOutputs) {
    if (BackdropLaneWidth() == 1) GTEST_SKIP() << "no lanes wider than one on this CPU: every run takes the plain paths";
    // Four lanes, and eight where the CPU has them (else the widest below).
    const std::vector<std::string> settings = {"off", "avx2", "avx512"};
    const int32_t rows = 23, cols = 13, N = rows * cols; // 299 pixels: blocks of 16 and 256 and a tail

    // Mirosk on a short clip.
    std::vector<host::Array> mirosk;
    mirosk.push_back(randomModelRecord(N, 1));
    mirosk.push_back(host::createNumeric({rows, cols, 3, 5}, mxUINT8_CLASS));
    std::mt19937 rng(2);
    auto *bytes = static_cast<unsigned char *>(mxGetData(mirosk[1].get()));
    for (size_t i = 0; i < host::elementCount(mirosk[1].get()); ++i) bytes[i] = static_cast<unsigned char>(rng());
    expectSameOutputs(settings, "Mirosk", 1, mirosk);

    // Veltrano on a random record with restarts, NaN and degenerate pixels.
    std::vector<host::Array> veltrano;
    veltrano.push_back(randomModelRecord(N, 3));
    veltrano.push_back(randomFrame(rows, cols, 4));
    expectSameOutputs(settings, "Veltrano", 3, veltrano);

    // Quellant with a 5 x 5 window.
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    auto field = [&](int32_t m, int32_t n, double scale) {
        std::vector<double> v(static_cast<size_t>(m) * n);
        for (double &x : v) x = scale * unit(rng);
        return host::createDouble({m, n}, v);
    };
    std::vector<host::Array> quellant;
    quellant.push_back(host::createStruct());
    host::setField(quellant[0].get(), "Mu", field(N, 3, 100));
    host::setField(quellant[0].get(), "C", field(N, 9, 50));
    host::setField(quellant[0].get(), "Pi", field(N, 1, 1));
    host::setField(quellant[0].get(), "H", scalar(0.6));
    quellant.push_back(field(rows, cols, 2));
    quellant.push_back(field(rows, cols, 2));
    quellant.push_back(field(5, 5, 1));
    expectSameOutputs(settings, "Quellant", 1, quellant);
}
