// libFuzzer target: one plug-in (FUZZ_PLUGIN) through the embedded host, on
// records and arrays built from the fuzz input. Most inputs start from a
// valid call and change a few things: a field removed, shortened, made
// longer, of another class, complex, sparse, a cell, a struct or a function
// handle; settings and values from a palette of awkward numbers; frames,
// clips, maps and windows of other classes and shapes; other argument
// counts. Whatever the input: no crash and no sanitizer report, the inputs
// bit for bit as they were, and a refused call has a message that names
// the plug-in and an identifier "<plug-in>:<reason>" (or is one of the
// toolkit's LAPACK messages, "MatesLap:lapack").
#include "Records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace backdrop;
using namespace backdrop::test;

namespace {

// The fuzz input read front to back; zeros once it runs out.
class Bytes {
  public:
    Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    unsigned next() { return at_ < size_ ? data_[at_++] : 0u; }
    unsigned below(unsigned n) { return next() % n; }
    double value() {
        static const double inf = std::numeric_limits<double>::infinity();
        static const double palette[] = {0.0, 1.0, -1.0, 0.5, -0.5, 2.0, 2.9, 3.0, 255.0, 1e-300, 1e300, -1e300,
                                         1e-155, 1e-154, std::nan(""), inf, -inf, 3e9, -3e9, 16.0, 4.0, 1e9};
        const unsigned pick = next();
        if (pick < 128) return static_cast<double>(pick) * 0.25;
        return palette[pick % (sizeof palette / sizeof palette[0])];
    }

  private:
    const uint8_t *data_;
    size_t size_, at_ = 0;
};

const mxClassID kClasses[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS,  mxUINT8_CLASS,  mxINT16_CLASS,
                              mxUINT16_CLASS, mxINT32_CLASS,  mxUINT32_CLASS, mxINT64_CLASS, mxUINT64_CLASS,
                              mxLOGICAL_CLASS, mxCHAR_CLASS};

// Some other array in place of a field or an input of `count` elements.
host::Array otherArray(Bytes &in, size_t count) {
    const int32_t n = static_cast<int32_t>(count);
    switch (in.below(9)) {
    case 0: return host::createNumeric({n > 0 ? n - 1 - static_cast<int32_t>(in.below(n)) : 0, 1});
    case 1: return filled({n + 1 + static_cast<int32_t>(in.below(4)), 1}, in.value());
    case 2: return host::createNumeric({n, 1}, kClasses[in.below(sizeof kClasses / sizeof kClasses[0])]);
    case 3: return host::createComplex({n, 1});
    case 4: return host::createSparse(n, 1, std::vector<double>(in.below(3), in.value()));
    case 5: {
        host::Array cell = host::createCell({n > 0 ? n : 1, 1});
        if (in.below(2)) host::setCell(cell.get(), 0, scalar(in.value()));
        return cell;
    }
    case 6: return host::createStruct(in.below(2) ? std::vector<int32_t>{1, 1} : std::vector<int32_t>{0, 0});
    case 7: return host::createFunctionHandle();
    default: return host::createNumeric({0, 0});
    }
}

// A few fields of `record` removed or replaced.
void mutateFields(Bytes &in, mxArray *record, host::Array &owner) {
    for (unsigned m = in.below(4); m > 0; --m) {
        const std::vector<std::string> names = host::fieldNames(record);
        if (names.empty()) return;
        const std::string name = names[in.below(static_cast<unsigned>(names.size()))];
        if (in.below(6) == 0) {
            owner = withoutField(record, name);
            record = owner.get();
            continue;
        }
        host::setField(record, name, otherArray(in, host::elementCount(host::field(record, name))));
    }
}

// The record as a whole: usually itself, sometimes a struct array of two
// elements, an empty struct array or no struct at all.
host::Array recordVariant(Bytes &in, host::Array record) {
    switch (in.below(16)) {
    case 0: return host::createStruct({0, 0});
    case 1: return scalar(in.value());
    case 2: {
        host::Array two = host::createStruct({2, 1});
        for (const std::string &name : host::fieldNames(record.get()))
            host::setField(two.get(), name, host::duplicate(host::field(record.get(), name)));
        return two;
    }
    default: return record;
    }
}

// A uint8 image rows x cols x 3 (x frames) of fuzzed bytes, or another
// class, channel count or number of dimensions now and then.
host::Array colourImage(Bytes &in, int32_t rows, int32_t cols, int32_t frames) {
    std::vector<int32_t> dims = {rows, cols, 3};
    if (frames != 1) dims.push_back(frames);
    mxClassID classid = mxUINT8_CLASS;
    switch (in.below(12)) {
    case 0: dims[2] = static_cast<int32_t>(in.below(5)); break;
    case 1: dims.resize(2); break;
    case 2: dims.push_back(2); break;
    case 3: classid = kClasses[in.below(sizeof kClasses / sizeof kClasses[0])]; break;
    case 4: return otherArray(in, static_cast<size_t>(rows) * cols * 3);
    default: break;
    }
    host::Array image = host::createNumeric(dims, classid);
    auto *bytes = static_cast<unsigned char *>(mxGetData(image.get()));
    for (size_t i = 0; i < host::dataBytes(image.get()); ++i) bytes[i] = static_cast<unsigned char>(in.next());
    return image;
}

// A double array of `dims` with palette values, or another array now and then.
host::Array doubles(Bytes &in, const std::vector<int32_t> &dims) {
    size_t count = 1;
    for (int32_t d : dims) count *= static_cast<size_t>(d);
    if (in.below(10) == 0) return otherArray(in, count);
    std::vector<double> v(count);
    for (double &x : v) x = in.value();
    return host::createDouble(dims, v);
}

// The inputs of one call: owned arrays and the order they go in.
struct Call {
    std::vector<host::Array> owned;
    int nlhs;
};

Call modelCall(Bytes &in, bool mirosk) {
    const int32_t rows = static_cast<int32_t>(in.below(5)), cols = static_cast<int32_t>(in.below(5));
    const int32_t N = rows * cols;
    ModelSettings s;
    s.NumCompGauss = in.below(3) ? 1.0 : in.value();
    s.NumCompUnif = in.below(3) ? 1.0 : in.value();
    s.NumComp = in.below(3) ? 2.0 : in.value();
    s.Epsilon = in.below(3) ? 0.05 : in.value();
    for (double &noise : s.Noise) noise = in.below(3) ? 4.0 : in.value();
    s.Z = in.value();
    s.CurrentFrame = in.value();
    // Fields sized for the counts as far as they are small; a count beyond
    // that leaves them short, which the plug-in must refuse.
    const auto small = [](double count) { return count >= 0 && count <= 4 ? count : 1.0; };
    ModelSettings sizing = s;
    sizing.NumCompGauss = small(s.NumCompGauss);
    sizing.NumCompUnif = small(s.NumCompUnif);
    sizing.NumComp = small(s.NumComp);
    host::Array record = modelRecord(N, sizing, {}, in.below(2) ? FieldShape::Other : FieldShape::BlockByPixel,
                                     [&](const std::string &, size_t) { return in.value(); });
    host::setField(record.get(), "NumCompGauss", scalar(s.NumCompGauss));
    host::setField(record.get(), "NumCompUnif", scalar(s.NumCompUnif));
    host::setField(record.get(), "NumComp", scalar(s.NumComp));
    host::Array owner;
    mutateFields(in, record.get(), owner);
    if (owner) record = std::move(owner);
    Call call;
    call.owned.push_back(recordVariant(in, std::move(record)));
    call.owned.push_back(colourImage(in, rows, cols, mirosk ? static_cast<int32_t>(in.below(4)) : 1));
    call.nlhs = mirosk ? 1 : 3;
    return call;
}

Call smoothingCall(Bytes &in) {
    const int32_t rows = static_cast<int32_t>(in.below(6)), cols = static_cast<int32_t>(in.below(6));
    const int32_t N = rows * cols, K = static_cast<int32_t>(in.below(5));
    SmoothingPlaneData planes;
    for (auto *plane : {&planes.Mu, &planes.C, &planes.Pi}) {
        const size_t count = static_cast<size_t>(N) * (plane == &planes.Mu ? 3 : plane == &planes.C ? 9 : 1);
        plane->resize(count);
        for (double &v : *plane) v = in.value();
    }
    host::Array record = smoothingRecord(N, planes, in.below(4) ? 1.0 + in.below(8) : in.value());
    host::Array owner;
    mutateFields(in, record.get(), owner);
    if (owner) record = std::move(owner);
    Call call;
    call.owned.push_back(recordVariant(in, std::move(record)));
    call.owned.push_back(doubles(in, {rows, cols}));
    call.owned.push_back(doubles(in, {N, 1}));
    call.owned.push_back(doubles(in, in.below(8) ? std::vector<int32_t>{K, K} : std::vector<int32_t>{K, K + 1}));
    call.nlhs = 1;
    return call;
}

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "%s: %s\n", FUZZ_PLUGIN, what.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static host::Plugin plugin(pluginPath(FUZZ_PLUGIN));
    const std::string name = FUZZ_PLUGIN;
    Bytes in(data, size);
    Call call = name == "Quellant" ? smoothingCall(in) : modelCall(in, name == "Mirosk");
    // Other argument counts now and then.
    size_t inputs = call.owned.size();
    if (in.below(16) == 0) inputs = in.below(static_cast<unsigned>(inputs) + 1);
    const int nlhs = in.below(16) == 0 ? static_cast<int>(in.below(5)) : call.nlhs;

    std::vector<const mxArray *> args;
    std::vector<host::Array> before;
    for (size_t i = 0; i < inputs; ++i) {
        args.push_back(call.owned[i].get());
        before.push_back(host::duplicate(call.owned[i].get()));
    }
    try {
        plugin.call(nlhs, args);
        if (host::lastCall().buffersLeft != 0) fail("a successful call left host buffers behind");
    } catch (const host::PluginError &e) {
        const std::string message = e.what();
        const bool lapack = message.rfind("LAPACK: Error while calling ", 0) == 0;
        if (message.rfind(name + ": ", 0) != 0 && !lapack) fail("refused without naming the plug-in: " + message);
        const std::string expected = lapack ? "MatesLap:lapack" : name + ":";
        if (e.identifier().rfind(expected, 0) != 0 || e.identifier().size() <= name.size() + 1)
            fail("refused without an identifier " + expected + "...: " + e.identifier() + " " + message);
    }
    for (size_t i = 0; i < inputs; ++i)
        if (!host::identical(args[i], before[i].get())) fail("input " + std::to_string(i + 1) + " changed");
    return 0;
}
