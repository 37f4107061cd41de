// One input run into one output folder the way `backdrop run` runs it, for
// the command and the Python dataset runner alike: the input opened, the
// output folder checked and prepared, the video run, the warnings of the
// input and its ground truth gathered, the results written.
#ifndef BACKDROP_RUNNER_RUN_VIDEO_RUN_H
#define BACKDROP_RUNNER_RUN_VIDEO_RUN_H

#include "run/RunVideo.h"
#include "output/Results.h"
#include "output/report/RunDetails.h"

#include <functional>
#include <string>
#include <vector>

namespace backdrop::runner {

// A run's result as its report tells it.
report::RunFacts factsOf(const VideoResult &result);

// The warnings of an input and its ground truth (may be null) after
// `frames` frames were run.
std::vector<std::string> inputWarnings(const FrameSource &source, const CdnetVideo *truth, int frames);

// What a caller adds to the output folder of a run while the folder is
// still locked (the report).
using WhileLockedFn = std::function<void(const VideoResult &)>;

// Runs `input` into `outDir`, locked for the run and `whileLocked`. A
// CDnet folder with ground truth writes metrics.json and results.csv there
// (with the warnings); one whose ground truth covers none of the frames
// run throws RunError once the masks, preview and contact sheet are
// written.
VideoResult runInput(const std::string &input, const std::string &outDir, const RunSettings &settings,
                     Plugins &plugins, const ProgressFn &progress = {}, const WhileLockedFn &whileLocked = {});

} // namespace backdrop::runner

#endif
