// backdrop report OUT: report.html again from the results in OUT.
#ifndef BACKDROP_RUNNER_CLI_REPORT_COMMAND_H
#define BACKDROP_RUNNER_CLI_REPORT_COMMAND_H

#include "cli/Command.h"

#include <string>

namespace backdrop::runner::cli {

class ReportCommand : public Command {
  public:
    explicit ReportCommand(CLI::App &app);
    int run() override;

  private:
    std::string out_;
};

} // namespace backdrop::runner::cli

#endif
