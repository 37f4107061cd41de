// One video through the background model: frames in, masks (and maps, a
// preview video, a contact sheet, scores) out. The stages are kept apart -
// reading and converting frames, the model update, writing and scoring - so
// that each can be run ahead or behind the others.
#ifndef BACKDROP_RUNNER_RUN_RUN_VIDEO_H
#define BACKDROP_RUNNER_RUN_RUN_VIDEO_H

#include "model/BackgroundModel.h"
#include "input/Cdnet.h"
#include "output/Metrics.h"
#include "input/VideoInput.h"

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace backdrop::runner {

namespace report {
class Curves;
}

// The video does not fit the run: too few frames to train, a frame of
// another size, an output folder that holds results.
class RunError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Fewer training frames than this give poor masks (measured on a 40-frame
// street clip cut shorter: F 0.90 with 5 training frames, 0.78 with 4,
// 0.62 with 2); the run warns.
constexpr int kFewestGoodTrainingFrames = 5;

struct RunSettings {
    int trainingFrames = 100;
    // A video known to have fewer than twice trainingFrames frames, or that
    // ends before trainingFrames, trains on half of its frames instead
    // (`backdrop run` without --train).
    bool fitTrainingToVideo = false;
    ModelSettings model;
    MaskSettings mask;
    bool writeMaps = false;    // bg%06d.png: the background map as 8-bit grey
    bool preview = true;       // preview.mp4 (or .avi): frame | background map | mask
    bool contactSheet = true;  // contact.png: a few evenly spaced frames as preview rows
    int contactRows = 4;
    int maxFrames = 0;         // 0: the whole input
    bool force = false;        // overwrite earlier results in the output folder
    int threads = 1;           // plug-in threads over column tiles; 0: every core; 1: whole frames
    int blockFrames = 16;      // frames each tile runs through while its record stays in cache
    int readers = 0;           // threads decoding a folder of images; 0: by the core count (a video file: 1)
    int writers = 0;           // threads encoding masks and maps; 0: by the core count
    // When set and true, the run stops after the current block of frames and finishes
    // its preview, contact sheet and scores as if the input had ended.
    const std::atomic<bool> *stop = nullptr;
    // When set, gathers the report's per-frame series and map histograms.
    report::Curves *curves = nullptr;
};

struct RunResult {
    int frames = 0;
    int trainingFrames = 0;
    double seconds = 0;
    int rows = 0, cols = 0;
    bool stopped = false;      // ended by `stop` before the input did
    bool scored = false;       // ground truth was there
    int scoredFrames = 0;
    Confusion counts;
    std::string maskPattern;   // e.g. OUT/bin%06d.png
    std::string previewPath, contactPath, metricsPath;
};

// Training frames for a video of `frameCount` frames (-1: unknown).
int trainingFramesFor(const RunSettings &settings, int frameCount);

// Called after every frame: frames done, frames in all (-1 when unknown).
using ProgressFn = std::function<void(int done, int total)>;

// Runs `source` into `outDir` (engine/Engine.cpp). With `truth` (a CDnet
// folder with ground truth) the frames of its temporal region of interest
// that have ground truth are scored; the caller writes the results (see
// VideoRun.h). An error half-way (a frame that cannot be read, a full disk)
// still finishes the preview, contact sheet and scores of the frames done,
// then is thrown.
RunResult runVideo(FrameSource &source, const std::string &outDir, const RunSettings &settings, Plugins &plugins,
                   const CdnetVideo *truth = nullptr, const ProgressFn &progress = {});

} // namespace backdrop::runner

#endif
