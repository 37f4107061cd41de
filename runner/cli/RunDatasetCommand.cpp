/*
 * Takes the options of a dataset run and sends it one of two ways. After check() has parsed the
 * settings, runOnScheduler() must be called before run(): with a scheduler address it does not
 * return, and without one it does nothing. run() ignores the address and does the work on this
 * machine through runInputOrDataset, which RunCommand uses too.
 */
#include "cli/RunDatasetCommand.h"
#include "base/Errors.h"
#include "cli/PythonLauncher.h"
#include "cli/RunCommand.h"
#include "run/DatasetVideos.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace backdrop::runner::cli {

RunDatasetCommand::RunDatasetCommand(CLI::App &app) {
    app_ = app.add_subcommand(
        "run-dataset", "Every video of a dataset root on a Dask cluster (--scheduler ADDRESS) or in local processes");
    app_->add_option("INPUT", d_.input, "dataset root: CDnet category/video folders or a folder of video files")
        ->required();
    app_->add_option("-o,--output", d_.output, "output folder")->required();
    addRunSettings(app_, settings_);
    app_->add_option("-j,--jobs", jobs_, "local processes at a time, without --scheduler (default: the core count)")
        ->type_name("INT");
    app_->add_flag("--force", d_.run.force, "remove earlier results of ours and run every video again");
    app_->add_flag("--resume", d_.resume, "continue the run whose results OUT holds, running again the videos "
                                          "whose input or settings changed");
    app_->add_option("--plugins", d_.plugins, "folder of the plug-in files (found next to the binary by default)");
    app_->add_flag("-q,--quiet", d_.quiet, "no progress, no table");
    app_->add_option("--scheduler", scheduler_, "Dask scheduler (e.g. tcp://host:8786); without it, local processes");
}

void RunDatasetCommand::check() {
    applyRunSettings(settings_, d_.run);
    if (!jobs_.empty()) d_.jobs = static_cast<int>(parseCount("-j", jobs_, 1, 256));
}

void RunDatasetCommand::runOnScheduler() {
    // Zero tells runDatasetInPython that -j was not given, so that it leaves the option out.
    if (!scheduler_.empty()) runDatasetInPython(d_, jobs_.empty() ? 0 : d_.jobs, scheduler_);
}

int RunDatasetCommand::run() {
    // hardware_concurrency() may return 0 when the core count is unknown, hence the lower limit of
    // one job.
    if (jobs_.empty()) d_.jobs = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::vector<std::string> warnings;
    // Without this test runInputOrDataset would take the input for a single video and run it. The
    // warnings gathered here are dropped, as that function searches again.
    if (findDatasetVideos(d_.input, warnings).empty())
        throw RunError(d_.input + " is not a dataset root: it holds no category/video/input/ folders and no "
                                  "video files; backdrop run " + d_.input + " -o OUT runs one video");
    return runInputOrDataset(d_);
}

} // namespace backdrop::runner::cli
