/*
 * Builds the starting model record for a frame of rows x cols pixels: a host struct whose
 * per-pixel fields have one column for each pixel, beside small arrays of settings. Every pixel
 * starts from the same values.
 */
#include "RecordBuilder.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace backdrop::runner {
namespace {

host::Array filled(int32_t block, int32_t N, double value) {
    return host::createDouble({block, N}, std::vector<double>(static_cast<std::size_t>(block) * N, value));
}

host::Array scalar(double value) { return host::createDouble({1, 1}, {value}); }

} // namespace

host::Array newModelRecord(int rows, int cols, const ModelSettings &s) {
    // The largest fields hold 9 values per pixel, and 9 * N must fit a signed 32-bit count. The
    // product is taken in 64 bits, so 20000 x 20000 gives 3,600,000,000 and is refused.
    if (rows < 0 || cols < 0 || static_cast<long long>(rows) * cols * 9 > 2147483647LL)
        throw std::invalid_argument("model record: frame size " + std::to_string(cols) + " x " +
                                    std::to_string(rows) + " is out of range");
    const int32_t N = rows * cols;
    std::vector<double> eye(9 * static_cast<std::size_t>(N), 0.0);
    // The diagonal of a flattened 3 x 3 matrix sits at offsets 0, 4 and 8. The identity is its own
    // inverse and has log-determinant 0, so C, InvC and LogDetC agree.
    for (std::size_t p = 0; p < static_cast<std::size_t>(N); ++p) eye[9 * p] = eye[9 * p + 4] = eye[9 * p + 8] = 1.0;

    host::Array record = host::createStruct();
    mxArray *r = record.get();
    host::setField(r, "NumCompGauss", scalar(1));
    host::setField(r, "NumCompUnif", scalar(1));
    host::setField(r, "NumComp", scalar(2));
    host::setField(r, "Epsilon", scalar(s.epsilon));
    host::setField(r, "Pi", filled(2, N, 0.5));
    host::setField(r, "Mu", filled(3, N, 128));
    host::setField(r, "MuFore", filled(3, N, 128));
    host::setField(r, "C", host::createDouble({9, N}, eye));
    host::setField(r, "InvC", host::createDouble({9, N}, eye));
    host::setField(r, "LogDetC", filled(1, N, 0));
    host::setField(r, "Min", filled(3, N, 0));
    host::setField(r, "Max", filled(3, N, 255));
    // One over the volume of the box from Min to Max, 255 on each of its 3 sides.
    host::setField(r, "Den", filled(1, N, 1.0 / (255.0 * 255.0 * 255.0)));
    host::setField(r, "Counter", filled(1, N, 0));
    host::setField(r, "Noise", host::createDouble({3, 1}, {s.noise[0], s.noise[1], s.noise[2]}));
    host::setField(r, "Z", scalar(s.z));
    host::setField(r, "CurrentFrame", scalar(0));
    return record;
}

} // namespace backdrop::runner
