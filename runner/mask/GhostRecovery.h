// Foreground that is background in disguise ("ghosts"): a region the
// model calls foreground although the frame shows background there, e.g.
// where an object stood while the model was fitted and has left, or where
// a parked object hid the ground through a change of light. Plain functions
// over the frame's planes and the model record's planes; the caller
// restarts the pixels found through the plug-ins' own restart.
#ifndef BACKDROP_RUNNER_MASK_GHOST_RECOVERY_H
#define BACKDROP_RUNNER_MASK_GHOST_RECOVERY_H

#include "settings/RunSettings.h"

#include <cstdint>
#include <vector>

namespace backdrop::runner {

// What the ghost test reads of the model at some pixels (those that may be
// foreground), the model as it stood after a frame: per pixel Mu (3),
// MuFore (3) and Counter, in `values`, 7 a pixel; `pixels` are column-major
// indices in ascending order.
struct ModelSamples {
    static constexpr int kValues = 7;
    std::vector<int32_t> pixels;
    std::vector<double> values;
    void clear() { pixels.clear(); values.clear(); }
    // Appends the pixels of columns [c0, c0 + cols) of the frame where `map`
    // (the tile's own, rows x cols) is not at least `below` from the tile's
    // record; `below` above 1 takes every pixel.
    void add(const double *mu, const double *muFore, const double *counter, const double *map, int rows, int c0,
             int cols, double below);
    void append(const ModelSamples &other);
    // The values of pixel p, or null when it was not sampled.
    const double *at(int32_t p) const;
};

// The regions of `mask` (rows x cols, row-major, nonzero foreground) that
// are ghosts: old enough (median `counter`, the record's Counter,
// column-major), and across their outline the frame runs on smoothly
// while the model mean inside differs from the frame outside. Returns their pixels as
// column-major indices (the record's pixel order).
std::vector<int32_t> findGhosts(const uint8_t *planes, const double *mu, const double *counter, const uint8_t *mask,
                                int rows, int cols, const GhostSettings &settings);
// The same from samples that hold every foreground pixel of `mask`.
std::vector<int32_t> findGhosts(const uint8_t *planes, const ModelSamples &model, const uint8_t *mask, int rows,
                                int cols, const GhostSettings &settings);

// The pixels among `pixels` whose foreground mean (muFore: the record's
// MuFore) lies within `tolerance` (RGB distance) of the frame: a restart
// makes that mean the Gaussian's, so only these come back as background.
std::vector<int32_t> settledPixels(const uint8_t *planes, const double *muFore, const std::vector<int32_t> &pixels,
                                   int rows, int cols, double tolerance);
std::vector<int32_t> settledPixels(const uint8_t *planes, const ModelSamples &model, const std::vector<int32_t> &pixels,
                                   int rows, int cols, double tolerance);

} // namespace backdrop::runner

#endif
