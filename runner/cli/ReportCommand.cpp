#include "cli/ReportCommand.h"
#include "output/report/Report.h"

#include <cstdio>

namespace backdrop::runner::cli {

ReportCommand::ReportCommand(CLI::App &app) {
    app_ = app.add_subcommand("report", "Write OUT/report.html again from the results in OUT");
    app_->add_option("OUT", out_, "output folder of backdrop run (a video's or a dataset's)")->required();
}

int ReportCommand::run() {
    std::printf("report: %s\n", report::writeReport(out_).c_str());
    return 0;
}

} // namespace backdrop::runner::cli
