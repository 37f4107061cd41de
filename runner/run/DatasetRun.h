// One dataset run, whatever runs its videos: the videos of a root listed,
// the output folder checked (refused when it holds results, unless resumed
// or forced), the videos already done for the same input and settings kept
// on resume, then each video's result or failure recorded as an executor
// (this process, local worker processes, Dask tasks) reports it, and at the
// end the dataset's metrics.json, results.csv and report.html written from
// the videos that finished.
#ifndef BACKDROP_RUNNER_RUN_DATASET_RUN_H
#define BACKDROP_RUNNER_RUN_DATASET_RUN_H

#include "input/Cdnet.h"
#include "output/OutputLock.h"
#include "run/RunVideo.h"
#include "output/Results.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace backdrop::runner {

struct DatasetOptions {
    std::string root, output;
    RunSettings settings;
    bool force = false;  // remove the results of an earlier run, run every video
    bool resume = false; // keep the videos whose results match their input and settings
};

// What a dataset run ends with.
struct DatasetResult {
    std::vector<VideoResult> videos;            // finished (now or earlier), by category and video
    std::map<std::string, std::string> failed;  // "category/video" -> why
    std::vector<std::string> resumed;           // names kept from the earlier run
    std::vector<std::string> unfinished;        // names a stop left out
    std::vector<std::string> warnings;          // the dataset's and its videos'
    bool stopped = false;
    int frames = 0;
    double seconds = 0;
};

// "category/video".
std::string datasetName(const DatasetVideo &v);

class DatasetRun {
  public:
    // Throws RunError for a root without videos, an output folder inside
    // it, or one that holds results without resume or force.
    explicit DatasetRun(DatasetOptions options);

    const DatasetOptions &options() const { return options_; }
    const std::vector<DatasetVideo> &videos() const { return videos_; }
    // Indices into videos() of those to run, in order.
    const std::vector<std::size_t> &todo() const { return todo_; }
    // Why each resumed video that is run again is run again, one line each.
    const std::vector<std::string> &reruns() const { return reruns_; }

    // Called as each video ends (record null: failed, with why).
    std::function<void(const DatasetVideo &, const VideoResult *, const std::string &)> ended;

    void finished(std::size_t index, VideoResult record);
    // A video that another process ran: its results read from its folder.
    void collect(std::size_t index);
    void failed(std::size_t index, const std::string &why);
    // Writes the dataset's results of the videos finished (after a stop,
    // too) and returns them.
    DatasetResult finish(bool stopped);

  private:
    void checkOutput();
    void planResume();

    DatasetOptions options_;
    OutputLock lock_; // the output folder, for the run's life
    std::vector<DatasetVideo> videos_;
    std::vector<std::size_t> todo_;
    std::vector<std::string> reruns_;
    std::vector<std::optional<VideoResult>> records_;
    DatasetResult result_;
    double start_ = 0;
};

// The one per-video run of a dataset, for every executor: `video` into
// OUT/category/video, written first into a private sibling folder and moved
// into place once complete (with its provenance.json), so that an attempt
// cut short leaves nothing behind that looks done and two attempts never
// write into one folder. Returns nothing when stopped by settings.stop;
// throws on failure (the attempt's files removed).
std::optional<VideoResult> runDatasetVideo(const DatasetVideo &video, const std::string &output,
                                           const RunSettings &settings, Plugins &plugins,
                                           const ProgressFn &progress = {});

// The folder of a dataset video's results.
std::string videoOutputDir(const std::string &output, const DatasetVideo &video);

} // namespace backdrop::runner

#endif
