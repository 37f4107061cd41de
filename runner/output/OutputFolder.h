// The output folder of a run: refused when it holds our results (unless
// forced: then those results, and nothing else, are removed), when it is
// the input folder or inside it, or when it cannot be written.
#ifndef BACKDROP_RUNNER_OUTPUT_OUTPUT_FOLDER_H
#define BACKDROP_RUNNER_OUTPUT_OUTPUT_FOLDER_H

#include "output/OutputLock.h"

#include <string>
#include <vector>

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

// Creates `dir` when it is missing and locks it (see OutputLock). Throws
// RunError or WriteError.
[[nodiscard]] OutputLock lockOutputFolder(const std::string &dir);

// An output folder made ready for a run: locked while this lives.
struct PreparedOutput {
    OutputLock lock;
    // Temporaries of an earlier run that was killed before it finished,
    // found and removed; a folder that could not be locked.
    std::vector<std::string> warnings;
};

// Creates `dir` and locks it, then refuses it when it holds results and
// `force` is off; with `force` the results there are removed first, so
// none of an earlier, longer run is left among the new ones. Temporaries
// an interrupted run left are removed either way, and named in the
// warnings. Throws RunError (also when another run holds the folder) or
// WriteError.
[[nodiscard]] PreparedOutput prepareOutputFolder(const std::string &dir, bool force);

} // namespace backdrop::runner

#endif
