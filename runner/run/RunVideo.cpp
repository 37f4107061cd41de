// The one pipeline of a video: frames decoded ahead on reader threads (in
// parallel where the source allows), the model on blocks of frames through
// the worker pool, masks and maps encoded behind on writer threads, the
// preview and contact sheet on threads of their own.
#include "run/RunVideo.h"
#include "base/AtomicFile.h"
#include "base/Channel.h"
#include "base/FrameConversion.h"
#include "base/MemorySize.h"
#include "run/VideoRun.h"
#include "output/Preview.h"
#include "output/report/Curves.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace fs = std::filesystem;

namespace backdrop::runner {
namespace {

struct InFrame {
    cv::Mat bgr;
    std::vector<uint8_t> planes; // the plug-ins' order
};

// Frames decoded and converted ahead of the model, handed on in frame
// order. With several readers each takes the next index and waits while it
// is too far ahead. A read that fails comes back to the consumer at the
// frame it failed on, after the frames before it.
class FrameReaders {
  public:
    FrameReaders(FrameSource &source, int readers, int ahead, int limit)
        : source_(source), ahead_(ahead), end_(limit > 0 ? limit : INT_MAX) {
        if (!source.readsByIndex()) readers = 1;
        for (int r = 0; r < readers; ++r) threads_.emplace_back([this, readers] { loop(readers > 1); });
    }
    ~FrameReaders() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
        for (std::thread &t : threads_) t.join();
    }
    // How many frames the readers may hold ahead of the consumer.
    void setAhead(int ahead) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ahead_ = std::max(1, ahead);
        }
        changed_.notify_all();
    }
    // The next frame; false at the end of the input.
    bool pop(InFrame &frame) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return delivered_ >= end_ || ready_.count(delivered_); });
        auto it = ready_.find(delivered_);
        if (it == ready_.end()) return false;
        Slot slot = std::move(it->second);
        ready_.erase(it);
        if (slot.failure) {
            end_ = delivered_; // nothing after a failed frame
            changed_.notify_all();
            std::rethrow_exception(slot.failure);
        }
        ++delivered_;
        changed_.notify_all();
        frame = std::move(slot.frame);
        return true;
    }

  private:
    struct Slot {
        InFrame frame;
        std::exception_ptr failure;
    };
    void loop(bool byIndex) {
        pthread_setname_np(pthread_self(), "backdrop-read");
        for (;;) {
            int index;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return closed_ || next_ >= end_ || next_ < delivered_ + ahead_; });
                if (closed_ || next_ >= end_) return;
                index = next_++;
            }
            Slot slot;
            bool found = false;
            try {
                found = byIndex ? source_.readAt(index, slot.frame.bgr) : source_.read(slot.frame.bgr);
                if (found) {
                    const cv::Mat &b = slot.frame.bgr;
                    slot.frame.planes.resize(static_cast<std::size_t>(3) * b.rows * b.cols);
                    bgrToPlanes(b.data, b.rows, b.cols, b.step, slot.frame.planes.data());
                }
            } catch (...) {
                slot.failure = std::current_exception();
                found = true;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (found) ready_[index] = std::move(slot);
            else if (index < end_) end_ = index;
            if (slot.failure || !found) next_ = std::max(next_, end_); // no reads past the end
            changed_.notify_all();
        }
    }

    FrameSource &source_;
    int ahead_; // under mutex_
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, Slot> ready_;
    int next_ = 0, delivered_ = 0, end_;
    bool closed_ = false;
    std::vector<std::thread> threads_;
};

// Encoding and writing behind the model on several threads, jobs taken in
// the order posted. A job that fails ends the writing of the jobs posted
// after it; those posted before it still run, so the frames before a
// failure keep their files. The error of the earliest failed job comes
// back from the next post or from finish().
class Writers {
  public:
    Writers(int threads, std::size_t depth) : jobs_(depth) {
        for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { loop(); });
    }
    ~Writers() { close(); }
    void post(std::function<void()> job) {
        if (failed_) {
            std::lock_guard<std::mutex> lock(mutex_);
            std::rethrow_exception(failure_);
        }
        jobs_.push({posted_++, std::move(job)});
    }
    void finish() {
        close();
        if (failure_) std::rethrow_exception(failure_);
    }

  private:
    void close() {
        jobs_.close();
        for (std::thread &t : threads_)
            if (t.joinable()) t.join();
    }
    void loop() {
        pthread_setname_np(pthread_self(), "backdrop-write");
        Job job;
        while (jobs_.pop(job)) {
            if (job.order > failedAt_) continue; // drained, so a post never waits on a full channel
            try {
                job.run();
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (job.order < failedAt_) {
                    failure_ = std::current_exception();
                    failedAt_ = job.order;
                }
                failed_ = true;
            }
        }
    }

    struct Job {
        long long order = 0;
        std::function<void()> run;
    };
    Channel<Job> jobs_;
    long long posted_ = 0; // by the posting thread only
    std::mutex mutex_;
    std::exception_ptr failure_; // under mutex_
    std::atomic<long long> failedAt_{LLONG_MAX};
    std::atomic<bool> failed_{false};
    std::vector<std::thread> threads_;
};

int coreCount() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// Masks are two-valued: the fastest deflate level is lossless and a fifth of the default's time.
const std::vector<int> kPngParams = {cv::IMWRITE_PNG_COMPRESSION, 1};

} // namespace

RunResult runVideo(FrameSource &source, const std::string &outDir, const RunSettings &settings, Plugins &plugins,
                   const CdnetVideo *truth, const ProgressFn &progress) {
    const auto start = std::chrono::steady_clock::now();
    const fs::path out(outDir);
    int total = source.frameCount();
    if (settings.maxFrames > 0 && (total < 0 || total > settings.maxFrames)) total = settings.maxFrames;
    if (settings.trainingFrames < 1) throw RunError("at least one training frame is needed");
    int T = trainingFramesFor(settings, total);
    // The frames are those --max-frames lets through when it stopped the run.
    const bool capped = settings.maxFrames > 0 && total == settings.maxFrames;
    auto tooFew = [&](int frames) {
        if (capped && frames == settings.maxFrames)
            return RunError(source.name() + ": --max-frames " + std::to_string(frames) + " runs too few frames to "
                            "train on " + std::to_string(T) + " (lower --train or raise --max-frames)");
        return RunError(source.name() + " has " + std::to_string(frames) + " frames, too few to train on " +
                        std::to_string(T) + " (lower --train)");
    };
    if (total >= 0 && total < T) throw tooFew(total);

    const int cores = coreCount();
    int block = std::max(1, settings.blockFrames);
    const int readers = settings.readers > 0 ? settings.readers : std::clamp(cores / 2, 1, 8);
    const int writers = settings.writers > 0 ? settings.writers : std::clamp(cores / 4, 1, 4);
    // A frame whose header claims more than the memory budget holds is refused before it is decoded.
    MemoryLimit memory;
    memory.chosen = settings.maxMemory > 0;
    memory.budget = memory.chosen ? settings.maxMemory : physicalMemory() / 2.0;
    memory.trainingFrames = T;
    memory.framesInFlight = 2 * block + readers + (settings.preview || settings.contactSheet ? Preview::kQueuedFrames : 0);
    source.limitMemory(memory);
    // A frame ahead for each reader until the frames' size is known (at
    // 1920 x 1080 each frame held is 12 MB, BGR and planes), a block ahead after training.
    FrameReaders reading(source, readers, readers + 1, settings.maxFrames);

    RunResult result;
    const std::string maskPrefix = source.isCdnet() ? "bin" : "mask";
    result.maskPattern = (out / (maskPrefix + "%06d.png")).string();

    // Training: the first frames, as the plug-ins' planes in the training clip.
    InFrame first;
    if (!reading.pop(first)) throw InputError("no frames in " + source.name());
    const int rows = first.bgr.rows, cols = first.bgr.cols;
    // Per frame of a block the model keeps its maps, shadow means and masks
    // (about 24 bytes a pixel) and the readers hold a frame ahead (6 bytes a
    // pixel): blocks are cut to keep those near 256 MB whatever the frame
    // size. Any block length gives the same masks.
    const std::size_t perFrame = 30 * static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    block = std::max(1, std::min(block, static_cast<int>((std::size_t(256) << 20) / perFrame)));
    result.rows = rows;
    result.cols = cols;
    auto checkSize = [&](const cv::Mat &f, int index) {
        if (f.rows != rows || f.cols != cols)
            throw RunError("frame " + std::to_string(index) + " of " + source.name() + " is " +
                           std::to_string(f.cols) + " x " + std::to_string(f.rows) + ", earlier frames are " +
                           std::to_string(cols) + " x " + std::to_string(rows));
    };
    std::unique_ptr<TileWorkers> workers; // outlives the model
    auto model = std::make_unique<BackgroundModel>(plugins, rows, cols, T, settings.model, settings.mask);
    const std::size_t frameBytes = static_cast<std::size_t>(3) * rows * cols;
    std::memcpy(model->trainingSlot(0), first.planes.data(), frameBytes);
    // Frames read while training that the model is not trained on (a video
    // that ended early, with the training length left to the runner).
    std::vector<uint8_t> extra;
    int buffered = T;
    for (int t = 1; t < T; ++t) {
        InFrame f;
        if (!reading.pop(f)) {
            // Video containers may announce more frames than they hold: without
            // an explicit --train, train on half of what is there.
            if (!settings.fitTrainingToVideo) throw tooFew(t);
            const int shorter = std::max(1, t / 2);
            auto refit = std::make_unique<BackgroundModel>(plugins, rows, cols, shorter, settings.model, settings.mask);
            for (int k = 0; k < shorter; ++k) std::memcpy(refit->trainingSlot(k), model->trainingSlot(k), frameBytes);
            extra.resize(frameBytes * (t - shorter));
            for (int k = shorter; k < t; ++k)
                std::memcpy(extra.data() + frameBytes * (k - shorter), model->trainingSlot(k), frameBytes);
            model = std::move(refit);
            buffered = t;
            T = shorter;
            break;
        }
        checkSize(f.bgr, t + 1);
        std::memcpy(model->trainingSlot(t), f.planes.data(), frameBytes);
    }
    first = InFrame{};
    result.trainingFrames = T;
    if (capped && source.frameCount() > 0 && trainingFramesFor(settings, source.frameCount()) != T)
        result.wholeInputTrainingFrames = trainingFramesFor(settings, source.frameCount());
    reading.setAhead(block + readers);
    const int threads = settings.threads > 0 ? settings.threads : cores;
    // The fast precision lives in the tiles, on one thread too.
    if (threads > 1 || settings.model.precision == Precision::Fast) {
        workers = std::make_unique<TileWorkers>(plugins.dir, threads);
        model->useTiles(*workers);
    }
    model->train();

    // What is written and scored per frame.
    std::unique_ptr<Preview> preview;
    if (settings.preview || settings.contactSheet) {
        PreviewSettings shown;
        shown.video = settings.preview;
        shown.contactSheet = settings.contactSheet;
        shown.contactRows = settings.contactRows;
        shown.fps = source.fps();
        preview = std::make_unique<Preview>(outDir, rows, cols, shown);
    }
    cv::Mat roi;
    if (truth && !truth->roi.empty()) {
        roi = truth->roi;
        if (roi.rows != rows || roi.cols != cols)
            throw RunError(truth->dir + "/ROI.bmp is " + std::to_string(roi.cols) + " x " + std::to_string(roi.rows) +
                           ", the frames are " + std::to_string(cols) + " x " + std::to_string(rows));
    }
    std::mutex scoreMutex;
    Writers behind(writers, 4 * static_cast<std::size_t>(writers) + 8);

    // The run; the first failure stops it, after the frames before it.
    std::exception_ptr failure;
    try {
        std::vector<InFrame> read;
        std::vector<const uint8_t *> planes;
        std::vector<cv::Mat> bgrs;
        // Room for a whole block: `planes` points into the frames kept here.
        read.reserve(block);
        bool more = true;
        for (int index = 0; more;) {
            if (settings.stop && settings.stop->load()) {
                result.stopped = true;
                break;
            }
            // A block: the frames read while training come back from the clip, later ones from the readers.
            read.clear();
            planes.clear();
            bgrs.clear();
            std::exception_ptr ending;
            while (static_cast<int>(planes.size()) < block) {
                const int i = index + static_cast<int>(planes.size());
                if (settings.maxFrames > 0 && i >= settings.maxFrames) {
                    more = false;
                    break;
                }
                if (i < buffered) {
                    const uint8_t *p = i < T ? model->trainingSlot(i) : extra.data() + frameBytes * (i - T);
                    planes.push_back(p);
                    // The preview gets its own BGR: the training frame goes once its block is done.
                    cv::Mat bgr;
                    if (preview) {
                        bgr.create(rows, cols, CV_8UC3);
                        planesToBgr(p, rows, cols, bgr.data, bgr.step);
                    }
                    bgrs.push_back(bgr);
                    continue;
                }
                InFrame f;
                try {
                    if (!reading.pop(f)) {
                        more = false;
                        break;
                    }
                    checkSize(f.bgr, i + 1);
                } catch (...) {
                    ending = std::current_exception();
                    more = false;
                    break;
                }
                bgrs.push_back(f.bgr);
                read.push_back(std::move(f));
                planes.push_back(read.back().planes.data());
            }
            if (planes.empty()) {
                if (ending) std::rethrow_exception(ending);
                break;
            }
            model->updateBlock(planes);
            const int B = static_cast<int>(planes.size());
            // The maps as 8-bit grey for the files and the preview, on the workers in column slices.
            std::vector<cv::Mat> greyMaps(settings.writeMaps ? B : 0), greyShown(preview ? B : 0);
            const bool sameMap = !settings.mask.smoothing.enabled;
            for (int f = 0; f < B; ++f) {
                if (settings.writeMaps) greyMaps[f].create(rows, cols, CV_8U);
                if (preview) greyShown[f] = settings.writeMaps && sameMap ? greyMaps[f] : cv::Mat(rows, cols, CV_8U);
            }
            const int sliceCols = 64, slices = (cols + sliceCols - 1) / sliceCols;
            auto greySlice = [&](int i) {
                const int f = i / slices, c0 = (i % slices) * sliceCols, n = std::min(cols, c0 + sliceCols) - c0;
                if (settings.writeMaps)
                    mapToGrey(model->backgroundMap(f) + static_cast<std::size_t>(c0) * rows, rows, n,
                              greyMaps[f].data + c0, greyMaps[f].step);
                if (preview && !(settings.writeMaps && sameMap))
                    mapToGrey(model->thresholdedMap(f) + static_cast<std::size_t>(c0) * rows, rows, n,
                              greyShown[f].data + c0, greyShown[f].step);
            };
            if (settings.writeMaps || preview) {
                if (workers) workers->run(B * slices, [&](int i, TileWorkers::Plugins &) { greySlice(i); });
                else
                    for (int i = 0; i < B * slices; ++i) greySlice(i);
            }

            for (int f = 0; f < B; ++f, ++index) {
                const int number = index + 1;
                const cv::Mat mask = cv::Mat(rows, cols, CV_8U, const_cast<uint8_t *>(model->mask(f).data())).clone();
                const bool scored = truth && truth->scores(number);
                if (settings.curves) settings.curves->addFrame(number, mask.data, mask.total());
                // The report's curve needs the map the threshold saw; the block's maps go with the next block.
                std::vector<double> shownMap;
                if (scored && settings.curves)
                    shownMap.assign(model->thresholdedMap(f), model->thresholdedMap(f) + static_cast<std::size_t>(rows) * cols);
                behind.post([&, mask, number, scored, shownMap = std::move(shownMap),
                             file = (out / numberedName(maskPrefix, number, ".png")).string()] {
                    if (scored) {
                        const cv::Mat truthImage = cv::imread(truth->groundTruthFile(number), cv::IMREAD_GRAYSCALE);
                        if (truthImage.empty()) throw InputError("cannot read " + truth->groundTruthFile(number));
                        if (truthImage.rows != rows || truthImage.cols != cols)
                            throw RunError(truth->groundTruthFile(number) + " is " + std::to_string(truthImage.cols) +
                                           " x " + std::to_string(truthImage.rows) + ", the frames are " +
                                           std::to_string(cols) + " x " + std::to_string(rows));
                        Confusion counts;
                        addFrame(counts, mask.data, truthImage.data, roi.empty() ? nullptr : roi.data,
                                 static_cast<std::size_t>(rows) * cols);
                        std::lock_guard<std::mutex> lock(scoreMutex);
                        result.counts += counts;
                        ++result.scoredFrames;
                        if (settings.curves)
                            settings.curves->addScoredFrame(number, mask.data, shownMap.data(), truthImage.data,
                                                            roi.empty() ? nullptr : roi.data, rows, cols);
                    }
                    writeImageAtomic(file, mask, kPngParams);
                });
                if (settings.writeMaps) {
                    behind.post([grey = greyMaps[f], file = (out / numberedName("bg", number, ".png")).string()] {
                        writeImageAtomic(file, grey, kPngParams);
                    });
                }
                if (preview) {
                    PreviewFrame p;
                    p.number = number;
                    p.bgr = bgrs[f];
                    p.planes = planes[f];
                    p.map = greyShown[f];
                    p.mask = mask;
                    preview->add(std::move(p));
                }
                result.frames = number;
                if (progress) progress(number, total);
            }
            // The training frames and those read while training are not needed again.
            for (int i = index - B; i < std::min(index, T); ++i) model->releaseTrainingSlot(i);
            if (index >= buffered && !extra.empty()) std::vector<uint8_t>().swap(extra);
            if (ending) std::rethrow_exception(ending);
        }
    } catch (...) {
        failure = std::current_exception();
    }

    // The frames done get their files, preview, contact sheet and scores, whatever stopped the run.
    auto keepFirst = [&] {
        if (!failure) failure = std::current_exception();
    };
    try {
        behind.finish();
    } catch (...) {
        keepFirst();
    }
    if (preview) {
        try {
            const PreviewFiles files = preview->finish();
            result.previewPath = files.video;
            result.contactPath = files.contact;
        } catch (...) {
            keepFirst();
        }
    }
    result.scored = result.scoredFrames > 0;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A run that goes on to its end has its results written by its caller
    // (with the warnings of the input); one that fails half-way writes the
    // scores of the frames done here, before the error goes on.
    if (failure && result.scored) {
        try {
            VideoRecord record;
            record.frames = result.frames;
            record.scoredFrames = result.scoredFrames;
            record.scored = true;
            record.counts = result.counts;
            record.warnings = inputWarnings(source, truth, result.frames);
            writeVideoResults(outDir, source.name(), record);
            result.metricsPath = (out / "metrics.json").string();
        } catch (...) {
        }
    }
    if (failure) std::rethrow_exception(failure);
    return result;
}

} // namespace backdrop::runner
