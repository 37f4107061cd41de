/*
 * Runs one video from frames to masks, scores and previews, and writes and reads its metrics. In
 * runVideo, ReadAhead decodes into a bounded channel, the calling thread trains and updates the
 * model, and WriteBehind saves images from a second channel. The training frames are buffered and
 * then replayed through the model, so masks start at frame 1. Errors on either helper thread are
 * kept and rethrown on the calling thread. The metrics text is searched by exact key and spacing
 * when it is read back, so its writer and reader must change together.
 */
#include "Pipeline.h"
#include "AtomicFile.h"
#include "Channel.h"
#include "FrameConversion.h"
#include "io/Preview.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace backdrop::runner {

namespace {

// A numbered name is the prefix, six characters and .png: bin000001.png has 3 + 10 = 13
// characters, with .png at offset 3 + 6 = 9. The six characters are not checked for being digits.
bool isResultFile(const std::string &name) {
    auto numbered = [&](const char *prefix) {
        const std::size_t n = std::char_traits<char>::length(prefix);
        return name.size() == n + 10 && name.compare(0, n, prefix) == 0 && name.compare(n + 6, 4, ".png") == 0;
    };
    if (numbered("bin") || numbered("mask") || numbered("bg") || name == "metrics.json") return true;
    const std::vector<std::string> preview = previewFileNames();
    return std::find(preview.begin(), preview.end(), name) != preview.end();
}

// Frames decoded ahead, on a thread of their own, while the model works on
// earlier ones. A read that fails comes back to the reader of that frame.
class ReadAhead : public FrameSource {
  public:
    // The thread starts in the body, once the channel and name_ are set. The source must outlive
    // this object, and nobody else may read from it meanwhile.
    ReadAhead(FrameSource &source, std::size_t depth) : source_(source), frames_(depth) {
        name_ = source.name();
        thread_ = std::thread([this] { loop(); });
    }
    // Closing first makes a push in loop() return false; without it the join could wait forever on
    // a producer facing a full channel.
    ~ReadAhead() override {
        frames_.close();
        thread_.join();
    }
    bool read(cv::Mat &bgr) override {
        if (frames_.pop(bgr)) return true;
        if (failure_) std::rethrow_exception(failure_); // written before the channel closed
        return false;
    }
    int frameCount() const override { return source_.frameCount(); }
    double fps() const override { return source_.fps(); }
    bool isCdnet() const override { return source_.isCdnet(); }

  private:
    void loop() {
        try {
            for (;;) {
                cv::Mat frame; // a new one each time: the channel owns what it holds
                if (!source_.read(frame) || !frames_.push(std::move(frame))) break;
            }
        } catch (...) {
            failure_ = std::current_exception();
        }
        // Reached after a failure too: a reader waiting in read() would otherwise never learn of
        // the end or the error.
        frames_.close();
    }

    FrameSource &source_;
    Channel<cv::Mat> frames_;
    std::exception_ptr failure_;
    std::thread thread_;
};

// Encoding and writing behind the model, on a thread of its own and in the
// order posted, so the model does not wait for the disk. The first job that
// fails ends the writing; its error comes back from the next post or finish.
class WriteBehind {
  public:
    explicit WriteBehind(std::size_t depth) : jobs_(depth), thread_([this] { loop(); }) {}
    ~WriteBehind() { close(); }
    void post(std::function<void()> job) {
        // The writer may still be running here, so failure_ is read only after failed_ is seen
        // true. A failed job therefore surfaces at a later post, not at its own.
        if (failed_) std::rethrow_exception(failure_);
        jobs_.push(std::move(job));
    }
    // Every job posted has run; throws the first failure.
    void finish() {
        close();
        // The writer has been joined, so failure_ can be read without asking failed_.
        if (failure_) std::rethrow_exception(failure_);
    }

  private:
    void close() {
        jobs_.close();
        // Both finish() and the destructor come through here; joinable() keeps the second call
        // from joining again.
        if (thread_.joinable()) thread_.join();
    }
    void loop() {
        std::function<void()> job;
        while (jobs_.pop(job)) {
            if (failed_) continue; // drained, so a post never waits on a full channel
            try {
                job();
            } catch (...) {
                failure_ = std::current_exception();
                failed_ = true;
            }
        }
    }

    Channel<std::function<void()>> jobs_;
    std::exception_ptr failure_;  // written before failed_ is set
    std::atomic<bool> failed_{false};
    std::thread thread_; // last: it starts once the rest is in place
};

} // namespace

// Fitting takes half of a short video: with a setting of 200, 300 frames give 150, 400 frames keep
// 200 and a single frame gives 1. An unknown count (zero or negative) leaves the setting as it is;
// runVideo then refits if the video ends early.
int trainingFramesFor(const RunSettings &settings, int frameCount) {
    const int T = settings.trainingFrames;
    if (settings.fitTrainingToVideo && frameCount > 0 && frameCount < 2 * T) return std::max(1, frameCount / 2);
    return T;
}

// An existing folder is accepted if it holds no result files; other files do not matter. With
// force that check is skipped but nothing is deleted, so old results that the new run does not
// overwrite remain.
void prepareOutputFolder(const std::string &dir, bool force) {
    std::error_code ec;
    if (fs::exists(dir, ec)) {
        if (!fs::is_directory(dir, ec)) throw RunError("output " + dir + " exists and is not a folder");
        if (!force)
            for (const auto &entry : fs::directory_iterator(dir, ec))
                if (isResultFile(entry.path().filename().string()))
                    throw RunError("output folder " + dir + " already holds results (" +
                                   entry.path().filename().string() + "); use --force to overwrite them");
    }
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) throw WriteError("cannot create output folder " + dir + ": " + ec.message());
    }
    // Find a read-only folder before any work is done.
    writeFileAtomic((fs::path(dir) / ".backdrop-probe").string(), "");
    fs::remove(fs::path(dir) / ".backdrop-probe", ec);
}

// Trains on the first T frames, then passes every frame, those included, through update() in
// order. `truth` may be null and `progress` empty. A stop or the end of the input still finishes
// the files and scores what was done, while an exception leaves the images already written in
// place.
RunResult runVideo(FrameSource &input, const std::string &outDir, const RunSettings &settings, Plugins &plugins,
                   const CdnetVideo *truth, const ProgressFn &progress) {
    const auto start = std::chrono::steady_clock::now();
    ReadAhead source(input, 8);
    const fs::path out(outDir);
    int total = source.frameCount();
    // A negative total means the length is unknown; maxFrames then stands in for it, and the
    // training length is fitted to that. If both are missing, the check below passes and the
    // training loop finds a short video itself.
    if (settings.maxFrames > 0 && (total < 0 || total > settings.maxFrames)) total = settings.maxFrames;
    if (settings.trainingFrames < 1) throw RunError("at least one training frame is needed");
    int T = trainingFramesFor(settings, total);
    auto tooFew = [&](int frames) {
        return RunError(source.name() + " has " + std::to_string(frames) + " frames, too few to train on " +
                        std::to_string(T) + " (lower --train)");
    };
    if (total >= 0 && total < T) throw tooFew(total);

    RunResult result;
    const std::string maskPrefix = source.isCdnet() ? "bin" : "mask";
    result.maskPattern = (out / (maskPrefix + "%06d.png")).string();

    // Stage 1: frames in, as BGR images and as the plug-ins' planes.
    cv::Mat first;
    if (!source.read(first)) throw InputError("no frames in " + source.name());
    const int rows = first.rows, cols = first.cols;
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
    bgrToPlanes(first.data, rows, cols, first.step, model->trainingSlot(0));
    // Frames read while training that the model is not trained on (a video
    // that ended early, with the training length left to the runner).
    std::vector<uint8_t> extra;
    int buffered = T;
    for (int t = 1; t < T; ++t) {
        cv::Mat f;
        if (!source.read(f)) {
            // Video containers may announce more frames than they hold: without
            // an explicit --train, train on half of what is there.
            if (!settings.fitTrainingToVideo) throw tooFew(t);
            // Example: T is 200 but reading stops after t = 120 frames. The model is rebuilt for
            // 60 training frames, extra takes the other 60, buffered becomes 120 and T becomes 60.
            // With t = 1 the max keeps one training frame and extra stays empty.
            const int shorter = std::max(1, t / 2);
            auto refit = std::make_unique<BackgroundModel>(plugins, rows, cols, shorter, settings.model, settings.mask);
            for (int k = 0; k < shorter; ++k) std::memcpy(refit->trainingSlot(k), model->trainingSlot(k), frameBytes);
            // Must come before the move below, which frees the old model and its clip. The single
            // copy relies on the training slots lying back to back.
            extra.assign(model->trainingSlot(shorter), model->trainingSlot(shorter) + frameBytes * (t - shorter));
            model = std::move(refit);
            buffered = t;
            T = shorter;
            break;
        }
        checkSize(f, t + 1);
        bgrToPlanes(f.data, rows, cols, f.step, model->trainingSlot(t));
    }
    result.trainingFrames = T;
    // hardware_concurrency() may return 0 when the count is unknown; like 1, that leaves the model
    // untiled.
    const int threads = settings.threads > 0 ? settings.threads : static_cast<int>(std::thread::hardware_concurrency());
    if (threads > 1) {
        workers = std::make_unique<TileWorkers>(plugins.dir, threads);
        model->useTiles(*workers);
    }
    model->train();

    // Stage 3 set-up: what is written and scored per frame.
    std::optional<Preview> preview;
    if (settings.preview || settings.contactSheet) {
        PreviewSettings p;
        p.video = settings.preview;
        p.contactSheet = settings.contactSheet;
        p.contactRows = settings.contactRows;
        p.fps = source.fps();
        preview.emplace(outDir, rows, cols, p);
    }
    // Masks and maps are written behind the model; the writer is joined
    // before the preview, which an error half-way still closes.
    WriteBehind behind(8);
    cv::Mat truthImage, roi;
    if (truth && !truth->roi.empty()) {
        roi = truth->roi;
        if (roi.rows != rows || roi.cols != cols) throw RunError(truth->dir + "/ROI.bmp does not match the frame size");
    }
    cv::Mat bgr = first;
    cv::Mat replay(rows, cols, CV_8UC3);
    for (int index = 0;; ++index) {
        if (settings.maxFrames > 0 && index >= settings.maxFrames) break;
        // Polled between frames, so a frame already begun gets all its outputs.
        if (settings.stop && settings.stop->load()) {
            result.stopped = true;
            break;
        }
        const uint8_t *planes;
        // The frames read while training come back from the clip; later ones from the source.
        if (index < buffered) {
            // With T = 60 and buffered = 120, indices 0 to 59 come from the clip, 60 to 119 from
            // extra at positions 0 to 59, and 120 onwards from the source. Without a refit,
            // buffered equals T and extra is not used.
            planes = index < T ? model->trainingSlot(index) : extra.data() + frameBytes * (index - T);
            if (index > 0) {
                planesToBgr(planes, rows, cols, replay.data, replay.step);
                bgr = replay;
            }
        } else {
            cv::Mat next;
            if (!source.read(next)) break;
            checkSize(next, index + 1);
            bgr = next;
            bgrToPlanes(bgr.data, rows, cols, bgr.step, model->framePlanes());
            planes = model->framePlanes();
        }
        // Stage 2: the model.
        model->update(planes);

        // Stage 3: results of this frame.
        const int number = index + 1;
        // The next update() changes the model's mask while this job may still be queued, hence the
        // clone. The job's cv::Mat shares the cloned pixels and keeps them alive until they are
        // written. The cast is there because cv::Mat takes a non-const pointer; the clone only
        // reads through it.
        const cv::Mat mask = cv::Mat(rows, cols, CV_8U, const_cast<uint8_t *>(model->mask().data())).clone();
        behind.post([mask, file = (out / numberedName(maskPrefix, number, ".png")).string()] {
            writeImageAtomic(file, mask);
        });
        if (settings.writeMaps) {
            cv::Mat grey(rows, cols, CV_8U);
            mapToGrey(model->backgroundMap(), rows, cols, grey.data, grey.step);
            behind.post([grey, file = (out / numberedName("bg", number, ".png")).string()] {
                writeImageAtomic(file, grey);
            });
        }
        if (preview) preview->add({number, bgr, model->thresholdedMap(), model->mask().data()});
        if (truth && truth->hasGroundTruth && number >= truth->firstScored && number <= truth->lastScored) {
            truthImage = cv::imread(truth->groundTruthFile(number), cv::IMREAD_GRAYSCALE);
            // A missing image inside the scored range ends the run, since skipping it would
            // quietly change what the scores cover.
            if (truthImage.empty()) throw InputError("cannot read " + truth->groundTruthFile(number));
            if (truthImage.rows != rows || truthImage.cols != cols)
                throw RunError(truth->groundTruthFile(number) + " does not match the frame size");
            addFrame(result.counts, mask.data, truthImage.data, roi.empty() ? nullptr : roi.data,
                     static_cast<std::size_t>(rows) * cols);
            ++result.scoredFrames;
        }
        result.frames = number;
        if (progress) progress(number, total);
    }

    // Waits for the queued images and throws the first failure, so no metrics are written for a
    // run whose masks could not be saved.
    behind.finish();
    if (preview && result.frames > 0) {
        // The last frame closes the contact sheet; bgr and the model still show it.
        const PreviewFrame last{result.frames, bgr, model->thresholdedMap(), model->mask().data()};
        const PreviewFiles files = preview->finish(&last);
        result.previewPath = files.video;
        result.contactPath = files.contact;
    }
    result.scored = result.scoredFrames > 0;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result.scored) {
        result.metricsPath = (out / "metrics.json").string();
        writeFileAtomic(result.metricsPath, metricsJson(source.name(), result));
    }
    return result;
}

std::string jsonNumber(double v) {
    // JSON has no NaN or infinity, so both become null. The 17 digits below are enough to read the
    // same double back.
    if (!std::isfinite(v)) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Each key is written as a quoted name, a colon and one space, the form readMetricsFile searches
// for. Quotes in the video name are escaped, so a name cannot imitate a key.
std::string metricsJson(const std::string &name, const RunResult &r) {
    std::ostringstream j;
    std::string escaped;
    for (char c : name) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    j << "{\n  \"video\": \"" << escaped << "\",\n  \"frames\": " << r.frames
      << ",\n  \"scored_frames\": " << r.scoredFrames << ",\n  \"confusion\": {\"tp\": " << r.counts.tp
      << ", \"fp\": " << r.counts.fp << ", \"fn\": " << r.counts.fn << ", \"tn\": " << r.counts.tn
      << ", \"shadow_errors\": " << r.counts.shadowErrors << "},\n  \"metrics\": {";
    const Metrics m = metricsOf(r.counts);
    const auto values = metricValues(m);
    for (std::size_t i = 0; i < values.size(); ++i)
        j << (i ? ", " : "") << "\"" << metricNames()[i] << "\": " << jsonNumber(values[i]);
    j << "}\n}\n";
    return j.str();
}

// Brings back only the frame and confusion counts; metricsOf can compute the metrics again from
// those. A missing file and an empty one fail alike, as both give empty text.
RunResult readMetricsFile(const std::string &metricsFile) {
    std::ifstream in(metricsFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty()) throw std::runtime_error("cannot read " + metricsFile);
    auto count = [&](const char *key) -> uint64_t {
        // The opening quote is part of the tag, so a search for frames does not stop inside
        // scored_frames. stoull then reads digits up to the comma or brace that follows.
        const std::string tag = std::string("\"") + key + "\": ";
        const std::size_t at = text.find(tag);
        if (at == std::string::npos) throw std::runtime_error(metricsFile + ": no " + key + " count");
        return std::stoull(text.substr(at + tag.size()));
    };
    RunResult r;
    r.frames = static_cast<int>(count("frames"));
    r.scoredFrames = static_cast<int>(count("scored_frames"));
    r.scored = r.scoredFrames > 0;
    r.counts.tp = count("tp");
    r.counts.fp = count("fp");
    r.counts.fn = count("fn");
    r.counts.tn = count("tn");
    r.counts.shadowErrors = count("shadow_errors");
    r.metricsPath = metricsFile;
    return r;
}

// The name column is as wide as the longest name, but at least 5; each metric adds a space and a
// field of 11. A NaN metric shows as a dash.
std::string metricsTable(const std::vector<std::pair<std::string, Metrics>> &rows) {
    std::size_t width = 5;
    for (const auto &r : rows) width = std::max(width, r.first.size());
    std::ostringstream t;
    char cell[32];
    t << std::string(width, ' ');
    for (const std::string &n : metricNames()) {
        std::snprintf(cell, sizeof cell, " %11s", n.c_str());
        t << cell;
    }
    t << "\n";
    for (const auto &r : rows) {
        t << r.first << std::string(width - r.first.size(), ' ');
        for (double v : metricValues(r.second)) {
            if (std::isnan(v)) std::snprintf(cell, sizeof cell, " %11s", "-");
            else std::snprintf(cell, sizeof cell, " %11.4f", v);
            t << cell;
        }
        t << "\n";
    }
    return t.str();
}

} // namespace backdrop::runner
