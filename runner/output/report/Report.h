// report.html: one page that opens from disk with no network - the run's
// settings, its scores, its contact sheet and plots drawn by Chart.js (inlined
// at build time) - beside the results of a video or at a dataset's root.
#ifndef BACKDROP_RUNNER_OUTPUT_REPORT_REPORT_H
#define BACKDROP_RUNNER_OUTPUT_REPORT_REPORT_H

#include "output/report/Curves.h"
#include "settings/RunSettings.h"

#include <string>

namespace backdrop::runner::report {

// The settings of a run as the report shows them, by command-line option.
nlohmann::ordered_json settingsJson(const RunSettings &settings, int trainingFrames);

// Writes OUT/curves.json from what the run gathered, then OUT/report.html.
// Returns the report's path.
std::string writeRunReport(const std::string &outDir, const Curves &curves);

// Removes OUT/report.html and OUT/curves.json of an earlier run, so a run
// that fails leaves no report of other results behind.
void removeReport(const std::string &outDir);

// report.html from the files already in OUT: a video's results
// (curves.json, metrics.json when scored, contact.png) or a dataset root
// (metrics.json with its videos, each video's report linked). Returns the
// report's path; throws std::runtime_error when OUT holds neither.
std::string writeReport(const std::string &outDir);

} // namespace backdrop::runner::report

#endif
