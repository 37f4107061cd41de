// A run of one of OpenCV's background subtractors at its defaults, written
// as backdrop run writes its results (masks, metrics.json, results.csv,
// curves.json, thumbnails, report.html), so that a peer and our model
// compare in one report.
#ifndef BACKDROP_RUNNER_RUN_BASELINERUN_H
#define BACKDROP_RUNNER_RUN_BASELINERUN_H

#include "run/RunVideo.h"
#include "run/VideoRun.h"

#include <opencv2/video/background_segm.hpp>

#include <string>
#include <vector>

namespace backdrop::runner::baseline {

// The subtractors by name: mog2, knn (OpenCV's video module), gsoc, lsbp,
// cnt, gmg, mog (its bgsegm module).
const std::vector<std::string> &baselineMethods();
// A new subtractor at its defaults; throws std::invalid_argument naming the
// methods for another name.
cv::Ptr<cv::BackgroundSubtractor> createBaseline(const std::string &method);

// The foreground of a subtractor's output: 255 only (MOG2 and KNN mark
// shadows 127, which count as background, as in scoring).
cv::Mat baselineMask(const cv::Mat &output);

// Runs `method` over `input` (a video, a folder of frames or a CDnet video
// folder) into `outDir`, scored when the input has ground truth; stops
// after `maxFrames` frames when it is above 0.
VideoResult runBaseline(const std::string &input, const std::string &outDir, const std::string &method, bool force,
                        int maxFrames, const ProgressFn &progress = {});

} // namespace backdrop::runner::baseline

#endif
