// backdrop run-dataset: the Python package's dataset runner started with the
// settings checked here.
#ifndef BACKDROP_RUNNER_CLI_PYTHON_LAUNCHER_H
#define BACKDROP_RUNNER_CLI_PYTHON_LAUNCHER_H

#include "cli/CommandLine.h"

#include <string>

namespace backdrop::runner::cli {

// `backdrop run-dataset ...` is the Python package's dataset runner (Dask
// or local processes): python3 -m backdrop run-dataset ..., with the package
// of this build tree, install tree or wheel first on the Python path and the
// settings, checked here, as JSON under their Python keywords. The Python is
// BACKDROP_PYTHON (set by an installed package's command) or /usr/bin/python3.
[[noreturn]] void runDatasetInPython(const Options &d, int jobs, const std::string &scheduler);

} // namespace backdrop::runner::cli

#endif
