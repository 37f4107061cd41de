/*
 * Takes one input from opening to finished results, gathering its warnings on the way. runInput
 * opens the source, prepares the output folder and hands both to runVideo, then decides from the
 * result whether to write scores, add a warning or throw. The caller's whileLocked runs last, and
 * not after a throw.
 */
#include "run/VideoRun.h"
#include "output/OutputFolder.h"
#include "output/report/Thumbnails.h"

#include <filesystem>
#include <optional>
#include <utility>

namespace fs = std::filesystem;

namespace backdrop::runner {

// Filled by position, so the order here must match that of RunFacts.
report::RunFacts factsOf(const VideoResult &r) {
    return {r.frames, r.trainingFrames, r.rows, r.cols, r.seconds, r.maskPattern, r.previewPath};
}

std::vector<std::string> inputWarnings(const FrameSource &source, const CdnetVideo *truth, int frames) {
    std::vector<std::string> warnings = source.warnings();
    if (truth) {
        warnings.insert(warnings.end(), truth->warnings.begin(), truth->warnings.end());
        for (const std::string &w : truth->scoringWarnings(frames)) warnings.push_back(w);
    }
    return warnings;
}

VideoResult runInput(const std::string &input, const std::string &outDir, const RunSettings &settings,
                     Plugins &plugins, const ProgressFn &progress, const WhileLockedFn &whileLocked) {
    // This check and the opening of the input come first, so if either throws, the output folder
    // has not been prepared yet.
    checkOutputOutsideInput(outDir, input);
    std::unique_ptr<FrameSource> source = openInput(input);
    std::optional<CdnetVideo> truth;
    if (source->isCdnet()) truth = readCdnetVideo(input);
    // Held in a local until the function returns, so it outlives whileLocked.
    PreparedOutput prepared = prepareOutputFolder(outDir, settings.force);
    VideoResult r = runVideo(*source, outDir, settings, plugins, truth ? &*truth : nullptr, progress);
    r.warnings = std::move(prepared.warnings);
    // Gathered after the run because the scoring warnings depend on the number of frames done.
    for (std::string &w : inputWarnings(*source, truth ? &*truth : nullptr, r.frames)) r.warnings.push_back(std::move(w));
    if (settings.curves) report::writeRunThumbnails(input, truth ? &*truth : nullptr, outDir, factsOf(r), *settings.curves);
    const int T = r.trainingFrames;
    // A 7-frame video fitted by trainingFramesFor trains on 7 / 2 = 3 frames and is warned about;
    // 10 frames give 5 and pass.
    if (T > 0 && T < kFewestGoodTrainingFrames)
        r.warnings.push_back(source->name() + ": the model trains on " + std::to_string(T) + " frame" +
                             (T == 1 ? "" : "s") + " only; below " + std::to_string(kFewestGoodTrainingFrames) +
                             " (videos shorter than " + std::to_string(2 * kFewestGoodTrainingFrames) +
                             " frames) its masks are poor: what moves in those frames stays behind as ghosts");
    if (r.scored) {
        r.metricsPath = (fs::path(outDir) / "metrics.json").string();
        writeVideoResults(outDir, source->name(), r);
    } else if (truth && truth->hasGroundTruth && settings.maxFrames > 0 && r.frames < truth->firstScored) {
        // With a region starting at frame 470 and a limit of 100 frames, having no scores is
        // expected, so this warns instead of throwing.
        r.warnings.push_back(input + ": the temporal region starts at frame " + std::to_string(truth->firstScored) +
                             ", after the " + std::to_string(r.frames) + " frames run (--max-frames): nothing scored");
    } else if (truth && truth->hasGroundTruth && !r.stopped) {
        // The throw discards r, so its warnings move into the message. A run marked as stopped
        // does not get here and returns without scores.
        std::string why;
        for (const std::string &w : r.warnings) why += "\n  " + w;
        throw RunError(input + ": none of the " + std::to_string(r.frames) +
                       " frames run could be scored against its ground truth" +
                       (why.empty() ? std::string(" (groundtruth/ holds none of them)") : ":" + why));
    }
    if (whileLocked) whileLocked(r);
    return r;
}

} // namespace backdrop::runner
