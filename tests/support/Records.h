// Records for tests and benchmarks: the model record (field by field, in
// the order the host-side script creates it) and the planar smoothing
// record, plus copies with one field replaced or left out.
#ifndef BACKDROP_TEST_RECORDS_H
#define BACKDROP_TEST_RECORDS_H

#include "RecordSchema.h"
#include "TestSupport.h"

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace backdrop::test {

// The model-wide values of a model record, as the record holds them (the
// counts are truncated where they are used).
struct ModelSettings {
    double NumCompGauss = 1, NumCompUnif = 1, NumComp = 2;
    double Epsilon = 0.05;
    double Noise[3] = {4, 9, 16};
    double Z = 1e9; // no re-initialisation unless a test asks for it
    double CurrentFrame = 0;
};

// How the per-pixel fields are held: block x N, or the same elements in
// other host shapes (N x 1 for blocks of one, 1 x block x N otherwise).
enum class FieldShape { BlockByPixel, Other };

// Value of element `index` of per-pixel field `name` when no run is given.
using FieldFill = std::function<double(const std::string &name, size_t index)>;

// The per-pixel fields in record order with their block sizes for counts
// G, U, K, from the record schema: Pi K, Mu 3G, MuFore 3, C and InvC 9G,
// LogDetC G, Min and Max 3U, Den U, Counter 1.
inline std::vector<std::pair<std::string, int32_t>> perPixelBlocks(int32_t G, int32_t U, int32_t K) {
    std::vector<std::pair<std::string, int32_t>> blocks;
    for (const RecordField &f : kRecordFields)
        if (IsPixelField(f)) blocks.emplace_back(f.name, static_cast<int32_t>(PixelBlock(f, G, U, K)));
    return blocks;
}

// A model record for N pixels. Per-pixel field `name` holds runs[name] when
// given (block x N values, pixel-major), else `fill` of each element (zero
// by default, Max 255 and Den 1/255^3 so the uniform component is sound).
inline host::Array modelRecord(int32_t N, const ModelSettings &s = {},
                               const std::map<std::string, std::vector<double>> &runs = {},
                               FieldShape shape = FieldShape::BlockByPixel, const FieldFill &fill = nullptr) {
    const auto whole = [](double count) { return static_cast<int32_t>(count); };
    host::Array record = host::createStruct();
    host::setField(record.get(), "NumCompGauss", scalar(s.NumCompGauss));
    host::setField(record.get(), "NumCompUnif", scalar(s.NumCompUnif));
    host::setField(record.get(), "NumComp", scalar(s.NumComp));
    host::setField(record.get(), "Epsilon", scalar(s.Epsilon));
    for (auto [name, block] : perPixelBlocks(whole(s.NumCompGauss), whole(s.NumCompUnif), whole(s.NumComp))) {
        const size_t count = static_cast<size_t>(block) * static_cast<size_t>(N);
        std::vector<double> run;
        if (runs.count(name)) {
            // A run given whole sets its own block (Pi of 2 a pixel with NumComp 3).
            run = runs.at(name);
            if (N > 0) block = static_cast<int32_t>(run.size() / static_cast<size_t>(N));
        } else {
            run.resize(count);
            for (size_t i = 0; i < count; ++i)
                run[i] = fill ? fill(name, i) : name == "Max" ? 255.0 : name == "Den" ? 1.0 / 16581375.0 : 0.0;
        }
        std::vector<int32_t> dims = {block, N};
        if (shape == FieldShape::Other) dims = block == 1 ? std::vector<int32_t>{N, 1} : std::vector<int32_t>{1, block, N};
        host::setField(record.get(), name, host::createDouble(dims, run));
    }
    host::setField(record.get(), "Noise", host::createDouble({3, 1}, {s.Noise[0], s.Noise[1], s.Noise[2]}));
    host::setField(record.get(), "Z", scalar(s.Z));
    host::setField(record.get(), "CurrentFrame", scalar(s.CurrentFrame));
    return record;
}

// The planes of a planar smoothing record of N pixels (Mu 3N, C 9N, Pi N),
// each held N x planes unless given other dimensions.
struct SmoothingPlaneData {
    std::vector<double> Mu, C, Pi;
    std::vector<int32_t> MuDims, CDims, PiDims; // empty: N x 3, N x 9, N x 1
};

inline host::Array smoothingRecord(int32_t N, const SmoothingPlaneData &planes, double H) {
    host::Array record = host::createStruct();
    auto add = [&](const char *name, const std::vector<double> &v, std::vector<int32_t> dims, int32_t count) {
        if (dims.empty()) dims = {N, count};
        host::setField(record.get(), name, host::createDouble(dims, v));
    };
    add("Mu", planes.Mu, planes.MuDims, 3);
    add("C", planes.C, planes.CDims, 9);
    add("Pi", planes.Pi, planes.PiDims, 1);
    host::setField(record.get(), "H", scalar(H));
    return record;
}

// A copy of `record` with field `name` set to `value` (added at the end
// when it was not there).
inline host::Array withField(const mxArray *record, const std::string &name, host::Array value) {
    host::Array copy = host::duplicate(record);
    host::setField(copy.get(), name, std::move(value));
    return copy;
}

// A copy of `record` without field `name`.
inline host::Array withoutField(const mxArray *record, const std::string &name) {
    host::Array copy = host::createStruct();
    for (const std::string &f : host::fieldNames(record))
        if (f != name) host::setField(copy.get(), f, host::duplicate(host::field(record, f)));
    return copy;
}

// A double array of shape `dims` with every element `value`.
inline host::Array filled(const std::vector<int32_t> &dims, double value) {
    size_t n = 1;
    for (int32_t d : dims) n *= static_cast<size_t>(d > 0 ? d : 0);
    return host::createDouble(dims, std::vector<double>(n, value));
}

} // namespace backdrop::test

#endif
