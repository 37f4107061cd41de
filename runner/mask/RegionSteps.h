// The steps that judge whole regions of a frame's mask: ghosts (the
// foreground regions) and shadow regions (the regions of shadow candidates).
// A frame's work comes in three parts, so that its regions can be judged on
// several workers at once:
//   label   one pass over the mask finds its foreground regions and, in the
//           same pass, the regions of its shadow candidates;
//   judge   any range of the regions; ranges share nothing, so any split of
//           [0, regions()) over any workers, in any order, gives the same verdicts;
//   finish  the mask from the verdicts: ghosts and confirmed shadows leave
//           it, what stays is 255; the settled ghost pixels to restart.
// Judging a region of candidates inside a ghost changes nothing (the ghost
// takes all of its pixels), so both kinds are judged on the mask as labelled.
// The buffers stay from frame to frame: keep one object per frame of a block.
#ifndef BACKDROP_RUNNER_MASK_REGION_STEPS_H
#define BACKDROP_RUNNER_MASK_REGION_STEPS_H

#include "mask/GhostRecovery.h"
#include "mask/MaskRegions.h"
#include "settings/RunSettings.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace backdrop::runner {

class RegionSteps {
  public:
    struct Inputs {
        const uint8_t *planes = nullptr;                    // the frame, rows x cols x 3 column-major planes
        const double *meanBrightness = nullptr;             // shadow regions: R + G + B of Mu before the frame
        const std::vector<ModelSamples> *samples = nullptr; // ghosts: the model after the frame, per tile
    };
    // mask: rows x cols, row-major, 255 foreground, kShadowCandidate where
    // a foreground pixel has a shadow's colour. It is read by judge() and
    // rewritten by finish(); the inputs must live until then.
    void label(const MaskSettings &settings, const Inputs &inputs, uint8_t *mask, int rows, int cols);
    // The regions to judge, and the pixels of one (to share them out by work).
    int regions() const { return static_cast<int>(verdicts_.size()); }
    std::size_t pixels(int region) const;
    void judge(int begin, int end);
    // restarts: column-major indices, as markForRestart takes them.
    void finish(std::vector<int32_t> &restarts);

  private:
    const MaskSettings *settings_ = nullptr;
    Inputs inputs_;
    uint8_t *mask_ = nullptr;
    int rows_ = 0, cols_ = 0, ghosts_ = 0; // the first ghosts_ regions are foreground regions
    MaskRegions foreground_, candidates_;
    SampleIndex samples_;
    std::vector<uint8_t> verdicts_;
    // Per foreground region, over its stretch of its pixels laid end to end:
    // room for the ghost test, the settled pixels of a ghost and their number.
    std::vector<double> ages_;
    std::vector<int32_t> settled_;
    std::vector<std::size_t> settledCount_;
};

} // namespace backdrop::runner

#endif
