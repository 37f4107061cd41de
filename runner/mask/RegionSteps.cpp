/*
 * Settles what happens to whole mask regions and repaints the mask to match. label() keeps
 * pointers to the caller's data and sizes one verdict slot per region, ghost tests first and
 * shadow tests after them. judge() fills the slots of an index range, and finish() reads them, so
 * it must wait until every judge() call has returned.
 */
#include "mask/RegionSteps.h"

#include "mask/PixelSteps.h"
#include "mask/ShadowEvidence.h"

#include <cstring>
#include <stdexcept>

namespace backdrop::runner {

void RegionSteps::label(const MaskSettings &settings, const Inputs &inputs, uint8_t *mask, int rows, int cols) {
    settings_ = &settings;
    inputs_ = inputs;
    mask_ = mask;
    rows_ = rows;
    cols_ = cols;
    labelRegions(mask, rows, cols, kShadowCandidate, foreground_, candidates_);
    ghosts_ = settings.ghosts.enabled ? foreground_.count() : 0;
    const int shadows = settings.shadow.regions ? candidates_.count() : 0;
    if (ghosts_ > 0) {
        if (!inputs.samples) throw std::logic_error("ghost test: no model samples");
        samples_.build(*inputs.samples, rows, cols);
        // The offset past the last region is the total foreground pixel count. Region i owns the
        // slots from offset(i) up to offset(i + 1): with areas 5 and 3, the second region has
        // slots 5 to 7, so workers need no lock.
        const std::size_t all = foreground_.offset(ghosts_);
        ages_.resize(all);
        settled_.resize(all);
        settledCount_.assign(static_cast<std::size_t>(ghosts_), 0);
    }
    if (shadows > 0 && !inputs.meanBrightness) throw std::logic_error("shadow regions: no mean brightness");
    verdicts_.assign(static_cast<std::size_t>(ghosts_ + shadows), 0);
}

std::size_t RegionSteps::pixels(int region) const {
    return region < ghosts_ ? foreground_.area(region) : candidates_.area(region - ghosts_);
}

void RegionSteps::judge(int begin, int end) {
    const MaskSettings &m = *settings_;
    for (int i = begin; i < end; ++i) {
        if (i < ghosts_) {
            const Region region = foreground_.region(i);
            const std::size_t at = foreground_.offset(i);
            const bool ghost = isGhost(region, inputs_.planes, samples_, mask_, rows_, cols_, m.ghosts, &ages_[at]);
            if (ghost)
                settledCount_[i] = settledPixels(region, inputs_.planes, samples_, rows_, cols_, m.ghosts.settled,
                                                 &settled_[at]);
            verdicts_[i] = ghost;
        } else {
            verdicts_[i] = isShadow(candidates_.region(i - ghosts_), inputs_.planes, inputs_.meanBrightness, mask_,
                                    kShadowCandidate, rows_, cols_, m.shadow.evidence);
        }
    }
}

void RegionSteps::finish(std::vector<int32_t> &restarts) {
    auto fill = [&](const Region &region, uint8_t value) {
        for (const PixelRun *run = region.begin; run != region.end; ++run)
            std::memset(mask_ + static_cast<std::size_t>(run->row) * cols_ + run->c0, value, run->c1 - run->c0);
    };
    // Candidates first: those in a ghost go with it below. Without the
    // region test every candidate is background.
    const bool tested = settings_->shadow.regions;
    // Without the region test verdicts_ has no slots for candidates, so `tested` must be checked
    // before indexing. A rejected candidate inside a ghost turns 255 here, so clearing the ghosts
    // first would bring its pixels back.
    for (int i = 0; i < candidates_.count(); ++i)
        fill(candidates_.region(i), tested && !verdicts_[ghosts_ + i] ? 255 : 0);
    restarts.clear();
    for (int i = 0; i < ghosts_; ++i) {
        if (!verdicts_[i]) continue;
        fill(foreground_.region(i), 0);
        const int32_t *settled = settled_.data() + foreground_.offset(i);
        // Only the first settledCount_[i] slots of the stretch hold this region's result; the rest
        // may be left over from earlier frames.
        restarts.insert(restarts.end(), settled, settled + settledCount_[i]);
    }
}

} // namespace backdrop::runner
