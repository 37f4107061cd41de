/*
 * Runs one video, or hands a dataset root to the dataset runner, and turns the outcome into an
 * exit status. check() brings the settings given as text into the options, so it must come before
 * run(), which passes them to runInputOrDataset. That function chooses the path by whether the
 * input holds dataset videos. Both paths are given the stop flag that the signal handler sets.
 */
#include "cli/RunCommand.h"
#include "cli/DatasetCommand.h"
#include "cli/Interrupt.h"
#include "cli/TerminalProgress.h"
#include "model/PluginLocation.h"
#include "output/Metrics.h"
#include "run/DatasetVideos.h"
#include "run/ReportedRun.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

namespace backdrop::runner::cli {

void printResult(const std::string &name, const VideoResult &r) {
    // A run cut short by --max-frames may train on fewer frames than the whole input does: said here.
    const std::string whole = r.wholeInputTrainingFrames > 0
                                  ? "; the whole input trains on " + std::to_string(r.wholeInputTrainingFrames)
                                  : "";
    // A duration of zero prints 0.0 fps instead of dividing by it; 300 frames in 12 s print 25.0
    // fps.
    std::printf("backdrop: %s: %d frames (%d x %d, trained on %d%s) in %.1f s, %.1f fps; masks %s\n", name.c_str(),
                r.frames, r.cols, r.rows, r.trainingFrames, whole.c_str(), r.seconds,
                r.seconds > 0 ? r.frames / r.seconds : 0.0, r.maskPattern.c_str());
    if (r.scored) {
        std::printf("\n%s\n", metricsTable({{name, metricsOf(r.counts)}}).c_str());
        std::printf("metrics: %s\n", r.metricsPath.c_str());
    }
    if (!r.previewPath.empty()) std::printf("preview: %s\n", r.previewPath.c_str());
    if (!r.contactPath.empty()) std::printf("contact sheet: %s\n", r.contactPath.c_str());
}

void printWarnings(const std::vector<std::string> &warnings) {
    // stdout is buffered, so it is flushed first to keep the warnings after the results when both
    // streams go to one place.
    std::fflush(stdout);
    for (const std::string &w : warnings) std::fprintf(stderr, "backdrop: warning: %s\n", w.c_str());
}

namespace {

VideoResult runOne(const Options &o, const std::string &input, const std::string &outDir, Plugins &plugins,
                   const std::string &label) {
    TerminalProgress progress(label, o.quiet);
    // A copy, because the stop flag is added to the settings and the caller's options are const.
    RunSettings settings = o.run;
    settings.stop = &stopRequested;
    VideoResult r = runWithReport(input, outDir, settings, plugins, [&](int done, int total) { progress(done, total); });
    // Wipes the progress line before the caller prints the result; if runWithReport throws, the
    // destructor does it.
    progress.clear();
    return r;
}

} // namespace

int runInputOrDataset(Options &o) {
    std::vector<std::string> skipped;
    // What the search puts in skipped is printed only for a single video; the dataset path returns
    // before that.
    if (!findDatasetVideos(o.input, skipped).empty()) {
        DatasetCommand c;
        c.dataset = {o.input, o.output, o.run, o.run.force, o.resume};
        c.jobs = o.jobs;
        c.quiet = o.quiet;
        c.plugins = o.plugins;
        return runDatasetCommand(c, stopRequested, stopSignal, [&](const std::string &label) -> ProgressFn {
            // Shared, because std::function needs a copyable callable and its copies must go on
            // drawing the same line after this lambda has returned.
            auto progress = std::make_shared<TerminalProgress>(label, o.quiet);
            return [progress](int done, int total) { (*progress)(done, total); };
        });
    }
    Plugins plugins(o.plugins.empty() ? findPluginDir() : o.plugins);
    if (o.jobs > 1)
        skipped.push_back("-j " + std::to_string(o.jobs) + " runs the videos of a dataset side by side; " + o.input +
                          " is one video, run alone (-t sets the threads it runs on)");
    printWarnings(skipped);
    const VideoResult r = runOne(o, o.input, o.output, plugins, o.input);
    if (!o.quiet) {
        printResult(o.input, r);
        std::printf("report: %s\n", (fs::path(o.output) / "report.html").c_str());
    }
    // Shown even with --quiet, which silences the progress and the result only.
    printWarnings(r.warnings);
    if (r.stopped) {
        std::fprintf(stderr, "backdrop: interrupted after frame %d; the outputs so far are complete\n", r.frames);
        return 128 + stopSignal;
    }
    return 0;
}

RunCommand::RunCommand(CLI::App &app) {
    app_ = app.add_subcommand("run", "Masks of the moving objects in a video, with a preview and scores");
    app_->add_option("INPUT", o_.input,
                     "video file, folder of numbered images, camera index, stream URL, CDnet video folder or dataset root")
        ->required();
    app_->add_option("-o,--output", o_.output, "output folder")->required();
    addRunSettings(app_, settings_);
    app_->add_option("-j,--jobs", jobs_, "videos of a dataset run in parallel (default 1)")->type_name("INT");
    app_->add_flag("--force", o_.run.force, "remove earlier results of ours from the output folder, then run");
    app_->add_flag("--resume", o_.resume, "a dataset root: continue the run whose results OUT holds, running again the "
                                          "videos whose input or settings changed");
    app_->add_flag("-q,--quiet", o_.quiet, "no progress, no table");
    app_->add_option("--plugins", o_.plugins, "folder of the plug-in files (found next to the binary by default)");
}

void RunCommand::check() {
    applyRunSettings(settings_, o_.run);
    // The value stays text until here, so an empty string means that -j was not given and o_.jobs
    // keeps its default.
    if (!jobs_.empty()) o_.jobs = static_cast<int>(parseCount("-j", jobs_, 1, 256));
}

int RunCommand::run() { return runInputOrDataset(o_); }

} // namespace backdrop::runner::cli
