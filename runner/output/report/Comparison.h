// The comparison of runs: one page over the output folders of several
// videos (or of several datasets) with their curves overlaid, F-measure per
// frame, video and category side by side, and the settings that differ.
#ifndef BACKDROP_RUNNER_REPORT_COMPARISON_H
#define BACKDROP_RUNNER_REPORT_COMPARISON_H

#include <string>
#include <vector>

namespace backdrop::runner::report {

// Writes COMPARISON/report.html (the folder made when missing) from the
// results in `outDirs`, two or more, all of videos or all of datasets.
// Returns the page's path; throws std::runtime_error naming what is wrong.
std::string writeComparison(const std::vector<std::string> &outDirs, const std::string &comparisonDir);

} // namespace backdrop::runner::report

#endif
