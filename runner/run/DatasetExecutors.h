// What runs the videos of a dataset run: this process, one video after the
// other, or local worker processes, `jobs` at a time, each running one
// video's job (runVideoJob) and leaving its results in the output folder.
// Dask tasks (python/backdrop/dataset.py) call runDatasetVideo the same way.
#ifndef BACKDROP_RUNNER_RUN_DATASET_EXECUTORS_H
#define BACKDROP_RUNNER_RUN_DATASET_EXECUTORS_H

#include "run/DatasetRun.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace backdrop::runner {

// Runs the videos to do here, in order, until `stop` is set (it also ends
// the video running at the next block of frames). `progressFor` gives each
// video's progress display (may be empty).
void runVideosHere(DatasetRun &run, Plugins &plugins, const std::atomic<bool> &stop,
                   const std::function<ProgressFn(const DatasetVideo &)> &progressFor = {});

// Runs them in child processes: `command` followed by jobArguments(...).
// `stop` is polled; once it returns true no video starts, every child is
// asked to stop (SIGTERM) and waited for, and the videos finished by then
// are kept. A child's last "backdrop: error: " line is the video's failure;
// its other lines on stderr are passed on. Returns whether it stopped
// before every video ran (also when a child was stopped by a signal).
bool runVideosInProcesses(DatasetRun &run, int jobs, const std::vector<std::string> &command,
                          const std::function<bool()> &stop);

// The arguments of one video's job: --input DIR --output OUT --category C
// --video V --settings JSON.
std::vector<std::string> jobArguments(const DatasetRun &run, std::size_t index);

// A child's side: runs the job those arguments name with the plug-ins in
// --plugins DIR when given, else `pluginDir` (empty: found beside the
// program). Returns the exit status:
// 0 done, 1 failed (the reason on stderr as "backdrop: error: ..."), 2 for
// arguments that are no job, 128 + the signal when SIGINT or SIGTERM stopped it.
int runVideoJob(const std::vector<std::string> &arguments, const std::string &pluginDir = "");

} // namespace backdrop::runner

#endif
