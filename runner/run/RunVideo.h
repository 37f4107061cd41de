// One video through the background model: frames in, masks (and maps, a
// preview video, a contact sheet, scores) out. The stages are kept apart -
// reading and converting frames, the model update, writing and scoring - so
// that each can be run ahead or behind the others.
#ifndef BACKDROP_RUNNER_RUN_RUN_VIDEO_H
#define BACKDROP_RUNNER_RUN_RUN_VIDEO_H

#include "base/Errors.h"
#include "input/Cdnet.h"
#include "input/VideoInput.h"
#include "model/BackgroundModel.h"
#include "output/Results.h"
#include "settings/RunSettings.h"

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace backdrop::runner {

// Fewer training frames than this give poor masks (measured on a 40-frame
// street clip cut shorter: F 0.90 with 5 training frames, 0.78 with 4,
// 0.62 with 2); the run warns.
constexpr int kFewestGoodTrainingFrames = 5;

// Called after every frame: frames done, frames in all (-1 when unknown).
using ProgressFn = std::function<void(int done, int total)>;

// Runs `source` into `outDir` (RunVideo.cpp). With `truth` (a CDnet
// folder with ground truth) the frames of its temporal region of interest
// that have ground truth are scored; the caller writes the results (see
// VideoRun.h). An error half-way (a frame that cannot be read, a full disk)
// still finishes the preview, contact sheet and scores of the frames done,
// then is thrown.
VideoResult runVideo(FrameSource &source, const std::string &outDir, const RunSettings &settings, Plugins &plugins,
                     const CdnetVideo *truth = nullptr, const ProgressFn &progress = {});

} // namespace backdrop::runner

#endif
