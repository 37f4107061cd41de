// The results of a run on disk, read and written as JSON: metrics.json of a
// video (frames, scored frames, confusion counts, the seven metrics,
// warnings), metrics.json of a dataset (per video, per category, overall)
// and results.csv beside either, one row per video, category and overall.
#ifndef BACKDROP_RUNNER_OUTPUT_RESULTS_H
#define BACKDROP_RUNNER_OUTPUT_RESULTS_H

#include "output/Metrics.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace backdrop::runner {

// One video's result, for a video run alone and each video of a dataset.
// Its metrics.json holds the first part; the rest tells how the run went.
struct VideoResult {
    std::string category, video; // empty category: a video run on its own
    int frames = 0, scoredFrames = 0;
    bool scored = false;         // ground truth was there for some frames run
    Confusion counts;
    // Each a sentence naming the numbers: fewer frames than announced, a
    // gap in the frames, ground truth missing, a temporal region beyond
    // the video.
    std::vector<std::string> warnings;

    int trainingFrames = 0;
    // What the whole input trains on, when --max-frames cut the run to a
    // length that trains on fewer frames (0 otherwise).
    int wholeInputTrainingFrames = 0;
    int rows = 0, cols = 0;
    double seconds = 0;
    bool stopped = false;      // ended by a stop before the input did
    std::string maskPattern;   // e.g. OUT/bin%06d.png
    std::string previewPath, contactPath, metricsPath;
};

// The scored videos' metrics, averaged per category, and the categories'
// means averaged overall (videos without ground truth are left out).
struct DatasetSummary {
    std::map<std::string, Metrics> categories; // mean over the category's videos
    Metrics overall;                           // mean over the categories
};
DatasetSummary summarise(const std::vector<VideoResult> &videos);

// metrics.json of one video named `name`.
std::string videoResultsJson(const std::string &name, const VideoResult &video);
// Reads one back; throws std::runtime_error naming the file for a file that
// is missing or not of this schema.
VideoResult readVideoResults(const std::string &metricsFile);

// metrics.json of a dataset: its videos as given (scored or not), the
// category and overall means of the scored ones, the videos that failed.
std::string datasetResultsJson(const std::vector<VideoResult> &videos,
                               const std::map<std::string, std::string> &failed = {});
// results.csv: level (video, category, overall), category, video, frames,
// scored frames, the confusion counts and the seven metrics (empty where
// not a number).
std::string resultsCsv(const std::vector<VideoResult> &videos);
// Both into `outDir`, each written whole or not at all.
void writeDatasetResults(const std::string &outDir, const std::vector<VideoResult> &videos,
                         const std::map<std::string, std::string> &failed = {});
// A video's metrics.json and results.csv (its one row) into `outDir`.
void writeVideoResults(const std::string &outDir, const std::string &name, const VideoResult &video);

// A plain text table: one row per name, the seven metrics as columns.
std::string metricsTable(const std::vector<std::pair<std::string, Metrics>> &rows);

} // namespace backdrop::runner

#endif
