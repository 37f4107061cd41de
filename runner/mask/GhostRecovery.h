// Foreground that is background in disguise ("ghosts"): a region the
// model calls foreground although the frame shows background there, e.g.
// where an object stood while the model was fitted and has left, or where
// a parked object hid the ground through a change of light. Plain functions
// over the frame's planes and samples of the model record; the caller
// restarts the pixels found through the plug-ins' own restart.
#ifndef BACKDROP_RUNNER_MASK_GHOST_RECOVERY_H
#define BACKDROP_RUNNER_MASK_GHOST_RECOVERY_H

#include "mask/MaskRegions.h"
#include "settings/RunSettings.h"

#include <cstdint>
#include <vector>

namespace backdrop::runner {

// What the ghost test reads of the model at some pixels (those that may be
// foreground), the model as it stood after a frame: per pixel Mu (3),
// MuFore (3) and Counter, in `values`, 7 a pixel; `pixels` are column-major
// indices in ascending order, all in columns [c0, c1).
struct ModelSamples {
    static constexpr int kValues = 7;
    int c0 = 0, c1 = 0;
    std::vector<int32_t> pixels;
    std::vector<double> values;
    void clear() {
        pixels.clear();
        values.clear();
        c0 = c1 = 0;
    }
    // Appends the pixels of columns [c0, c0 + cols) of the frame where `map`
    // (the tile's own, rows x cols) is not at least `below` from the tile's
    // record; `below` above 1 takes every pixel.
    void add(const double *mu, const double *muFore, const double *counter, const double *map, int rows, int c0,
             int cols, double below);
};

// The samples of one frame, one part per tile (parts of any columns), looked
// up by pixel in constant time. The index stays from frame to frame: it is
// only written where a part has a sample, and every lookup checks its entry
// against the part, so nothing needs clearing.
class SampleIndex {
  public:
    void build(const std::vector<ModelSamples> &parts, int rows, int cols);
    // The values of pixel p (column-major); a pixel without a sample is a
    // fault of the caller (std::logic_error), not a quiet guess.
    const double *at(int32_t p) const;

  private:
    const std::vector<ModelSamples> *parts_ = nullptr;
    int rows_ = 0;
    std::vector<int32_t> partOf_; // per column, -1: none
    std::vector<int32_t> slot_;   // per pixel, its place in its part
};

// Whether a region of the foreground of `mask` (rows x cols, row-major,
// nonzero foreground) is a ghost: old enough (median Counter), and across
// its outline the frame runs on smoothly while the model mean inside differs
// from the frame outside. `ages` is room for the region's area.
bool isGhost(const Region &region, const uint8_t *planes, const SampleIndex &model, const uint8_t *mask, int rows,
             int cols, const GhostSettings &settings, double *ages);

// The pixels of a region whose foreground mean (MuFore) lies within
// `tolerance` (RGB distance) of the frame, into `out` as column-major
// indices; returns how many. A restart makes that mean the Gaussian's, so
// only these come back as background.
std::size_t settledPixels(const Region &region, const uint8_t *planes, const SampleIndex &model, int rows, int cols,
                          double tolerance, int32_t *out);

} // namespace backdrop::runner

#endif
