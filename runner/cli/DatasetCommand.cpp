/*
 * Runs a whole dataset, either one video after another in this process or several at once in child
 * processes, then prints a summary and picks the exit status. A DatasetRun carries the state: it
 * is built from the settings, given printEnd to call as videos end, driven by one of the two
 * executors, and closed by finish(), whose result feeds the summary and the status. Progress and
 * results go to standard output, warnings and the interruption notice to standard error.
 */
#include "cli/DatasetCommand.h"
#include "model/PluginLocation.h"
#include "output/Preview.h"
#include "run/DatasetExecutors.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace backdrop::runner {

namespace {

void warn(const std::string &line) { std::fprintf(stderr, "backdrop: warning: %s\n", line.c_str()); }

// A null r means the video failed, and `why` is used in that case alone. A video without ground
// truth has no F-measure, so just its frame count is shown.
void printEnd(const DatasetVideo &v, const VideoResult *r, const std::string &why) {
    const std::string name = datasetName(v);
    if (!r) std::printf("  %s: FAILED: %s\n", name.c_str(), why.c_str());
    else if (r->scored) std::printf("  %s: F-measure %.4f (%d frames)\n", name.c_str(), metricsOf(r->counts).fMeasure, r->frames);
    else std::printf("  %s: %d frames, no ground truth\n", name.c_str(), r->frames);
    // Flushing shows each video's line as it ends, even when output goes to a pipe or file.
    std::fflush(stdout);
}

void printSummary(const DatasetCommand &c, const DatasetRun &run, const DatasetResult &r) {
    // One scored video is enough for the table; with none there are no metrics to show.
    const bool scored = std::any_of(r.videos.begin(), r.videos.end(), [](const VideoResult &v) { return v.scored; });
    if (!c.quiet && scored) {
        const DatasetSummary s = summarise(r.videos);
        std::vector<std::pair<std::string, Metrics>> rows(s.categories.begin(), s.categories.end());
        // The overall row is added after the categories so that it closes the table.
        rows.push_back({"overall", s.overall});
        std::printf("\n%s\n", metricsTable(rows).c_str());
    }
    const std::string out = c.dataset.output;
    std::printf("metrics: %s and results.csv\n", (fs::path(out) / "metrics.json").c_str());
    std::printf("report: %s\n", (fs::path(out) / "report.html").c_str());
    const RunSettings &s = c.dataset.settings;
    if (!c.quiet && (s.preview || s.contactSheet) && !r.videos.empty()) {
        std::printf("previews and contact sheets (frame | background map | mask):\n");
        for (const VideoResult &v : r.videos) {
            const fs::path dir = fs::path(out) / v.category / v.video;
            std::printf(" ");
            const std::string video = previewVideoIn(dir.string());
            // An empty name means no preview was found in the folder, and the entry is left out.
            if (s.preview && !video.empty()) std::printf(" %s", video.c_str());
            if (s.contactSheet) std::printf(" %s", (dir / "contact.png").c_str());
            std::printf("\n");
        }
    }
    std::printf("backdrop: %zu of %zu videos done (%zu kept from the earlier run), %zu failed, %d frames in %.1f s; "
                "masks in %s/CATEGORY/VIDEO/\n",
                r.videos.size(), run.videos().size(), r.resumed.size(), r.failed.size(), r.frames, r.seconds,
                out.c_str());
    for (const auto &[name, why] : r.failed) std::printf("FAILED %s: %s\n", name.c_str(), why.c_str());
    // Standard output is flushed before the warnings go to standard error, keeping them after the
    // summary.
    std::fflush(stdout);
    for (const std::string &w : r.warnings) warn(w);
}

} // namespace

// The command is taken by value because the thread count may be changed here. With 16 cores and 4
// jobs each video gets 4 threads; max keeps it at 1 when jobs outnumber cores or the core count is
// reported as 0.
int runDatasetCommand(DatasetCommand c, const std::atomic<bool> &stop, const std::atomic<int> &signal,
                      const std::function<ProgressFn(const std::string &label)> &progressFor) {
    // Videos in parallel share the cores.
    if (c.dataset.settings.threads == 0 && c.jobs > 1)
        c.dataset.settings.threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / c.jobs);
    DatasetRun run(c.dataset);
    for (const std::string &why : run.reruns()) warn(why);
    // Must be set before either executor starts, or the first videos would end without a line.
    run.ended = printEnd;
    bool stopped = false;
    if (c.jobs <= 1) {
        Plugins plugins(c.plugins.empty() ? findPluginDir() : c.plugins);
        // An empty ProgressFn stands for no progress display.
        runVideosHere(run, plugins, stop, [&](const DatasetVideo &v) {
            return c.quiet || !progressFor ? ProgressFn{} : progressFor(datasetName(v));
        });
    } else {
        // On Linux /proc/self/exe links to the running program, so the children run the same
        // binary whatever the PATH or current folder.
        std::vector<std::string> command = {fs::read_symlink("/proc/self/exe").string(), kVideoJobCommand};
        // The plug-in folder is passed on only when one was given.
        if (!c.plugins.empty()) command.insert(command.end(), {"--plugins", c.plugins});
        stopped = runVideosInProcesses(run, c.jobs, command, [&] { return stop.load(); });
    }
    // runVideosHere returns nothing, so `stopped` stays false on that path and the stop flag
    // itself has to be consulted.
    const DatasetResult r = run.finish(stopped || stop);
    printSummary(c, run, r);
    if (r.stopped) {
        std::fprintf(stderr, "backdrop: interrupted: %zu of %zu videos done, their results written; --resume runs the "
                             "other %zu\n", r.videos.size(), run.videos().size(), r.unfinished.size());
        // Follows the shell convention of 128 plus the signal number. With no signal recorded 2,
        // SIGINT, is used, giving 130.
        return 128 + (signal ? signal.load() : 2);
    }
    // A single failed video makes the status 1, though the results of the others have been
    // written.
    return r.failed.empty() ? 0 : 1;
}

} // namespace backdrop::runner
