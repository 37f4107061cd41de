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
#include <fstream>
#include <limits>
#include <tuple>
#include <filesystem>
#include <random>

#include <unistd.h>

using namespace backdrop;
using namespace backdrop::test;

namespace {

namespace fs = std::filesystem;

struct Outputs {
    std::vector<host::Array> arrays;
    std::string console; // what the call printed
};

// Output 1 .. nlhs of `plugin` on `inputs`, computed in a process with
// BACKDROP_SIMD=`simd`.
Outputs callWith(const std::string &simd, const std::string &plugin, int nlhs,
                 const std::vector<const mxArray *> &inputs) {
    const fs::path dir =
        fs::temp_directory_path() / ("backdrop-simd-" + std::to_string(getpid()) + "-" + plugin);
    fs::create_directories(dir);
    std::string command = "BACKDROP_SIMD='" + simd + "' '" BACKDROP_MEXCALL "' '" + pluginPath(plugin) + "' " +
                          std::to_string(nlhs) + " '" + (dir / "out").string() + "'";
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string file = (dir / ("in" + std::to_string(i) + ".bda")).string();
        host::writeArrayFile(file, inputs[i]);
        command += " '" + file + "'";
    }
    command += " > '" + (dir / "console").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    Outputs out;
    for (int i = 1; i <= nlhs; ++i)
        out.arrays.push_back(host::readArrayFile((dir / ("out" + std::to_string(i) + ".bda")).string()));
    std::ifstream console(dir / "console");
    out.console.assign(std::istreambuf_iterator<char>(console), std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    return out;
}

// Same class, shape and fields, every double equal bit for bit.
void expectSameNumbers(const mxArray *a, const mxArray *b, const std::string &what) {
    ASSERT_EQ(host::classOf(a), host::classOf(b)) << what;
    ASSERT_EQ(host::dimensionsOf(a), host::dimensionsOf(b)) << what;
    if (host::classOf(a) == mxSTRUCT_CLASS) {
        ASSERT_EQ(host::fieldNames(a), host::fieldNames(b)) << what;
        for (const std::string &name : host::fieldNames(a))
            expectSameNumbers(host::field(a, name), host::field(b, name), what + "." + name);
        return;
    }
    EXPECT_TRUE(sameBits(values(a), values(b))) << what;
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
        const Outputs there = callWith(simd, plugin, nlhs, raw(inputs));
        ASSERT_EQ(there.arrays.size(), here.size());
        for (int i = 0; i < nlhs; ++i)
            expectSameNumbers(here[i].get(), there.arrays[i].get(),
                              plugin + " output " + std::to_string(i + 1) + ", BACKDROP_SIMD=" + simd);
    }
}

// A short clip for Mirosk, a record and frame for Veltrano, a planar record,
// maps and a 5 x 5 window for Quellant, of rows x cols pixels.
std::vector<host::Array> miroskInputs(int32_t rows, int32_t cols) {
    std::vector<host::Array> in;
    in.push_back(randomModelRecord(rows * cols, 1));
    in.push_back(host::createNumeric({rows, cols, 3, 5}, mxUINT8_CLASS));
    std::mt19937 rng(2);
    auto *bytes = static_cast<unsigned char *>(mxGetData(in[1].get()));
    for (size_t i = 0; i < host::elementCount(in[1].get()); ++i) bytes[i] = static_cast<unsigned char>(rng());
    return in;
}

std::vector<host::Array> quellantInputs(int32_t rows, int32_t cols) {
    const int32_t N = rows * cols;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    auto field = [&](int32_t m, int32_t n, double scale) {
        std::vector<double> v(static_cast<size_t>(m) * n);
        for (double &x : v) x = scale * unit(rng);
        return host::createDouble({m, n}, v);
    };
    std::vector<host::Array> in;
    in.push_back(host::createStruct());
    host::setField(in[0].get(), "Mu", field(N, 3, 100));
    host::setField(in[0].get(), "C", field(N, 9, 50));
    host::setField(in[0].get(), "Pi", field(N, 1, 1));
    host::setField(in[0].get(), "H", scalar(0.6));
    in.push_back(field(rows, cols, 2));
    in.push_back(field(rows, cols, 2));
    in.push_back(field(5, 5, 1));
    return in;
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
            const Outputs off = callWith("off", plugin, nlhs, raw(*inputs));
            const Outputs bad = callWith(simd, plugin, nlhs, raw(*inputs));
            EXPECT_EQ(off.console, "") << plugin;
            EXPECT_EQ(bad.console, warning + simd + "': running the plain path\n") << plugin << ", " << simd;
            for (int i = 0; i < nlhs; ++i)
                expectSameNumbers(off.arrays[i].get(), bad.arrays[i].get(), std::string(plugin) + ", " + simd);
        }
    }
}
