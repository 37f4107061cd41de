// `backdrop run ROOT` and `backdrop run-dataset ROOT` without a scheduler:
// a dataset run on this machine, its videos in this process (-j 1) or in
// local worker processes, each video's end and the dataset's scores shown.
#ifndef BACKDROP_RUNNER_CLI_DATASET_COMMAND_H
#define BACKDROP_RUNNER_CLI_DATASET_COMMAND_H

#include "run/DatasetRun.h"

#include <atomic>
#include <functional>
#include <string>

namespace backdrop::runner {

struct DatasetCommand {
    DatasetOptions dataset;
    int jobs = 1;
    bool quiet = false;
    std::string plugins; // the plug-ins' folder, found beside the program when empty
};

// The exit status: 0, 1 when a video failed, 128 + the signal that set
// `stop` (SIGINT, SIGTERM) after writing the results of the videos done.
int runDatasetCommand(DatasetCommand command, const std::atomic<bool> &stop, const std::atomic<int> &signal,
                      const std::function<ProgressFn(const std::string &label)> &progressFor);

// `backdrop dataset-video ...`: one video's job for a worker process.
constexpr const char *kVideoJobCommand = "dataset-video";

} // namespace backdrop::runner

#endif
