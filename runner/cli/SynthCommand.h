// backdrop synth OUT: synthetic scenes with exact ground truth in the CDnet
// layout, the quick ones or (--hard) the ones composited on real footage.
#ifndef BACKDROP_RUNNER_CLI_SYNTH_COMMAND_H
#define BACKDROP_RUNNER_CLI_SYNTH_COMMAND_H

#include "cli/Command.h"
#include "synth/SyntheticScene.h"

#include <string>

namespace backdrop::runner::cli {

class SynthCommand : public Command {
  public:
    explicit SynthCommand(CLI::App &app);
    void check() override;
    int run() override;

  private:
    std::string out_, category_ = "all";
    SceneOptions scene_;
    bool force_ = false, hard_ = false, modes_ = false;
    std::string seed_, frames_, firstScored_, footageDir_;
};

} // namespace backdrop::runner::cli

#endif
