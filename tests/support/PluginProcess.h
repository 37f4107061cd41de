// Plug-in calls in a process of their own (backdrop-mexcall), for
// comparing the outputs of two settings of the environment bit for bit, and
// the inputs of such calls.
#ifndef BACKDROP_PLUGIN_PROCESS_H
#define BACKDROP_PLUGIN_PROCESS_H

#include "ArrayFile.h"
#include "RandomRecords.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace backdrop::test {

struct PluginOutputs {
    std::vector<host::Array> arrays;
    std::string console; // what the call printed
};

// Output 1 .. nlhs of `plugin` on `inputs`, computed by backdrop-mexcall
// in a process of its own with `environment` (shell assignments such as
// "BACKDROP_SIMD=off") before the command.
inline PluginOutputs callInProcess(const std::string &environment, const std::string &plugin, int nlhs,
                            const std::vector<const mxArray *> &inputs) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("backdrop-call-" + std::to_string(getpid()) + "-" + plugin);
    fs::create_directories(dir);
    std::string command = environment + " '" BACKDROP_MEXCALL "' '" + pluginPath(plugin) + "' " +
                          std::to_string(nlhs) + " '" + (dir / "out").string() + "'";
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string file = (dir / ("in" + std::to_string(i) + ".bda")).string();
        host::writeArrayFile(file, inputs[i]);
        command += " '" + file + "'";
    }
    command += " > '" + (dir / "console").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    PluginOutputs out;
    for (int i = 1; i <= nlhs; ++i)
        out.arrays.push_back(host::readArrayFile((dir / ("out" + std::to_string(i) + ".bda")).string()));
    std::ifstream console(dir / "console");
    out.console.assign(std::istreambuf_iterator<char>(console), std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    return out;
}

// Same class, shape and fields, every double equal bit for bit.
inline void expectSameBits(const mxArray *a, const mxArray *b, const std::string &what) {
    ASSERT_EQ(host::classOf(a), host::classOf(b)) << what;
    ASSERT_EQ(host::dimensionsOf(a), host::dimensionsOf(b)) << what;
    if (host::classOf(a) == mxSTRUCT_CLASS) {
        ASSERT_EQ(host::fieldNames(a), host::fieldNames(b)) << what;
        for (const std::string &name : host::fieldNames(a))
            expectSameBits(host::field(a, name), host::field(b, name), what + "." + name);
        return;
    }
    EXPECT_TRUE(sameBits(values(a), values(b))) << what;
}

inline std::vector<const mxArray *> raw(const std::vector<host::Array> &arrays) {
    std::vector<const mxArray *> r;
    for (const host::Array &a : arrays) r.push_back(a.get());
    return r;
}

// A short clip for Mirosk, a record and frame for Veltrano, a planar record,
// maps and a 5 x 5 window for Quellant, of rows x cols pixels.
inline std::vector<host::Array> miroskInputs(int32_t rows, int32_t cols) {
    std::vector<host::Array> in;
    in.push_back(randomModelRecord(rows * cols, 1));
    in.push_back(host::createNumeric({rows, cols, 3, 5}, mxUINT8_CLASS));
    std::mt19937 rng(2);
    auto *bytes = static_cast<unsigned char *>(mxGetData(in[1].get()));
    for (size_t i = 0; i < host::elementCount(in[1].get()); ++i) bytes[i] = static_cast<unsigned char>(rng());
    return in;
}

inline std::vector<host::Array> quellantInputs(int32_t rows, int32_t cols) {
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

} // namespace backdrop::test

#endif
