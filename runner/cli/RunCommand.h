// backdrop run INPUT -o OUT: one input, or every video of a dataset root
// (`-j` at a time in worker processes).
#ifndef BACKDROP_RUNNER_CLI_RUN_COMMAND_H
#define BACKDROP_RUNNER_CLI_RUN_COMMAND_H

#include "cli/Command.h"
#include "cli/CommandLine.h"

#include "run/RunVideo.h"

#include <string>
#include <vector>

namespace backdrop::runner::cli {

class RunCommand : public Command {
  public:
    explicit RunCommand(CLI::App &app);
    void check() override;
    // The exit status is 128 + the signal when interrupted.
    int run() override;

  private:
    Options o_;
    SettingInputs settings_;
    std::string jobs_;
};

// A video's summary on stdout: frames, size, speed, masks, scores, files.
void printResult(const std::string &name, const VideoResult &result);
// Each warning on stderr as "backdrop: warning: ...".
void printWarnings(const std::vector<std::string> &warnings);

// Runs `o.input`, a video or a dataset root, into `o.output`: the work of
// `run` and of `run-dataset` without a scheduler.
int runInputOrDataset(Options &o);

} // namespace backdrop::runner::cli

#endif
