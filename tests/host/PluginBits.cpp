// Prints a digest of the bits of every output of fixed plug-in calls, one
// line per output, so builds for different platforms can be compared:
//   plugin_bits Quellant [Mirosk Veltrano]
// Inputs come from integer formulas (no random numbers, no libm), so every
// platform starts from the same bits.
#include "TestSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace backdrop;
using namespace backdrop::test;

namespace {

// FNV-1a over the element bytes, and the element count.
void printDigest(const std::string &what, const mxArray *array) {
    // Reads the elements as they lie in memory, so the digest depends on the platform's byte order
    // as well as on the values.
    const auto *bytes = static_cast<const unsigned char *>(mxGetData(array));
    const size_t count = host::elementCount(array) * host::elementSize(array);
    uint64_t hash = 14695981039346656037ull;
    // The multiplication wraps modulo 2^64, which unsigned arithmetic defines. An array without
    // elements skips the loop and prints the starting value.
    for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    std::printf("%s %zu %016llx\n", what.c_str(), host::elementCount(array), static_cast<unsigned long long>(hash));
}

void printFields(const std::string &what, const mxArray *record) {
    for (const std::string &name : host::fieldNames(record)) printDigest(what + " " + name, host::field(record, name));
}

// Element i is ((i * step) % modulus + offset) * scale. For X below (5, 11, -5, 0.25), element 3
// gives 15 % 11 = 4, then -1, then -0.25. The product is taken in 64 bits so that it cannot
// overflow an int32_t, and a step above zero keeps the remainder from going negative.
host::Array ramp(const std::vector<int32_t> &dims, int32_t step, int32_t modulus, double offset, double scale) {
    size_t n = 1;
    for (int32_t d : dims) n *= static_cast<size_t>(d);
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (static_cast<double>((static_cast<int64_t>(i) * step) % modulus) + offset) * scale;
    return host::createDouble(dims, v);
}

void quellant() {
    const int32_t rows = 9, cols = 7, N = rows * cols;
    host::Array record = host::createStruct();
    host::setField(record.get(), "Mu", ramp({N, 3}, 37, 251, 0.25, 1.0));
    host::setField(record.get(), "C", ramp({N, 9}, 13, 41, -20.0, 1.0 / 3.0));
    host::setField(record.get(), "Pi", ramp({N, 1}, 7, 10, 0.5, 0.1));
    host::setField(record.get(), "H", scalar(1.3));
    const host::Array X = ramp({rows, cols}, 5, 11, -5.0, 0.25), Y = ramp({rows, cols}, 3, 13, -6.0, 0.2);
    host::Plugin plugin(pluginPath("Quellant"));
    // One loaded plug-in and one record serve all three window sizes, even and odd; only W is
    // rebuilt, since it must be K x K.
    for (int32_t K : {3, 4, 5}) {
        const host::Array W = ramp({K, K}, 1, 1000, 1.0, 0.1);
        std::vector<host::Array> out = plugin.call(1, {record.get(), X.get(), Y.get(), W.get()});
        printFields("Quellant K=" + std::to_string(K), out[0].get());
    }
}

// A record as octave/NewModelRecord.m makes it, for rows x cols pixels.
host::Array modelRecord(int32_t N) {
    host::Array record = host::createStruct();
    // Repeats the pattern over block * N values. Its length must divide block for every pixel to
    // get the same numbers: nine values for C, or a single one for Mu.
    auto filled = [&](int32_t block, const std::vector<double> &pattern) {
        std::vector<double> v(static_cast<size_t>(block) * N);
        for (size_t i = 0; i < v.size(); ++i) v[i] = pattern[i % pattern.size()];
        return host::createDouble({block, N}, v);
    };
    host::setField(record.get(), "NumCompGauss", scalar(1));
    host::setField(record.get(), "NumCompUnif", scalar(1));
    host::setField(record.get(), "NumComp", scalar(2));
    host::setField(record.get(), "Epsilon", scalar(0.01));
    host::setField(record.get(), "Pi", filled(2, {0.5}));
    host::setField(record.get(), "Mu", filled(3, {128}));
    host::setField(record.get(), "MuFore", filled(3, {128}));
    // C, InvC and LogDetC have to agree: the identity matrix is its own inverse, and the logarithm
    // of its determinant is 0.
    host::setField(record.get(), "C", filled(9, {1, 0, 0, 0, 1, 0, 0, 0, 1}));
    host::setField(record.get(), "InvC", filled(9, {1, 0, 0, 0, 1, 0, 0, 0, 1}));
    host::setField(record.get(), "LogDetC", filled(1, {0}));
    host::setField(record.get(), "Min", filled(3, {0}));
    host::setField(record.get(), "Max", filled(3, {255}));
    // The density of a uniform component over Min to Max: one divided by 255 for each of the three
    // channels. It must change along with those two fields.
    host::setField(record.get(), "Den", filled(1, {1.0 / (255.0 * 255.0 * 255.0)}));
    host::setField(record.get(), "Counter", filled(1, {0}));
    host::setField(record.get(), "Noise", host::createDouble({3, 1}, {16, 16, 16}));
    host::setField(record.get(), "Z", scalar(2));
    host::setField(record.get(), "CurrentFrame", scalar(0));
    return record;
}

// Byte i is (i * 29 + first * 83) % 256, so first shifts the whole pattern. With first 1, byte 10
// is 290 + 83 = 373, which leaves 117.
host::Array video(int32_t rows, int32_t cols, int32_t frames, int32_t first) {
    host::Array clip = host::createNumeric({rows, cols, 3, frames}, mxUINT8_CLASS);
    auto *bytes = static_cast<unsigned char *>(mxGetData(clip.get()));
    for (size_t i = 0; i < host::elementCount(clip.get()); ++i)
        bytes[i] = static_cast<unsigned char>((static_cast<int64_t>(i) * 29 + first * 83) % 256);
    return clip;
}

// The plug-in object is destroyed on return, while the arrays it produced live on in the caller.
std::vector<host::Array> trained(int32_t rows, int32_t cols) {
    host::Array record = modelRecord(rows * cols);
    const host::Array clip = video(rows, cols, 5, 0);
    host::Plugin mirosk(pluginPath("Mirosk"));
    return mirosk.call(1, {record.get(), clip.get()});
}

// Both names begin with the same training call. For Mirosk its record is the result to print; for
// Veltrano it is only the starting state.
void miroskAndVeltrano(bool veltrano) {
    const int32_t rows = 6, cols = 5;
    std::vector<host::Array> out = trained(rows, cols);
    if (!veltrano) {
        printFields("Mirosk", out[0].get());
        return;
    }
    host::Plugin plugin(pluginPath("Veltrano"));
    host::Array record = std::move(out[0]);
    // Starts at 1 because the training clip used 0 for the shift.
    for (int32_t t = 1; t <= 6; ++t) {
        const host::Array frame = video(rows, cols, 1, t);
        std::vector<host::Array> step = plugin.call(3, {record.get(), frame.get()});
        const std::string what = "Veltrano frame " + std::to_string(t);
        printDigest(what + " background", step[1].get());
        printDigest(what + " responsibilities", step[2].get());
        // Each updated record becomes the next call's input, so a difference in one frame can
        // carry into the later ones. The first line that differs between two builds is therefore
        // the one to look at.
        record = std::move(step[0]);
    }
    printFields("Veltrano", record.get());
}

} // namespace

// Handles the names in the order given and prints as it goes. An unknown name ends the run with
// status 2, after the digests of the names before it; with no names it prints nothing and
// succeeds.
int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "Quellant") quellant();
        else if (name == "Mirosk") miroskAndVeltrano(false);
        else if (name == "Veltrano") miroskAndVeltrano(true);
        else {
            std::fprintf(stderr, "unknown plug-in %s\n", argv[i]);
            return 2;
        }
    }
    return 0;
}
