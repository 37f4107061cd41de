// backdrop baseline INPUT -o OUT --method M: one of OpenCV's subtractors at
// its defaults over a video or each video of a dataset root, its results
// and report written as run writes ours.
#ifndef BACKDROP_RUNNER_CLI_BASELINE_COMMAND_H
#define BACKDROP_RUNNER_CLI_BASELINE_COMMAND_H

#include "cli/Command.h"

#include <string>

namespace backdrop::runner::cli {

class BaselineCommand : public Command {
  public:
    explicit BaselineCommand(CLI::App &app);
    void check() override;
    int run() override;

  private:
    int runDataset();
    std::string input_, output_, method_, maxFramesText_;
    int maxFrames_ = 0;
    bool force_ = false, quiet_ = false;
};

} // namespace backdrop::runner::cli

#endif
