// One input run into one folder with its report: the run of VideoRun.h,
// then curves.json and report.html beside its results.
#ifndef BACKDROP_RUNNER_RUN_REPORTED_RUN_H
#define BACKDROP_RUNNER_RUN_REPORTED_RUN_H

#include "run/VideoRun.h"

#include <string>

namespace backdrop::runner {

VideoResult runWithReport(const std::string &input, const std::string &outDir, const RunSettings &settings,
                          Plugins &plugins, const ProgressFn &progress = {});

} // namespace backdrop::runner

#endif
