#include "run/VideoRun.h"
#include "output/OutputFolder.h"
#include "output/report/Thumbnails.h"

#include <filesystem>
#include <optional>
#include <utility>

namespace fs = std::filesystem;

namespace backdrop::runner {

report::RunFacts factsOf(const RunResult &r) {
    return {r.frames, r.trainingFrames, r.rows, r.cols, r.seconds, r.maskPattern, r.previewPath};
}

VideoRecord VideoOutcome::record() const {
    VideoRecord v;
    v.frames = run.frames;
    v.scoredFrames = run.scoredFrames;
    v.scored = run.scored;
    v.counts = run.counts;
    v.warnings = warnings;
    return v;
}

std::vector<std::string> inputWarnings(const FrameSource &source, const CdnetVideo *truth, int frames) {
    std::vector<std::string> warnings = source.warnings();
    if (truth) {
        warnings.insert(warnings.end(), truth->warnings.begin(), truth->warnings.end());
        for (const std::string &w : truth->scoringWarnings(frames)) warnings.push_back(w);
    }
    return warnings;
}

VideoOutcome runInput(const std::string &input, const std::string &outDir, const RunSettings &settings,
                      Plugins &plugins, const ProgressFn &progress) {
    checkOutputOutsideInput(outDir, input);
    std::unique_ptr<FrameSource> source = openInput(input);
    std::optional<CdnetVideo> truth;
    if (source->isCdnet()) truth = readCdnetVideo(input);
    PreparedOutput prepared = prepareOutputFolder(outDir, settings.force);
    VideoOutcome outcome;
    outcome.lock = std::move(prepared.lock);
    outcome.run = runVideo(*source, outDir, settings, plugins, truth ? &*truth : nullptr, progress);
    outcome.warnings = std::move(prepared.warnings);
    for (std::string &w : inputWarnings(*source, truth ? &*truth : nullptr, outcome.run.frames))
        outcome.warnings.push_back(std::move(w));
    if (settings.curves) report::writeRunThumbnails(input, truth ? &*truth : nullptr, outDir, factsOf(outcome.run), *settings.curves);
    const int T = outcome.run.trainingFrames;
    if (T > 0 && T < kFewestGoodTrainingFrames)
        outcome.warnings.push_back(source->name() + ": the model trains on " + std::to_string(T) + " frame" +
                                   (T == 1 ? "" : "s") + " only; below " + std::to_string(kFewestGoodTrainingFrames) +
                                   " (videos shorter than " + std::to_string(2 * kFewestGoodTrainingFrames) +
                                   " frames) its masks are poor: what moves in those frames stays behind as ghosts");
    if (outcome.run.scored) {
        outcome.run.metricsPath = (fs::path(outDir) / "metrics.json").string();
        writeVideoResults(outDir, source->name(), outcome.record());
    } else if (truth && truth->hasGroundTruth && settings.maxFrames > 0 && outcome.run.frames < truth->firstScored) {
        outcome.warnings.push_back(input + ": the temporal region starts at frame " + std::to_string(truth->firstScored) +
                                   ", after the " + std::to_string(outcome.run.frames) +
                                   " frames run (--max-frames): nothing scored");
    } else if (truth && truth->hasGroundTruth && !outcome.run.stopped) {
        std::string why;
        for (const std::string &w : outcome.warnings) why += "\n  " + w;
        throw RunError(input + ": none of the " + std::to_string(outcome.run.frames) +
                       " frames run could be scored against its ground truth" +
                       (why.empty() ? std::string(" (groundtruth/ holds none of them)") : ":" + why));
    }
    return outcome;
}

} // namespace backdrop::runner
