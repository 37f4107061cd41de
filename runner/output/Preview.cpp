#include "output/Preview.h"
#include "base/AtomicFile.h"
#include "base/Channel.h"
#include "base/FrameConversion.h"
#include "output/ErrorPicture.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <pthread.h>

namespace fs = std::filesystem;

namespace backdrop::runner {

std::vector<PreviewEncoder> defaultPreviewEncoders() {
    auto h264 = [](const char *tag) {
        return PreviewEncoder{"preview.mp4", cv::CAP_FFMPEG, cv::VideoWriter::fourcc(tag[0], tag[1], tag[2], tag[3]),
                              true};
    };
    return {h264("avc1"), h264("H264"), h264("X264"),
            {"preview.avi", cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), false}};
}

std::vector<std::string> previewFileNames() { return {"preview.mp4", "preview.avi", "contact.png"}; }

std::string previewVideoIn(const std::string &dir) {
    std::error_code ec;
    for (const PreviewEncoder &e : defaultPreviewEncoders()) {
        const fs::path p = fs::path(dir) / e.file;
        if (fs::is_regular_file(p, ec)) return p.string();
    }
    return {};
}

namespace {

// Keeps preview rows of evenly spaced frames of a video of unknown length:
// every `stride`-th frame, halving the kept set whenever it grows past twice
// the rows wanted, and the last frame. Fed empty rows it only decides which
// frames to keep.
class ContactSheet {
  public:
    explicit ContactSheet(int rows) : wanted_(rows > 0 ? rows : 1) {}
    bool wants(int index) const { return index % stride_ == 0; }
    void add(int index, const cv::Mat &row) {
        last(index, row);
        kept_.push_back({index, row});
        if (static_cast<int>(kept_.size()) > 2 * wanted_) {
            stride_ *= 2;
            std::vector<std::pair<int, cv::Mat>> thinned;
            for (auto &k : kept_)
                if (k.first % stride_ == 0) thinned.push_back(std::move(k));
            kept_ = std::move(thinned);
        }
    }
    int latestIndex() const { return latestIndex_; }
    // `row` is kept as it is: the caller hands over a row it no longer writes.
    void last(int index, const cv::Mat &row) {
        latest_ = row;
        latestIndex_ = index;
    }
    // The kept frames nearest to `wanted` evenly spaced places from the first
    // frame to the latest.
    cv::Mat sheet() const {
        if (latest_.empty()) return {};
        std::vector<std::pair<int, const cv::Mat *>> pool;
        for (const auto &k : kept_) pool.push_back({k.first, &k.second});
        if (pool.empty() || pool.back().first != latestIndex_) pool.push_back({latestIndex_, &latest_});
        std::vector<cv::Mat> rows;
        int previous = -1;
        for (int i = 0; i < wanted_; ++i) {
            const double target = wanted_ == 1 ? latestIndex_ : double(latestIndex_) * i / (wanted_ - 1);
            int best = -1;
            for (int k = 0; k < static_cast<int>(pool.size()); ++k)
                if (k > previous && (best < 0 || std::fabs(pool[k].first - target) < std::fabs(pool[best].first - target)))
                    best = k;
            if (best < 0) break;
            rows.push_back(*pool[best].second);
            previous = best;
        }
        cv::Mat out;
        cv::vconcat(rows, out);
        return out;
    }

  private:
    int wanted_;
    int stride_ = 1;
    std::vector<std::pair<int, cv::Mat>> kept_; // (frame index from 0, row)
    cv::Mat latest_;
    int latestIndex_ = -1;
};

// A frame in the queue, with what it is drawn for.
struct Queued {
    PreviewFrame frame;
    int index = 0; // from 0
    int turn = 0;  // its place in the queue: rows go on in this order
    bool video = false, sheet = false;
};

// The temporary name of a video: the extension stays last, since FFmpeg
// picks the container by it.
std::string temporaryVideoName(const std::string &file) {
    const fs::path p(file);
    return "." + p.stem().string() + ".tmp" + p.extension().string();
}

// Why the video at `file` would not play back whole; empty when it opens,
// its container holds the `frames` written (where it says) and the last of
// them decodes. The writer reports no error of its own: a full disk leaves
// a file without its index.
std::string videoDefect(const std::string &file, int api, int frames) {
    std::error_code ec;
    const auto bytes = fs::file_size(file, ec);
    if (ec || bytes == 0) return "nothing of it was written";
    cv::VideoCapture back;
    if (!back.open(file, api) || !back.isOpened()) return "the file written does not open";
    const double count = back.get(cv::CAP_PROP_FRAME_COUNT);
    if (count > 0 && std::lround(count) != frames)
        return "the file written holds " + std::to_string(std::lround(count)) + " of its " + std::to_string(frames) +
               " frames";
    cv::Mat last;
    if (frames > 1) back.set(cv::CAP_PROP_POS_FRAMES, frames - 1);
    if (!back.read(last) || last.empty()) return "its last frame does not read back";
    return {};
}

// Drawing a row takes longer than encoding it: a few threads draw.
constexpr int kDrawingThreads = 3;

// The ground truth and errors panels of a frame that is not scored.
constexpr int kNotScoredGrey = 64;

} // namespace

std::vector<std::string> previewTemporaryNames() {
    std::vector<std::string> names;
    for (const PreviewEncoder &e : defaultPreviewEncoders()) {
        const std::string temp = temporaryVideoName(e.file);
        if (std::find(names.begin(), names.end(), temp) == names.end()) names.push_back(temp);
    }
    return names;
}

struct Preview::State {
    State(const std::string &dir, int rows, int cols, const PreviewSettings &settings)
        : dir(dir), rows(rows), cols(cols), settings(settings),
          hasTruth(settings.truth && settings.truth->hasGroundTruth), picks(settings.contactRows),
          sheet(settings.contactRows), frames(kQueuedFrames, kQueuedBytes), encoded(8) {}

    // The frame as BGR: as given, or from the plug-ins' planes.
    cv::Mat bgrOf(const PreviewFrame &f) const {
        if (!f.bgr.empty()) return f.bgr;
        cv::Mat bgr(rows, cols, CV_8UC3);
        planesToBgr(f.planes, rows, cols, bgr.data, bgr.step);
        return bgr;
    }

    // A full-size picture scaled down by `shrink` (an integer factor:
    // OpenCV's area averaging is fast for those); labels and colours that
    // must stay as they are take the nearest pixel instead.
    cv::Mat shrunk(const cv::Mat &full, int interpolation = cv::INTER_AREA) const {
        const cv::Mat used = full(cv::Rect(0, 0, panel.width * shrink, panel.height * shrink));
        if (shrink == 1) return used;
        cv::Mat small;
        cv::resize(used, small, panel, 0, 0, interpolation);
        return small;
    }

    void writeOn(cv::Mat &row, const std::string &text) const {
        const double fontScale = std::max(0.35, row.rows / 400.0);
        cv::putText(row, text, cv::Point(4, static_cast<int>(16 * fontScale / 0.5)), cv::FONT_HERSHEY_SIMPLEX,
                    fontScale, cv::Scalar(0, 255, 255), 1, cv::LINE_AA);
    }

    // frame | background map | mask, each shrunk on its own (the grey parts
    // while they are one channel), with the frame number written on it.
    cv::Mat compose(const Queued &q, const cv::Mat &bgr) const {
        const PreviewFrame &f = q.frame;
        cv::Mat row(panel.height, 3 * panel.width, CV_8UC3);
        shrunk(bgr).copyTo(row(cv::Rect(0, 0, panel.width, panel.height)));
        cv::cvtColor(shrunk(f.map), row(cv::Rect(panel.width, 0, panel.width, panel.height)), cv::COLOR_GRAY2BGR);
        cv::cvtColor(shrunk(f.mask), row(cv::Rect(2 * panel.width, 0, panel.width, panel.height)), cv::COLOR_GRAY2BGR);
        writeOn(row, std::to_string(q.index + 1));
        return row;
    }

    // ground truth | errors of a frame, shrunk as the other panels; grey,
    // and said so, for a frame that is not scored.
    cv::Mat truthPanels(const Queued &q, const cv::Mat &bgr) const {
        cv::Mat panels(panel.height, 2 * panel.width, CV_8UC3, cv::Scalar::all(kNotScoredGrey));
        const int number = q.frame.number;
        cv::Mat labels;
        if (settings.truth->scores(number)) labels = cv::imread(settings.truth->groundTruthFile(number), cv::IMREAD_GRAYSCALE);
        // The run's scoring reports a ground truth it cannot read, or of another size.
        if (labels.rows != rows || labels.cols != cols) {
            writeOn(panels, "not scored");
            return panels;
        }
        const cv::Mat roi = settings.truth->roi.size() == labels.size() ? settings.truth->roi : cv::Mat();
        cv::cvtColor(shrunk(labels, cv::INTER_NEAREST), panels(cv::Rect(0, 0, panel.width, panel.height)),
                     cv::COLOR_GRAY2BGR);
        shrunk(errorPicture(bgr, q.frame.mask, labels, roi), cv::INTER_NEAREST)
            .copyTo(panels(cv::Rect(panel.width, 0, panel.width, panel.height)));
        return panels;
    }

    // The contact sheet's row of a frame: its preview row, then with ground
    // truth the truth panels.
    cv::Mat sheetRow(const Queued &q, const cv::Mat &bgr, const cv::Mat &shown) const {
        if (!hasTruth) return shown;
        cv::Mat row;
        cv::hconcat(shown, truthPanels(q, bgr), row);
        return row;
    }

    // Rows are drawn side by side on the drawing threads, then handed to
    // the encoder and the contact sheet in frame order.
    void drawLoop() {
        pthread_setname_np(pthread_self(), "backdrop-view");
        Queued q;
        while (frames.pop(q)) {
            if (failed) continue; // drained, so add() never waits on a full queue
            try {
                const cv::Mat bgr = bgrOf(q.frame);
                cv::Mat row = compose(q, bgr);
                if (q.video && row.size() != encodeSize)
                    cv::copyMakeBorder(row, row, 0, encodeSize.height - row.rows, 0, encodeSize.width - row.cols,
                                       cv::BORDER_CONSTANT, cv::Scalar::all(0));
                const cv::Mat shown = row(cv::Rect(0, 0, 3 * panel.width, panel.height));
                const cv::Mat sheetShown = q.sheet ? sheetRow(q, bgr, shown) : shown;
                std::unique_lock<std::mutex> lock(order);
                turn.wait(lock, [&] { return failed || next == q.turn; });
                if (failed) continue;
                if (q.sheet) {
                    sheet.add(q.index, sheetShown);
                } else {
                    sheet.last(q.index, shown);
                    // Its truth panels are drawn if it stays the last frame.
                    if (hasTruth) {
                        lastPlain = q;
                        lastPlain.frame.bgr = bgr;
                    }
                }
                // The encoder drains on failure, so this never waits for good.
                if (q.video) encoded.push(row);
                ++next;
                turn.notify_all();
            } catch (...) {
                fail(std::current_exception());
            }
        }
    }

    void encodeLoop() {
        cv::Mat row;
        while (encoded.pop(row)) {
            if (failed) continue; // drained, so the drawers never wait on a full queue
            try {
                writer.write(row);
                ++videoFrames;
            } catch (...) {
                fail(std::current_exception());
            }
        }
    }

    void fail(std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(order);
        if (!failure) failure = e;
        failed = true;
        turn.notify_all();
    }

    void start() {
        for (int t = 0; t < kDrawingThreads; ++t) drawers.emplace_back([this] { drawLoop(); });
        if (hasVideo) encoder = std::thread([this] { encodeLoop(); });
    }
    // Every frame queued is drawn and encoded; idempotent.
    void drain() {
        frames.close();
        for (std::thread &t : drawers)
            if (t.joinable()) t.join();
        encoded.close();
        if (encoder.joinable()) encoder.join();
    }
    void discardVideo() {
        writer.release();
        std::error_code ec;
        if (!temp.empty()) fs::remove(temp, ec);
        temp.clear();
    }

    std::string dir;
    int rows, cols;
    PreviewSettings settings;
    bool hasTruth; // the sheet shows ground truth and errors
    int shrink = 1;
    cv::Size panel, encodeSize;
    std::string file, temp; // the video's name, its temporary path while written
    int api = 0;            // the OpenCV back end that writes it, and reads it back
    cv::VideoWriter writer;
    ContactSheet picks; // on the caller's side: which frames the sheet takes
    Queued latest;      // on the caller's side: the last frame added when it was not queued
    Queued lastPlain;   // under `order`: the last frame drawn for the video alone
    int queued = 0;     // on the caller's side: frames queued so far
    // Under `order`: the queued frame whose turn it is, the sheet with its rows,
    // the first failure.
    std::mutex order;
    std::condition_variable turn;
    int next = 0;
    ContactSheet sheet;
    std::exception_ptr failure; // written before failed is set
    std::atomic<bool> failed{false};
    Channel<Queued> frames;
    Channel<cv::Mat> encoded;
    std::atomic<int> videoFrames{0};
    bool hasVideo = false; // set before the threads start; the writer is theirs then
    bool finished = false;
    std::vector<std::thread> drawers;
    std::thread encoder;
};

Preview::Preview(const std::string &dir, int rows, int cols, const PreviewSettings &settings)
    : s_(std::make_unique<State>(dir, rows, cols, settings)) {
    State &s = *s_;
    // Three panels side by side, together at most maxWidth wide: the frame
    // shrunk by the smallest integer factor that fits (its last rows and
    // columns dropped where they do not fill a block).
    s.shrink = std::max(1, (3 * cols + settings.maxWidth - 1) / std::max(1, settings.maxWidth));
    s.shrink = std::min(s.shrink, std::min(rows, cols));
    s.panel = cv::Size(cols / s.shrink, rows / s.shrink);
    if (settings.video) {
        const double fps = settings.fps > 0 ? settings.fps : 25.0;
        const std::vector<PreviewEncoder> encoders =
            settings.encoders.empty() ? defaultPreviewEncoders() : settings.encoders;
        const cv::Size rowSize(3 * s.panel.width, s.panel.height);
        std::error_code ec;
        // The writer opens its file by name: nothing at a temporary name (an
        // earlier run's, or a link planted there) is written through.
        for (const std::string &name : previewTemporaryNames()) fs::remove(fs::path(dir) / name, ec);
        for (const PreviewEncoder &e : encoders) {
            const std::string temp = (fs::path(dir) / temporaryVideoName(e.file)).string();
            fs::remove(temp, ec);
            const cv::Size size = e.evenSize ? cv::Size((rowSize.width + 1) & ~1, (rowSize.height + 1) & ~1) : rowSize;
            if (s.writer.open(temp, e.api, e.fourcc, fps, size) && s.writer.isOpened()) {
                s.file = e.file;
                s.temp = temp;
                s.api = e.api;
                s.encodeSize = size;
                break;
            }
            s.writer.release();
            fs::remove(temp, ec);
        }
        s.hasVideo = s.writer.isOpened();
        if (!s.hasVideo)
            throw WriteError("cannot write " + (fs::path(dir) / encoders.back().file).string() +
                             ": no video encoder opens");
    }
    s.start();
}

Preview::~Preview() {
    if (s_->finished) return;
    try {
        finish();
    } catch (...) {
        s_->drain();
        s_->discardVideo();
    }
}

const std::string &Preview::videoFile() const { return s_->file; }

void Preview::add(PreviewFrame frame) {
    State &s = *s_;
    if (s.failed) std::rethrow_exception(s.failure);
    auto fits = [&](const cv::Mat &m, int type) { return m.rows == s.rows && m.cols == s.cols && m.type() == type; };
    if (!(frame.bgr.empty() ? frame.planes != nullptr : fits(frame.bgr, CV_8UC3)) || !fits(frame.map, CV_8U) ||
        !fits(frame.mask, CV_8U))
        throw std::invalid_argument("preview frame " + std::to_string(frame.number) + " is not of " +
                                    std::to_string(s.cols) + " x " + std::to_string(s.rows) + " pixels");
    Queued q;
    q.index = frame.number - 1;
    q.sheet = s.settings.contactSheet && s.picks.wants(q.index);
    if (q.sheet) s.picks.add(q.index, cv::Mat());
    q.video = s.hasVideo;
    q.frame = std::move(frame);
    if (!q.video && !q.sheet) {
        // Drawn only if it stays the last one, for the contact sheet.
        if (s.settings.contactSheet) s.latest = std::move(q);
        return;
    }
    s.latest = Queued{};
    q.turn = s.queued++;
    // What the frame keeps until it is drawn: its BGR (or nothing of its own when it is given as planes), map and mask.
    const PreviewFrame &f = q.frame;
    const std::size_t bytes = f.bgr.total() * f.bgr.elemSize() + f.map.total() + f.mask.total();
    s.frames.push(std::move(q), bytes);
}

PreviewFiles Preview::finish() {
    State &s = *s_;
    s.finished = true;
    s.drain();
    if (s.failed) {
        s.discardVideo();
        std::rethrow_exception(s.failure);
    }
    PreviewFiles files;
    std::string lost; // the video, when it does not play back
    if (s.hasVideo) {
        s.writer.release();
        const std::string path = (fs::path(s.dir) / s.file).string();
        const std::string defect = s.videoFrames == 0 ? "" : videoDefect(s.temp, s.api, s.videoFrames);
        if (s.videoFrames == 0) {
            s.discardVideo();
        } else if (!defect.empty()) {
            s.discardVideo();
            lost = "cannot write " + path + ": " + defect + " (is the disk full?); the preview video of the " +
                   std::to_string(s.videoFrames) + " frames is lost (its temporary removed)";
        } else {
            commitFile(s.temp, path);
            s.temp.clear();
            files.video = path;
            files.videoFrames = s.videoFrames;
        }
    }
    if (s.settings.contactSheet) {
        // The sheet's last row is the last frame: one not drawn yet, or one
        // drawn without the sheet's truth panels, is drawn for it now.
        const Queued *closing = nullptr;
        if (s.latest.frame.number > 0 && s.sheet.latestIndex() < s.latest.index) closing = &s.latest;
        else if (s.lastPlain.frame.number > 0 && s.sheet.latestIndex() == s.lastPlain.index)
            closing = &s.lastPlain;
        if (closing) {
            const cv::Mat bgr = s.bgrOf(closing->frame);
            s.sheet.last(closing->index, s.sheetRow(*closing, bgr, s.compose(*closing, bgr)));
        }
        s.latest = Queued{};
        s.lastPlain = Queued{};
        const cv::Mat sheet = s.sheet.sheet();
        if (!sheet.empty()) {
            files.contact = (fs::path(s.dir) / "contact.png").string();
            writeImageAtomic(files.contact, sheet);
        }
    }
    if (!lost.empty()) throw WriteError(lost);
    return files;
}

} // namespace backdrop::runner
