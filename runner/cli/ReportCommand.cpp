/*
 * Rebuilds pages from results already on disk: one folder's own report without -o, a comparison
 * page with it. check() must run first, since run() without -o uses only the first folder and
 * would ignore the others.
 */
#include "cli/ReportCommand.h"
#include "output/report/Comparison.h"
#include "output/OutputLock.h"
#include "output/report/Report.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace backdrop::runner::cli {

ReportCommand::ReportCommand(CLI::App &app) {
    app_ = app.add_subcommand("report", "Write OUT/report.html again from the results in OUT; with several OUT and "
                                        "-o CMP, one page comparing them");
    app_->add_option("OUT", outs_, "output folders of backdrop run (videos' or datasets')")->required();
    app_->add_option("-o,--output", comparison_, "folder for the page comparing the runs in OUT ...");
}

void ReportCommand::check() {
    if (comparison_.empty() && outs_.size() > 1)
        throw std::invalid_argument("report: " + std::to_string(outs_.size()) +
                                    " output folders to compare need -o CMP, the folder for the comparison page");
}

int ReportCommand::run() {
    // Not while a run writes there: the page would show half its results, and the run's own page replace it.
    OutputLock lock;
    std::error_code ec;
    // Only an existing folder is locked; the error_code overload makes a failed lookup false
    // instead of throwing, which leaves a wrong path to writeReport. The lock object lives until
    // run() returns, so it covers the writing.
    if (comparison_.empty() && std::filesystem::is_directory(outs_.front(), ec)) lock = OutputLock(outs_.front());
    if (comparison_.empty()) std::printf("report: %s\n", report::writeReport(outs_.front()).c_str());
    else std::printf("comparison: %s\n", report::writeComparison(outs_, comparison_).c_str());
    return 0;
}

} // namespace backdrop::runner::cli
