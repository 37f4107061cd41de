/*
 * Chooses how many frames the model trains on.
 */
#include "settings/RunSettings.h"

#include <algorithm>

namespace backdrop::runner {

int trainingFramesFor(const RunSettings &settings, int frameCount) {
    const int T = settings.trainingFrames;
    // With T = 100, 150 frames give 75 and a single frame gives 1.
    if (settings.fitTrainingToVideo && frameCount > 0 && frameCount < 2 * T) return std::max(1, frameCount / 2);
    return T;
}

} // namespace backdrop::runner
