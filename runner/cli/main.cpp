// backdrop: background subtraction of videos from the command line.
//   backdrop run INPUT -o OUT [options]   masks, preview, contact sheet, scores
//   backdrop synth OUT [--category NAME]  a synthetic scene in the CDnet layout
//   backdrop report OUT                   report.html again from OUT's results
//   backdrop report OUT1 OUT2 ... -o CMP  one page comparing runs
//   backdrop baseline INPUT -o OUT --method M   an OpenCV subtractor, reported as run
#include "cli/BaselineCommand.h"
#include "cli/CommandLine.h"
#include "cli/DatasetCommand.h"
#include "cli/Interrupt.h"
#include "cli/ReportCommand.h"
#include "cli/RunCommand.h"
#include "cli/RunDatasetCommand.h"
#include "cli/SynthCommand.h"
#include "run/DatasetExecutors.h"
#include "base/Version.h"

#include <opencv2/core/utils/logger.hpp>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

using namespace backdrop::runner;
using namespace backdrop::runner::cli;

int main(int argc, char **argv) {
    // FFmpeg's own log stays quiet (a preview that does not read back gets our message); set before OpenCV
    // first loads FFmpeg.
    setenv("OPENCV_FFMPEG_LOGLEVEL", "0", 0);
    // A worker process of a dataset run: one video's job.
    if (argc >= 2 && std::strcmp(argv[1], kVideoJobCommand) == 0) {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        std::signal(SIGXFSZ, SIG_IGN);
        return runVideoJob(std::vector<std::string>(argv + 2, argv + argc));
    }
    // Named "backdrop" in its usage line wherever it is installed.
    CLI::App app{"backdrop: per-pixel background subtraction of colour video", "backdrop"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("backdrop ") + version());
    // A file that grows past the size limit fails its write with a message,
    // instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);

    RunCommand run(app);
    RunDatasetCommand dataset(app);
    SynthCommand synth(app);
    ReportCommand report(app);
    BaselineCommand baseline(app);
    const std::vector<Command *> commands = {&run, &dataset, &synth, &report, &baseline};

    if (argc >= 2 && argv[1][0] != '-') {
        const std::string unknown = noSuchCommand(app, argv[1]);
        if (!unknown.empty()) return usageError(unknown);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        const std::string unknown = noSuchOption(app, argc, argv);
        return usageError(unknown.empty() ? e.what() : unknown);
    }
    Command *chosen = nullptr;
    for (Command *c : commands)
        if (c->chosen()) chosen = c;
    if (!chosen) return 0;
    try {
        chosen->check();
    } catch (const std::exception &e) {
        return usageError(e.what());
    }
    if (chosen == &dataset) dataset.runOnScheduler();
    // Failures reach the user as our own messages, not as OpenCV's log.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    try {
        return chosen->run();
    } catch (const std::exception &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "backdrop: error: %s\n", e.what());
        return 1;
    }
}
