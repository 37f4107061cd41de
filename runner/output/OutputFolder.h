// The output folder of a run: refused when it holds our results (unless
// forced: then those results, and nothing else, are removed), when it is
// the input folder or inside it, or when it cannot be written.
#ifndef BACKDROP_RUNNER_OUTPUT_OUTPUT_FOLDER_H
#define BACKDROP_RUNNER_OUTPUT_OUTPUT_FOLDER_H

#include <string>

namespace backdrop::runner {

// A file name the runner writes: bin/mask/bg%06d.png, the preview's files
// (previewFileNames), metrics.json, results.csv, curves.json, report.html;
// and the temporary
// names of those (.NAME.tmp) that an interrupted run leaves, which are
// removed with the results under --force but never block a run.
bool isResultFile(const std::string &name);
bool isTemporaryResult(const std::string &name);

// Refuses `dir` when it is `input` or inside it (an input folder, or a
// dataset root); a video file's own folder is fine. Throws RunError.
void checkOutputOutsideInput(const std::string &dir, const std::string &input);

// Creates `dir`, or refuses it when it holds results and `force` is off;
// with `force` the results there are removed first, so none of an earlier,
// longer run is left among the new ones. Throws RunError or WriteError.
void prepareOutputFolder(const std::string &dir, bool force);

} // namespace backdrop::runner

#endif
