// One input run into one output folder the way `backdrop run` runs it, for
// the command and the Python dataset runner alike: the input opened, the
// output folder checked and prepared, the video run, the warnings of the
// input and its ground truth gathered, the results written.
#ifndef BACKDROP_RUNNER_RUN_VIDEO_RUN_H
#define BACKDROP_RUNNER_RUN_VIDEO_RUN_H

#include "run/RunVideo.h"
#include "output/OutputLock.h"
#include "output/Results.h"
#include "output/report/RunDetails.h"

#include <string>
#include <vector>

namespace backdrop::runner {

// A run's result as its report tells it.
report::RunFacts factsOf(const RunResult &result);

struct VideoOutcome {
    RunResult run;
    // Each a sentence naming the numbers: fewer frames than announced, a
    // gap in the frames, ground truth missing, a temporal region beyond
    // the video.
    std::vector<std::string> warnings;
    // The output folder, locked until the caller has written what it adds
    // there (the report).
    OutputLock lock;
    VideoRecord record() const;
};

// The warnings of an input and its ground truth (may be null) after
// `frames` frames were run.
std::vector<std::string> inputWarnings(const FrameSource &source, const CdnetVideo *truth, int frames);

// Runs `input` into `outDir`. A CDnet folder with ground truth writes
// metrics.json and results.csv there (with the warnings); one whose
// ground truth covers none of the frames run throws RunError once the
// masks, preview and contact sheet are written.
VideoOutcome runInput(const std::string &input, const std::string &outDir, const RunSettings &settings,
                      Plugins &plugins, const ProgressFn &progress = {});

} // namespace backdrop::runner

#endif
