/*
 * Runs one of OpenCV's background subtractors over an input and leaves masks, scores and a report
 * in the output folder. runBaseline reads frames one at a time, passes them to the subtractor,
 * reduces the output to a 0/255 mask, writes it as an image and hands it to both the curves and
 * the scoring. Scoring adds up the confusion counts of the frames that have ground truth. Metrics
 * and report are written after the loop, because they need the final counts, warnings and time.
 */
#include "run/BaselineRun.h"
#include "base/AtomicFile.h"
#include "input/Cdnet.h"
#include "input/VideoInput.h"
#include "output/OutputFolder.h"
#include "output/report/Report.h"
#include "output/report/RunDetails.h"
#include "output/report/Thumbnails.h"

#include <opencv2/bgsegm.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;

namespace backdrop::runner::baseline {

// Built on the first call and shared afterwards, so the returned reference stays valid. A name
// added here also needs its branch in createBaseline, which uses this list only for its error
// message.
const std::vector<std::string> &baselineMethods() {
    static const std::vector<std::string> methods = {"mog2", "knn", "gsoc", "lsbp", "cnt", "gmg", "mog"};
    return methods;
}

cv::Ptr<cv::BackgroundSubtractor> createBaseline(const std::string &method) {
    if (method == "mog2") return cv::createBackgroundSubtractorMOG2();
    if (method == "knn") return cv::createBackgroundSubtractorKNN();
    if (method == "gsoc") return cv::bgsegm::createBackgroundSubtractorGSOC();
    if (method == "lsbp") return cv::bgsegm::createBackgroundSubtractorLSBP();
    if (method == "cnt") return cv::bgsegm::createBackgroundSubtractorCNT();
    if (method == "gmg") return cv::bgsegm::createBackgroundSubtractorGMG();
    if (method == "mog") return cv::bgsegm::createBackgroundSubtractorMOG();
    std::string names;
    for (const std::string &m : baselineMethods()) names += (names.empty() ? "" : ", ") + m;
    throw std::invalid_argument("--method " + method + ": not one of " + names);
}

cv::Mat baselineMask(const cv::Mat &output) {
    cv::Mat mask;
    // cv::compare writes 255 where the values are equal and 0 elsewhere, so 127 becomes 0. The
    // mask is a separate matrix and the subtractor's output is left as it was.
    cv::compare(output, 255, mask, cv::CMP_EQ);
    return mask;
}

namespace {

// Borrows `truth`, which must outlive it; null means there is nothing to score against. An empty
// `roi` is passed on as a null pointer.
struct Scoring {
    const CdnetVideo *truth;
    cv::Mat roi;
    Confusion counts;
    // Frames scored, not frames read: it stays 0 without ground truth, and runBaseline then writes
    // no metrics.json.
    int frames = 0;

    // Scores frame t of `mask` when the ground truth has it.
    void add(int t, const cv::Mat &mask, report::Curves &curves) {
        if (!truth || !truth->scores(t)) return;
        const cv::Mat labels = cv::imread(truth->groundTruthFile(t), cv::IMREAD_GRAYSCALE);
        if (labels.empty()) throw InputError("cannot read " + truth->groundTruthFile(t));
        // The images are handed on below as bare pointers with the mask's pixel count, so labels
        // of another size would be read out of step or past their end.
        if (labels.size() != mask.size())
            throw RunError(truth->groundTruthFile(t) + " is " + std::to_string(labels.cols) + " x " +
                           std::to_string(labels.rows) + ", the frames " + std::to_string(mask.cols) + " x " +
                           std::to_string(mask.rows));
        const uint8_t *inside = roi.empty() ? nullptr : roi.data;
        addFrame(counts, mask.data, labels.data, inside, mask.total());
        curves.addScoredFrame(t, mask.data, nullptr, labels.data, inside, mask.rows, mask.cols);
        ++frames;
    }
};

// OpenCV's thread count for a while, then the one before.
class OpenCvThreads {
  public:
    // before_ is initialised before the body runs, so it holds the count from before the change.
    explicit OpenCvThreads(int threads) : before_(cv::getNumThreads()) { cv::setNumThreads(threads); }
    ~OpenCvThreads() { cv::setNumThreads(before_); }
    // A copy would restore the old count a second time, when it is destroyed.
    OpenCvThreads(const OpenCvThreads &) = delete;
    OpenCvThreads &operator=(const OpenCvThreads &) = delete;

  private:
    int before_;
};

} // namespace

VideoResult runBaseline(const std::string &input, const std::string &outDir, const std::string &method, bool force,
                        int maxFrames, const ProgressFn &progress) {
    // KNN, GSOC and LSBP draw random numbers from the generator of the
    // thread that runs them, from the state of a fresh thread here: a
    // video's masks are those of a run of it alone, whatever ran before in
    // this process. GSOC and LSBP draw on OpenCV's worker threads, whose
    // share of a frame changes from run to run, so they run on this one.
    cv::setRNGSeed(0);
    // For the other methods this sets the current count again and changes nothing. It holds until
    // runBaseline returns, so the run details below report 1 thread for gsoc and lsbp.
    const OpenCvThreads openCvThreads(method == "gsoc" || method == "lsbp" ? 1 : cv::getNumThreads());
    // Created before the output folder is prepared, so an unknown method throws with earlier
    // results still in place.
    cv::Ptr<cv::BackgroundSubtractor> subtractor = createBaseline(method);
    checkOutputOutsideInput(outDir, input);
    std::unique_ptr<FrameSource> source = openInput(input);
    std::optional<CdnetVideo> truth;
    if (source->isCdnet()) truth = readCdnetVideo(input);
    PreparedOutput prepared = prepareOutputFolder(outDir, force);
    // The pointer refers into `truth`, which must not be reset while scoring is in use.
    Scoring scoring{truth && truth->hasGroundTruth ? &*truth : nullptr, truth ? truth->roi : cv::Mat(), {}, 0};
    report::Curves curves;
    VideoResult r;
    r.maskPattern = (fs::path(outDir) / (source->isCdnet() ? "bin%06d.png" : "mask%06d.png")).string();
    const auto start = std::chrono::steady_clock::now();
    cv::Mat bgr, output;
    // The limit is tested before the read: with maxFrames 5, no sixth frame is taken from the
    // source. Zero or less means no limit.
    while ((maxFrames <= 0 || r.frames < maxFrames) && source->read(bgr)) {
        const int t = ++r.frames;
        if (t == 1) {
            r.rows = bgr.rows;
            r.cols = bgr.cols;
            if (!scoring.roi.empty() && scoring.roi.size() != bgr.size())
                throw RunError(truth->dir + "/ROI.bmp is not the size of the frames");
        }
        // apply also updates the subtractor's model, so each frame must pass through once and in
        // order.
        subtractor->apply(bgr, output);
        const cv::Mat mask = baselineMask(output);
        writeImageAtomic(report::maskFileOf(r.maskPattern, t), mask);
        curves.addFrame(t, mask.data, mask.total());
        scoring.add(t, mask, curves);
        if (progress) progress(t, source->frameCount());
    }
    if (r.frames == 0) throw InputError("no frames in " + source->name());
    // Covers the whole loop, including decoding, writing masks and scoring, not the subtractor
    // alone.
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.scored = scoring.frames > 0;
    r.scoredFrames = scoring.frames;
    r.counts = scoring.counts;
    r.warnings = std::move(prepared.warnings);
    for (std::string &w : inputWarnings(*source, truth ? &*truth : nullptr, r.frames)) r.warnings.push_back(std::move(w));
    if (r.scored) {
        r.metricsPath = (fs::path(outDir) / "metrics.json").string();
        writeVideoResults(outDir, source->name(), r);
    }
    curves.video = input;
    curves.rows = r.rows;
    curves.cols = r.cols;
    curves.settings = {{"--method", method + " (OpenCV, at its defaults)"}};
    curves.warnings = r.warnings;
    RunSettings threads;
    threads.threads = cv::getNumThreads();
    curves.run = report::runDetails(input, outDir, factsOf(r), threads);
    report::writeRunThumbnails(input, truth ? &*truth : nullptr, outDir, factsOf(r), curves);
    report::writeRunReport(outDir, curves);
    return r;
}

} // namespace backdrop::runner::baseline
