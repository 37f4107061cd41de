// What a report says about how its results were made: the version, the
// command line, when, how long, how fast, on how many threads, the peak
// memory, the input and where the masks and preview are. Kept in
// curves.json under "run".
#ifndef BACKDROP_RUNNER_REPORT_RUNDETAILS_H
#define BACKDROP_RUNNER_REPORT_RUNDETAILS_H

#include "settings/RunSettings.h"

#include <nlohmann/json.hpp>

#include <string>

namespace backdrop::runner::report {

// What a finished run measured, as the report tells it.
struct RunFacts {
    int frames = 0, trainingFrames = 0, rows = 0, cols = 0;
    double seconds = 0;
    std::string maskPattern, previewPath; // paths as written; empty when not written
};

// The version of backdrop that writes the report.
std::string backdropVersion();

// The details of a finished video run of `input` into `outDir`, now.
nlohmann::ordered_json runDetails(const std::string &input, const std::string &outDir, const RunFacts &run,
                                  const RunSettings &settings);

} // namespace backdrop::runner::report

#endif
