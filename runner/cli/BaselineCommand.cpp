/*
 * Runs one OpenCV background subtractor over a single video or over each video of a dataset. The
 * constructor binds the options to fields, parsing fills them, check() validates them and run()
 * does the work, so they must come in that order. run() lets listDataset decide: an empty list
 * means the input is treated as one video, otherwise runDataset scores the videos one by one and
 * then writes the joint results. Warnings are collected along the way and printed last.
 */
#include "cli/BaselineCommand.h"
#include "cli/CommandLine.h"
#include "cli/RunCommand.h"
#include "cli/TerminalProgress.h"
#include "input/Cdnet.h"
#include "output/OutputFolder.h"
#include "output/Results.h"
#include "output/report/Report.h"
#include "run/BaselineRun.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace backdrop::runner::cli {

BaselineCommand::BaselineCommand(CLI::App &app) {
    app_ = app.add_subcommand(
        "baseline", "Run one of OpenCV's background subtractors at its defaults and write its results and report as run does");
    app_->add_option("INPUT", input_, "video file, folder of frames, CDnet video folder or dataset root")->required();
    app_->add_option("-o,--output", output_, "output folder")->required();
    app_->add_option("--method", method_, "mog2, knn, gsoc, lsbp, cnt, gmg or mog")->required();
    app_->add_option("--max-frames", maxFramesText_, "stop after this many frames (default: all)");
    app_->add_flag("--force", force_, "overwrite earlier results of ours in the output folder");
    app_->add_flag("-q,--quiet", quiet_, "no progress, no table");
}

// The method name is compared with the list from baselineMethods, and the same list is joined into
// the message, so the two cannot disagree.
void BaselineCommand::check() {
    const std::vector<std::string> &methods = baseline::baselineMethods();
    if (std::find(methods.begin(), methods.end(), method_) == methods.end()) {
        std::string names;
        for (const std::string &m : methods) names += (names.empty() ? "" : ", ") + m;
        throw std::invalid_argument("baseline: --method " + method_ + ": not one of " + names);
    }
    // The upper limit is the largest 32-bit int, so the cast cannot overflow. Without the option
    // maxFrames_ stays 0, which stands for no limit.
    if (!maxFramesText_.empty()) maxFrames_ = static_cast<int>(parseCount("--max-frames", maxFramesText_, 1, 2147483647.0));
}

int BaselineCommand::run() {
    std::vector<std::string> skipped;
    // When this is a dataset the warnings gathered here are dropped, because runDataset lists the
    // input again and collects them itself.
    if (!listDataset(input_, &skipped).empty()) return runDataset();
    printWarnings(skipped);
    TerminalProgress progress(input_, quiet_);
    const VideoResult r = baseline::runBaseline(input_, output_, method_, force_, maxFrames_,
                                                [&](int done, int total) { progress(done, total); });
    // The progress display is cleared before the result is printed, so the two do not share a
    // line.
    progress.clear();
    if (!quiet_) printResult(input_ + " (" + method_ + ")", r);
    std::printf("report: %s\n", (fs::path(output_) / "report.html").c_str());
    printWarnings(r.warnings);
    return 0;
}

// Each video of the dataset root in turn, then the dataset's results and report.
int BaselineCommand::runDataset() {
    std::vector<std::string> warnings;
    const std::vector<DatasetVideo> videos = listDataset(input_, &warnings);
    checkOutputOutsideInput(output_, input_);
    PreparedOutput root = prepareOutputFolder(output_, force_); // locked until the dataset's results are written
    warnings.insert(warnings.end(), root.warnings.begin(), root.warnings.end());
    std::vector<VideoResult> results;
    for (const DatasetVideo &v : videos) {
        TerminalProgress progress(v.category + "/" + v.video, quiet_);
        // Each video gets its own folder under the output, CATEGORY/VIDEO, and the force flag and
        // frame limit apply to each one separately.
        VideoResult r = baseline::runBaseline(v.dir, (fs::path(output_) / v.category / v.video).string(), method_,
                                              force_, maxFrames_, [&](int done, int total) { progress(done, total); });
        progress.clear();
        // One video without ground truth ends the whole command here, before the dataset's results
        // are written, since they are built from scores.
        if (!r.scored) throw RunError(v.dir + " has no ground truth to score against");
        // runBaseline was given a folder and no labels, so the category and name are filled in
        // here for the dataset's results.
        r.category = v.category;
        r.video = v.video;
        std::printf("  %s/%s: F-measure %.4f (%d frames, %.1f s)\n", v.category.c_str(), v.video.c_str(),
                    metricsOf(r.counts).fMeasure, r.frames, r.seconds);
        std::fflush(stdout);
        // The warnings are copied out before r is moved into results on the next line.
        warnings.insert(warnings.end(), r.warnings.begin(), r.warnings.end());
        results.push_back(std::move(r));
    }
    writeDatasetResults(output_, results);
    // writeReport runs while the arguments are evaluated, so the report exists before its path is
    // printed. It is given just the folder, hence the results are written first.
    std::printf("metrics: %s and results.csv\nreport: %s\n", (fs::path(output_) / "metrics.json").c_str(),
                report::writeReport(output_).c_str());
    printWarnings(warnings);
    return 0;
}

} // namespace backdrop::runner::cli
