// Small JPEGs beside a video's report, for the frames its frame view shows:
// the input, the ground truth, the mask and the errors (false positives
// red, false negatives blue, hits white, over the dimmed frame), written in
// OUT/thumbnails/ after the run from the input and the masks it wrote.
#ifndef BACKDROP_RUNNER_REPORT_THUMBNAILS_H
#define BACKDROP_RUNNER_REPORT_THUMBNAILS_H

#include "input/Cdnet.h"
#include "output/report/RunDetails.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace backdrop::runner::report {

constexpr int kThumbnailFrames = 48; // at most, evenly spaced
constexpr int kThumbnailWidth = 240; // at most, in pixels
const char *const kThumbnailDir = "thumbnails";

// The frames shown: evenly spaced over the scored frames when there are
// any, else over the frames after training; in order, at most `most`.
std::vector<int> thumbnailFrames(int frames, int trainingFrames, const std::vector<int> &scored, int most);

// The thumbnail's file name for frame `frame` (from 1) and `kind` (input,
// truth, mask, errors).
std::string thumbnailName(int frame, const std::string &kind);

// The mask file of frame `frame` for a run's mask pattern (OUT/bin%06d.png):
// the file name is a printf pattern, the folder is taken as it is.
std::string maskFileOf(const std::string &pattern, int frame);

// Writes the thumbnails of `frames` for a finished run of `input` into
// `outDir`, replacing those of an earlier run. `truth` may be null.
void writeThumbnails(const std::string &input, const CdnetVideo *truth, const std::string &outDir,
                     const RunFacts &run, const std::vector<int> &frames);

class Curves;
// The thumbnails of the frames a finished run's report shows (thumbnailFrames
// of what `curves` gathered).
void writeRunThumbnails(const std::string &input, const CdnetVideo *truth, const std::string &outDir,
                        const RunFacts &run, const Curves &curves);

} // namespace backdrop::runner::report

#endif
