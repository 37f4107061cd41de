/*
 * Builds a fresh model record by walking the schema's field list, and corrects a fitted one before
 * its first update. For newModelRecord, settings get their values from settingValue, while
 * per-pixel fields repeat the block from startBlock once for each pixel. settleFittedRecord works
 * on an existing record and needs a frame of the same size, since Veltrano is run on both.
 */
#include "model/RecordBuilder.h"
#include "RecordSchema.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace backdrop::runner {
namespace {

// One pixel's start values of a per-pixel field: mid-grey means, identity
// covariances, equal weights, the uniform box over the whole colour cube.
std::vector<double> startBlock(const RecordField &f, int32_t block) {
    const std::string name = f.name;
    // A 3 x 3 identity in nine values; being symmetric, it reads the same by rows or by columns.
    if (name == "C" || name == "InvC") return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double value;
    if (name == "Pi") value = 0.5;
    else if (name == "Mu" || name == "MuFore") value = 128;
    else if (name == "LogDetC" || name == "Min" || name == "Counter") value = 0;
    else if (name == "Max") value = 255;
    else if (name == "Den") value = 1.0 / (255.0 * 255.0 * 255.0);
    else throw std::logic_error("model record: no start value for field " + name);
    return std::vector<double>(static_cast<std::size_t>(block), value);
}

// A schema setting without a case here throws, so a newly added field cannot slip into a record
// unset.
std::vector<double> settingValue(const RecordField &f, const ModelSettings &s) {
    const std::string name = f.name;
    if (name == "NumCompGauss") return {SchemaNumCompGauss};
    if (name == "NumCompUnif") return {SchemaNumCompUnif};
    if (name == "NumComp") return {SchemaNumComp};
    if (name == "Epsilon") return {s.epsilon};
    if (name == "Noise") return {s.noise[0], s.noise[1], s.noise[2]};
    if (name == "Z") return {s.z};
    if (name == "CurrentFrame") return {0};
    throw std::logic_error("model record: no value for setting " + name);
}

int32_t blockOf(const RecordField &f) {
    return static_cast<int32_t>(PixelBlock(f, SchemaNumCompGauss, SchemaNumCompUnif, SchemaNumComp));
}

} // namespace

host::Array newModelRecord(int rows, int cols, const ModelSettings &s) {
    int32_t widest = 1;
    for (const RecordField &f : kRecordFields) widest = std::max(widest, blockOf(f));
    // The widest field sets the limit, because its element count must fit an int32_t. At 9 values
    // a pixel, 1080 x 1920 needs 18,662,400 elements and passes. As widest is at least 1, N below
    // fits too. A zero side is let through and gives empty per-pixel fields.
    if (rows < 0 || cols < 0 || static_cast<long long>(rows) * cols * widest > 2147483647LL)
        throw std::invalid_argument("model record: frame size " + std::to_string(cols) + " x " +
                                    std::to_string(rows) + " is out of range");
    const int32_t N = rows * cols;
    host::Array record = host::createStruct();
    for (const RecordField &f : kRecordFields) {
        if (!IsPixelField(f)) {
            const std::vector<double> v = settingValue(f, s);
            // Noise is a column of three variances; the others are scalars.
            host::setField(record.get(), f.name, host::createDouble({static_cast<int32_t>(v.size()), 1}, v));
            continue;
        }
        // block x N, pixel p's block from element p * block on.
        const int32_t block = blockOf(f);
        const std::vector<double> one = startBlock(f, block);
        std::vector<double> values(static_cast<std::size_t>(block) * static_cast<std::size_t>(N));
        // For C, element 13 takes one[13 % 9] = one[4] = 1, the middle diagonal entry of pixel 1.
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = one[i % one.size()];
        host::setField(record.get(), f.name, host::createDouble({block, N}, values));
    }
    return record;
}

void settleFittedRecord(host::Plugin &veltrano, mxArray *record, const mxArray *frame) {
    // Epsilon is zeroed in a copy, so the caller's record keeps its own learning setting and only
    // the two fields below are written back.
    host::Array still = host::duplicate(record);
    mxGetPr(host::field(still.get(), "Epsilon"))[0] = 0.0;
    const std::vector<host::Array> out = veltrano.call(1, {still.get(), frame});
    for (const char *name : {"InvC", "LogDetC"}) {
        mxArray *to = host::field(record, name);
        const mxArray *from = host::field(out[0].get(), name);
        // The length comes from the destination, so both records must hold the field at the same
        // size. The values are overwritten in place, and the record keeps its arrays.
        std::memcpy(mxGetPr(to), mxGetPr(from), sizeof(double) * host::elementCount(to));
    }
}

} // namespace backdrop::runner
