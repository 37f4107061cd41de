// Inputs shared by the benchmark table: a synthetic scene at any size
// (still background with sensor noise and a square that moves across it)
// and the planar record Quellant takes (the model record is the runner's
// newModelRecord). Everything is seeded, so every run measures the same numbers.
#ifndef BACKDROP_BENCH_SCENE_H
#define BACKDROP_BENCH_SCENE_H

#include "EmbeddedHost.h"

#include <cstdint>
#include <vector>

namespace backdrop::bench {

struct Size {
    int32_t rows, cols;
    int32_t pixels() const { return rows * cols; }
};

// `count` planar uint8 frames rows x cols x 3 of one scene.
std::vector<host::Array> sceneFrames(Size size, int count, unsigned seed = 1);
// The same frames stacked as a rows x cols x 3 x count training clip.
host::Array trainingClip(const std::vector<host::Array> &frames);
// A planar smoothing record (Mu N x 3, C N x 9, Pi N, H) and its maps X, Y.
struct SmoothingInputs {
    host::Array record, X, Y;
};
SmoothingInputs smoothingInputs(Size size);

} // namespace backdrop::bench

#endif
