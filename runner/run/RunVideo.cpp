// The one pipeline of a video: frames decoded ahead on reader threads (in
// parallel where the source allows), the model on blocks of frames through
// the worker pool, masks and maps encoded behind on writer threads, the
// preview and contact sheet on threads of their own.
#include "run/RunVideo.h"
#include "base/AtomicFile.h"
#include "base/FrameConversion.h"
#include "base/MemorySize.h"
#include "output/Preview.h"
#include "output/report/Curves.h"
#include "run/FrameReaders.h"
#include "run/VideoRun.h"
#include "run/Writers.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace backdrop::runner {
namespace {

int coreCount() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// Masks are two-valued: the fastest deflate level is lossless and a fifth of the default's time.
const std::vector<int> kPngParams = {cv::IMWRITE_PNG_COMPRESSION, 1};

// The frames decoded ahead of the model, and the files waiting behind it,
// each hold at most this much: at 640 x 480 more than a block of frames
// (1.8 MB each with its planes), at 1920 x 1080 five frames (12.4 MB) and
// three scored masks with the maps the report's curves take (18.7 MB).
constexpr std::size_t kReadAheadBytes = std::size_t(64) << 20;
constexpr std::size_t kWriteBehindBytes = std::size_t(64) << 20;

// One block of frames on its way through the model: the plug-ins' planes
// of each (pointing into `read` or into the training clip), the BGR the
// preview shows, and the maps as 8-bit grey for the files and the preview.
struct FrameBlock {
    std::vector<InFrame> read;
    std::vector<const uint8_t *> planes;
    std::vector<cv::Mat> bgrs, greyMaps, greyShown;
    int size() const { return static_cast<int>(planes.size()); }
};

// runVideo's steps, in the order a frame meets them: the input opened and
// sized, the model trained on the first frames, the outputs started, the
// frames run block by block and written behind, the outputs finished.
class VideoPipeline {
  public:
    VideoPipeline(FrameSource &source, const std::string &outDir, const RunSettings &settings, Plugins &plugins,
                  const CdnetVideo *truth, const ProgressFn &progress)
        : source_(source), out_(outDir), settings_(settings), plugins_(plugins), truth_(truth), progress_(progress) {}

    VideoResult run() {
        openInput();
        train();
        startOutputs();
        std::exception_ptr failure; // the first failure stops the run, after the frames before it
        try {
            runBlocks();
        } catch (...) {
            failure = std::current_exception();
        }
        finish(failure);
        if (failure) std::rethrow_exception(failure);
        return result_;
    }

  private:
    void openInput();
    void train();
    void trainOnFewerFrames(int read);
    void startOutputs();
    void runBlocks();
    bool readBlock(int index, FrameBlock &block, std::exception_ptr &ending);
    void mapsToGrey(FrameBlock &block);
    void writeFrame(const FrameBlock &block, int f, int number);
    void scoreFrame(const cv::Mat &mask, int number, const std::vector<double> &shownMap);
    void releaseTrainingFrames(int from, int to);
    void finish(std::exception_ptr &failure);
    void writeScoresSoFar();
    RunError tooFewFrames(int frames) const;
    void checkSize(const cv::Mat &frame, int number) const;
    std::size_t frameBytes() const { return static_cast<std::size_t>(3) * rows_ * cols_; }

    FrameSource &source_;
    const fs::path out_;
    const RunSettings &settings_;
    Plugins &plugins_;
    const CdnetVideo *truth_;
    const ProgressFn &progress_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();

    int total_ = -1;        // frames the run is to take, -1 when unknown
    int training_ = 0;      // frames the model trains on
    bool capped_ = false;   // --max-frames cuts the input
    int block_ = 1, readers_ = 1, writers_ = 1, cores_ = 1;
    int rows_ = 0, cols_ = 0;
    std::string maskPrefix_;
    // Frames read while training that the model is not trained on (a video
    // that ended early, with the training length left to the runner), and
    // how many frames the clip and these hold together.
    std::vector<uint8_t> extra_;
    int buffered_ = 0;

    std::optional<FrameReaders> reading_;
    std::unique_ptr<TileWorkers> workers_; // outlives the model
    std::unique_ptr<BackgroundModel> model_;
    std::unique_ptr<Preview> preview_;
    cv::Mat roi_;
    std::mutex scoreMutex_;
    VideoResult result_;
    std::optional<Writers> behind_; // last: its jobs use the members above
};

// The run's length, its training length, the threads of each stage and the
// memory its frames may take, then the readers started.
void VideoPipeline::openInput() {
    total_ = source_.frameCount();
    if (settings_.maxFrames > 0 && (total_ < 0 || total_ > settings_.maxFrames)) total_ = settings_.maxFrames;
    if (settings_.trainingFrames < 1) throw RunError("at least one training frame is needed");
    training_ = trainingFramesFor(settings_, total_);
    // The frames are those --max-frames lets through when it stopped the run.
    capped_ = settings_.maxFrames > 0 && total_ == settings_.maxFrames;
    if (total_ >= 0 && total_ < training_) throw tooFewFrames(total_);

    cores_ = coreCount();
    block_ = std::max(1, settings_.blockFrames);
    readers_ = settings_.readers > 0 ? settings_.readers : std::clamp(cores_ / 2, 1, 8);
    writers_ = settings_.writers > 0 ? settings_.writers : std::clamp(cores_ / 4, 1, 4);
    // A frame whose header claims more than the memory budget holds is refused before it is decoded.
    MemoryLimit memory;
    memory.chosen = settings_.maxMemory > 0;
    memory.budget = memory.chosen ? settings_.maxMemory : physicalMemory() / 2.0;
    memory.trainingFrames = training_;
    memory.framesInFlight =
        2 * block_ + readers_ + (settings_.preview || settings_.contactSheet ? Preview::kQueuedFrames : 0);
    source_.limitMemory(memory);
    // A frame ahead for each reader until the frames' size is known (at
    // 1920 x 1080 each frame held is 12 MB, BGR and planes), a block ahead after training.
    reading_.emplace(source_, readers_, readers_ + 1, kReadAheadBytes, settings_.maxFrames);
    maskPrefix_ = source_.isCdnet() ? "bin" : "mask";
    result_.maskPattern = (out_ / (maskPrefix_ + "%06d.png")).string();
}

// The first frames, as the plug-ins' planes, into the model's training
// clip; then the model fitted on them.
void VideoPipeline::train() {
    InFrame first;
    if (!reading_->pop(first)) throw InputError("no frames in " + source_.name());
    rows_ = first.bgr.rows;
    cols_ = first.bgr.cols;
    // Per frame of a block the model keeps its maps, shadow means and masks
    // (about 24 bytes a pixel) and the readers hold a frame ahead (6 bytes a
    // pixel): blocks are cut to keep those near 256 MB whatever the frame
    // size. Any block length gives the same masks.
    const std::size_t perFrame = 30 * static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_);
    block_ = std::max(1, std::min(block_, static_cast<int>((std::size_t(256) << 20) / perFrame)));
    result_.rows = rows_;
    result_.cols = cols_;
    model_ = std::make_unique<BackgroundModel>(plugins_, rows_, cols_, training_, settings_.model, settings_.mask);
    std::memcpy(model_->trainingSlot(0), first.planes.data(), frameBytes());
    first = InFrame{};
    buffered_ = training_;
    for (int t = 1; t < training_; ++t) {
        InFrame f;
        if (!reading_->pop(f)) {
            trainOnFewerFrames(t);
            break;
        }
        checkSize(f.bgr, t + 1);
        std::memcpy(model_->trainingSlot(t), f.planes.data(), frameBytes());
    }
    result_.trainingFrames = training_;
    if (capped_ && source_.frameCount() > 0 && trainingFramesFor(settings_, source_.frameCount()) != training_)
        result_.wholeInputTrainingFrames = trainingFramesFor(settings_, source_.frameCount());
    // A source read by index gives the training frames again: the model
    // lets its clip go as it trains (the clip never sits beside the trained
    // model), and the readers start over at the first frame once it is trained.
    const bool reread = extra_.empty() && source_.readsByIndex() && readers_ > 1;
    if (reread) reading_.reset();
    else reading_->setAhead(block_ + readers_);
    const int threads = settings_.threads > 0 ? settings_.threads : cores_;
    // The fast precision lives in the tiles, on one thread too.
    if (threads > 1 || settings_.model.precision == Precision::Fast) {
        workers_ = std::make_unique<TileWorkers>(plugins_.dir, threads);
        model_->useTiles(*workers_);
    }
    model_->train(reread ? BackgroundModel::Clip::Release : BackgroundModel::Clip::Keep);
#ifdef __GLIBC__
    // What training freed on the workers' heaps (the tiles' clips, Mirosk's
    // scratch) lies between the trained records: give those pages back, or
    // they stay resident for the whole run (some 400 MB at 1920 x 1080).
    malloc_trim(0);
#endif
    if (reread) {
        buffered_ = 0;
        reading_.emplace(source_, readers_, block_ + readers_, kReadAheadBytes, settings_.maxFrames);
    }
}

// The input ended after `read` frames, before the training clip was full.
// Video containers may announce more frames than they hold: without an
// explicit --train, the model trains on half of what is there and the rest
// is run as the first frames after training.
void VideoPipeline::trainOnFewerFrames(int read) {
    if (!settings_.fitTrainingToVideo) throw tooFewFrames(read);
    const int shorter = std::max(1, read / 2);
    auto refit = std::make_unique<BackgroundModel>(plugins_, rows_, cols_, shorter, settings_.model, settings_.mask);
    for (int k = 0; k < shorter; ++k) std::memcpy(refit->trainingSlot(k), model_->trainingSlot(k), frameBytes());
    extra_.resize(frameBytes() * (read - shorter));
    for (int k = shorter; k < read; ++k)
        std::memcpy(extra_.data() + frameBytes() * (k - shorter), model_->trainingSlot(k), frameBytes());
    model_ = std::move(refit);
    buffered_ = read;
    training_ = shorter;
}

// What is written and scored per frame: the preview and contact sheet, the
// region of interest, the writer threads.
void VideoPipeline::startOutputs() {
    if (settings_.preview || settings_.contactSheet) {
        PreviewSettings shown;
        shown.video = settings_.preview;
        shown.contactSheet = settings_.contactSheet;
        shown.contactRows = settings_.contactRows;
        shown.fps = source_.fps();
        shown.truth = truth_;
        preview_ = std::make_unique<Preview>(out_.string(), rows_, cols_, shown);
    }
    if (truth_ && !truth_->roi.empty()) {
        roi_ = truth_->roi;
        if (roi_.rows != rows_ || roi_.cols != cols_)
            throw RunError(truth_->dir + "/ROI.bmp is " + std::to_string(roi_.cols) + " x " +
                           std::to_string(roi_.rows) + ", the frames are " + std::to_string(cols_) + " x " +
                           std::to_string(rows_));
    }
    behind_.emplace(writers_, kWriteBehindBytes);
}

// Block after block: read, the model's update, the maps as grey, each
// frame's files posted to the writers, until the input ends, a stop is
// asked for or a frame fails (thrown after the frames before it).
void VideoPipeline::runBlocks() {
    FrameBlock block;
    // Room for a whole block: `planes` points into the frames kept here.
    block.read.reserve(block_);
    bool more = true;
    for (int index = 0; more;) {
        if (settings_.stop && settings_.stop->load()) {
            result_.stopped = true;
            break;
        }
        std::exception_ptr ending;
        more = readBlock(index, block, ending);
        if (block.planes.empty()) {
            if (ending) std::rethrow_exception(ending);
            break;
        }
        model_->updateBlock(block.planes);
        mapsToGrey(block);
        for (int f = 0; f < block.size(); ++f, ++index) writeFrame(block, f, index + 1);
        releaseTrainingFrames(index - block.size(), index);
        if (ending) std::rethrow_exception(ending);
    }
}

// The frames of the block starting at frame `index` (from 0): those read
// while training come back from the clip, later ones from the readers. A
// frame that fails ends the block before it, its error in `ending`. False
// when no frames follow the block.
bool VideoPipeline::readBlock(int index, FrameBlock &block, std::exception_ptr &ending) {
    block.read.clear();
    block.planes.clear();
    block.bgrs.clear();
    while (block.size() < block_) {
        const int i = index + block.size();
        if (settings_.maxFrames > 0 && i >= settings_.maxFrames) return false;
        if (i < buffered_) {
            const uint8_t *p = i < training_ ? model_->trainingSlot(i) : extra_.data() + frameBytes() * (i - training_);
            block.planes.push_back(p);
            // The preview gets its own BGR: the training frame goes once its block is done.
            cv::Mat bgr;
            if (preview_) {
                bgr.create(rows_, cols_, CV_8UC3);
                planesToBgr(p, rows_, cols_, bgr.data, bgr.step);
            }
            block.bgrs.push_back(bgr);
            continue;
        }
        InFrame f;
        try {
            if (!reading_->pop(f)) return false;
            checkSize(f.bgr, i + 1);
        } catch (...) {
            ending = std::current_exception();
            return false;
        }
        block.bgrs.push_back(f.bgr);
        block.read.push_back(std::move(f));
        block.planes.push_back(block.read.back().planes.data());
    }
    return true;
}

// The block's maps as 8-bit grey for the files and the preview, on the
// workers in column slices.
void VideoPipeline::mapsToGrey(FrameBlock &block) {
    const int B = block.size();
    const bool maps = settings_.writeMaps;
    block.greyMaps.assign(maps ? B : 0, cv::Mat());
    block.greyShown.assign(preview_ ? B : 0, cv::Mat());
    if (!maps && !preview_) return;
    // Without smoothing the preview shows the map that is written.
    const bool sameMap = maps && !settings_.mask.smoothing.enabled;
    for (int f = 0; f < B; ++f) {
        if (maps) block.greyMaps[f].create(rows_, cols_, CV_8U);
        if (preview_) block.greyShown[f] = sameMap ? block.greyMaps[f] : cv::Mat(rows_, cols_, CV_8U);
    }
    const int sliceCols = 64, slices = (cols_ + sliceCols - 1) / sliceCols;
    auto greySlice = [&](int i) {
        const int f = i / slices, c0 = (i % slices) * sliceCols, n = std::min(cols_, c0 + sliceCols) - c0;
        const std::size_t offset = static_cast<std::size_t>(c0) * rows_;
        if (maps)
            mapToGrey(model_->backgroundMap(f) + offset, rows_, n, block.greyMaps[f].data + c0, block.greyMaps[f].step);
        if (preview_ && !sameMap)
            mapToGrey(model_->thresholdedMap(f) + offset, rows_, n, block.greyShown[f].data + c0,
                      block.greyShown[f].step);
    };
    if (workers_) workers_->run(B * slices, [&](int i, TileWorkers::Plugins &) { greySlice(i); });
    else
        for (int i = 0; i < B * slices; ++i) greySlice(i);
}

// Frame `f` of the block, frame `number` of the run (from 1): its mask
// scored and written behind, its map written, its row of the preview.
void VideoPipeline::writeFrame(const FrameBlock &block, int f, int number) {
    const cv::Mat mask = cv::Mat(rows_, cols_, CV_8U, const_cast<uint8_t *>(model_->mask(f).data())).clone();
    const bool scored = truth_ && truth_->scores(number);
    if (settings_.curves) settings_.curves->addFrame(number, mask.data, mask.total());
    // The report's curve needs the map the threshold saw; the block's maps go with the next block.
    std::vector<double> shownMap;
    if (scored && settings_.curves)
        shownMap.assign(model_->thresholdedMap(f), model_->thresholdedMap(f) + static_cast<std::size_t>(rows_) * cols_);
    const std::size_t held = mask.total() + shownMap.size() * sizeof(double);
    behind_->post(
        [this, mask, number, scored, shownMap = std::move(shownMap),
         file = (out_ / numberedName(maskPrefix_, number, ".png")).string()] {
            if (scored) scoreFrame(mask, number, shownMap);
            writeImageAtomic(file, mask, kPngParams);
        },
        held);
    if (settings_.writeMaps) {
        const cv::Mat &grey = block.greyMaps[f];
        behind_->post([grey, file = (out_ / numberedName("bg", number, ".png")).string()] {
            writeImageAtomic(file, grey, kPngParams);
        }, grey.total());
    }
    if (preview_) {
        PreviewFrame p;
        p.number = number;
        p.bgr = block.bgrs[f];
        p.planes = block.planes[f];
        p.map = block.greyShown[f];
        p.mask = mask;
        preview_->add(std::move(p));
    }
    result_.frames = number;
    if (progress_) progress_(number, total_);
}

// On a writer thread: the mask of frame `number` against its ground truth,
// into the run's counts and the report's curves.
void VideoPipeline::scoreFrame(const cv::Mat &mask, int number, const std::vector<double> &shownMap) {
    const std::string file = truth_->groundTruthFile(number);
    const cv::Mat truthImage = cv::imread(file, cv::IMREAD_GRAYSCALE);
    if (truthImage.empty()) throw InputError("cannot read " + file);
    if (truthImage.rows != rows_ || truthImage.cols != cols_)
        throw RunError(file + " is " + std::to_string(truthImage.cols) + " x " + std::to_string(truthImage.rows) +
                       ", the frames are " + std::to_string(cols_) + " x " + std::to_string(rows_));
    const uint8_t *roi = roi_.empty() ? nullptr : roi_.data;
    Confusion counts;
    addFrame(counts, mask.data, truthImage.data, roi, static_cast<std::size_t>(rows_) * cols_);
    std::lock_guard<std::mutex> lock(scoreMutex_);
    result_.counts += counts;
    ++result_.scoredFrames;
    if (settings_.curves) settings_.curves->addScoredFrame(number, mask.data, shownMap.data(), truthImage.data, roi, rows_, cols_);
}

// Frames `from`..`to` (from 0) are done: the training frames and those
// read while training among them are not needed again.
void VideoPipeline::releaseTrainingFrames(int from, int to) {
    for (int i = from; i < std::min(to, training_); ++i) model_->releaseTrainingSlot(i);
    if (to >= buffered_ && !extra_.empty()) std::vector<uint8_t>().swap(extra_);
}

// The frames done get their files, preview, contact sheet and scores,
// whatever stopped the run; the first failure is kept in `failure`.
void VideoPipeline::finish(std::exception_ptr &failure) {
    auto keepFirst = [&] {
        if (!failure) failure = std::current_exception();
    };
    try {
        behind_->finish();
    } catch (...) {
        keepFirst();
    }
    if (preview_) {
        try {
            const PreviewFiles files = preview_->finish();
            result_.previewPath = files.video;
            result_.contactPath = files.contact;
        } catch (...) {
            keepFirst();
        }
    }
    result_.scored = result_.scoredFrames > 0;
    result_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (failure && result_.scored) writeScoresSoFar();
}

// A run that goes on to its end has its results written by its caller
// (with the warnings of the input); one that fails half-way writes the
// scores of the frames done here, before the error goes on.
void VideoPipeline::writeScoresSoFar() {
    try {
        VideoResult partial = result_;
        partial.warnings = inputWarnings(source_, truth_, result_.frames);
        writeVideoResults(out_.string(), source_.name(), partial);
        result_.metricsPath = (out_ / "metrics.json").string();
    } catch (...) {
    }
}

RunError VideoPipeline::tooFewFrames(int frames) const {
    const std::string T = std::to_string(training_);
    if (capped_ && frames == settings_.maxFrames)
        return RunError(source_.name() + ": --max-frames " + std::to_string(frames) + " runs too few frames to train on " +
                        T + " (lower --train or raise --max-frames)");
    return RunError(source_.name() + " has " + std::to_string(frames) + " frames, too few to train on " + T +
                    " (lower --train)");
}

void VideoPipeline::checkSize(const cv::Mat &frame, int number) const {
    if (frame.rows != rows_ || frame.cols != cols_)
        throw RunError("frame " + std::to_string(number) + " of " + source_.name() + " is " +
                       std::to_string(frame.cols) + " x " + std::to_string(frame.rows) + ", earlier frames are " +
                       std::to_string(cols_) + " x " + std::to_string(rows_));
}

} // namespace

VideoResult runVideo(FrameSource &source, const std::string &outDir, const RunSettings &settings, Plugins &plugins,
                     const CdnetVideo *truth, const ProgressFn &progress) {
    return VideoPipeline(source, outDir, settings, plugins, truth, progress).run();
}

} // namespace backdrop::runner
