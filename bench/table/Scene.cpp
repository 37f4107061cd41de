/*
 * Builds benchmark inputs in host arrays from seeded generators, so equal arguments give equal
 * data within one standard library. Pixels are stored column by column, with whole colour planes
 * one after another, and every index here relies on that layout. Frames from sceneFrames can go
 * straight to trainingClip, which joins them along a fourth dimension; smoothingInputs is
 * independent and uses its own fixed seed.
 */
#include "Scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace backdrop::bench {
namespace {

host::Array scalar(double v) { return host::createDouble({1, 1}, {v}); }

} // namespace

std::vector<host::Array> sceneFrames(Size size, int count, unsigned seed) {
    const size_t n = static_cast<size_t>(size.pixels());
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> colour(30.0, 220.0);
    std::normal_distribution<double> noise(0.0, 4.0);
    std::vector<double> scene(3 * n);
    for (double &v : scene) v = colour(rng);
    // The square's side is a quarter of the rows but at least 8, so on very small images the pixel
    // loops clip it at the border.
    const int32_t side = std::max(8, size.rows / 4);
    std::vector<host::Array> frames;
    for (int f = 0; f < count; ++f) {
        host::Array frame = host::createNumeric({size.rows, size.cols, 3}, mxUINT8_CLASS);
        auto *bytes = static_cast<unsigned char *>(mxGetData(frame.get()));
        // The square moves 7 columns per frame and wraps. At 120 x 160 the side is 30, so frame 19
        // gives 133 % 130 = 3. The inner max keeps the modulus positive when the image is no wider
        // than the square.
        const int32_t left = (f * 7) % std::max(1, size.cols - side), top = size.rows / 3;
        for (int k = 0; k < 3; ++k)
            for (int32_t c = 0; c < size.cols; ++c)
                for (int32_t r = 0; r < size.rows; ++r) {
                    const size_t i = static_cast<size_t>(r) + static_cast<size_t>(c) * size.rows;
                    const bool inSquare = c >= left && c < left + side && r >= top && r < top + side;
                    // Noise is drawn only outside the square, so changing the loop order or the
                    // square shifts all later random values.
                    const double v = inSquare ? 250.0 - 40.0 * k : scene[i + k * n] + noise(rng);
                    bytes[i + k * n] = static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 255.0)));
                }
        frames.push_back(std::move(frame));
    }
    return frames;
}

host::Array trainingClip(const std::vector<host::Array> &frames) {
    const std::vector<int32_t> d = host::dimensionsOf(frames.front().get());
    host::Array clip = host::createNumeric({d[0], d[1], 3, static_cast<int32_t>(frames.size())}, mxUINT8_CLASS);
    // For uint8 data the element count is also the byte count. The list must not be empty, and
    // every frame must match the first one's size.
    const size_t bytes = host::elementCount(frames.front().get());
    auto *out = static_cast<unsigned char *>(mxGetData(clip.get()));
    for (size_t f = 0; f < frames.size(); ++f) std::memcpy(out + f * bytes, mxGetData(frames[f].get()), bytes);
    return clip;
}

SmoothingInputs smoothingInputs(Size size) {
    std::mt19937 rng(3);
    const int32_t N = size.pixels();
    const size_t n = static_cast<size_t>(N);
    // All fields draw from one generator, so reordering the calls below changes their values.
    auto uniform = [&rng](size_t count, double lo, double hi) {
        std::uniform_real_distribution<double> dist(lo, hi);
        std::vector<double> v(count);
        for (double &x : v) x = dist(rng);
        return v;
    };
    SmoothingInputs in{host::createStruct(), nullptr, nullptr};
    host::setField(in.record.get(), "Mu", host::createDouble({N, 3}, uniform(3 * n, 0, 255)));
    host::setField(in.record.get(), "C", host::createDouble({N, 9}, uniform(9 * n, -50, 50)));
    host::setField(in.record.get(), "Pi", host::createDouble({N, 1}, uniform(n, 0, 1)));
    host::setField(in.record.get(), "H", scalar(10.0));
    in.X = host::createDouble({size.rows, size.cols}, uniform(n, -1, 1));
    in.Y = host::createDouble({size.rows, size.cols}, uniform(n, -1, 1));
    return in;
}

} // namespace backdrop::bench
