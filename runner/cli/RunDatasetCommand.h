// backdrop run-dataset ROOT -o OUT: the options of `run` for a dataset root,
// run here in local worker processes, or on a Dask cluster (--scheduler) by
// the Python package.
#ifndef BACKDROP_RUNNER_CLI_RUN_DATASET_COMMAND_H
#define BACKDROP_RUNNER_CLI_RUN_DATASET_COMMAND_H

#include "cli/Command.h"
#include "cli/CommandLine.h"

#include <string>

namespace backdrop::runner::cli {

class RunDatasetCommand : public Command {
  public:
    explicit RunDatasetCommand(CLI::App &app);
    void check() override;
    // With --scheduler the Python runner takes over this process (see
    // PythonLauncher.h) and this never returns; without, nothing happens.
    void runOnScheduler();
    int run() override;

  private:
    Options d_;
    SettingInputs settings_;
    std::string jobs_, scheduler_;
};

} // namespace backdrop::runner::cli

#endif
