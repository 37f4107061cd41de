// backdrop report OUT: report.html again from the results in OUT; with
// several OUT and -o CMP, one page comparing them.
#ifndef BACKDROP_RUNNER_CLI_REPORT_COMMAND_H
#define BACKDROP_RUNNER_CLI_REPORT_COMMAND_H

#include "cli/Command.h"

#include <string>
#include <vector>

namespace backdrop::runner::cli {

class ReportCommand : public Command {
  public:
    explicit ReportCommand(CLI::App &app);
    void check() override;
    int run() override;

  private:
    std::vector<std::string> outs_;
    std::string comparison_;
};

} // namespace backdrop::runner::cli

#endif
