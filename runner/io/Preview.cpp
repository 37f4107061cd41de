#include "io/Preview.h"
#include "AtomicFile.h"
#include "Channel.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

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

// What the preview keeps of one frame until it is composed.
struct FrameCopy {
    int index = 0; // from 0
    bool video = false, sheet = false;
    cv::Mat bgr, mask;
    std::vector<double> map;
};

// The temporary name of a video: the extension stays last, since FFmpeg
// picks the container by it.
std::string temporaryVideoName(const fs::path &file) {
    return (file.parent_path() / ("." + file.stem().string() + ".tmp" + file.extension().string())).string();
}

} // namespace

struct Preview::State {
    State(const std::string &dir, int rows, int cols, const PreviewSettings &settings)
        : dir(dir), rows(rows), cols(cols), settings(settings), picks(settings.contactRows),
          sheet(settings.contactRows), frames(3), encoded(8) {}

    // frame | background map | mask, each scaled down by `shrink` on its own
    // (an integer factor: OpenCV's area averaging is fast for those), with
    // the frame number written on it.
    cv::Mat compose(const FrameCopy &f) const {
        cv::Mat row(panel.height, 3 * panel.width, CV_8UC3);
        cv::Mat parts[3] = {row(cv::Rect(0, 0, panel.width, panel.height)),
                            row(cv::Rect(panel.width, 0, panel.width, panel.height)),
                            row(cv::Rect(2 * panel.width, 0, panel.width, panel.height))};
        auto shrunk = [&](const cv::Mat &full, const cv::Size &size) {
            if (shrink == 1) return full;
            cv::Mat small;
            cv::resize(full, small, size, 0, 0, cv::INTER_AREA);
            return small;
        };
        shrunk(f.bgr(cv::Rect(0, 0, panel.width * shrink, panel.height * shrink)), panel).copyTo(parts[0]);
        // The map is column-major: as a row-major image it is the frame transposed.
        const cv::Mat mapT(cols, rows, CV_64F, const_cast<double *>(f.map.data()));
        cv::Mat map;
        cv::transpose(shrunk(mapT(cv::Rect(0, 0, panel.height * shrink, panel.width * shrink)),
                             cv::Size(panel.height, panel.width)),
                      map);
        cv::Mat grey;
        map.convertTo(grey, CV_8U, 255.0); // rounded, and clamped to 0..255
        cv::cvtColor(grey, parts[1], cv::COLOR_GRAY2BGR);
        cv::cvtColor(shrunk(f.mask(cv::Rect(0, 0, panel.width * shrink, panel.height * shrink)), panel), parts[2],
                     cv::COLOR_GRAY2BGR);
        const double fontScale = std::max(0.35, row.rows / 400.0);
        cv::putText(row, std::to_string(f.index + 1), cv::Point(4, static_cast<int>(16 * fontScale / 0.5)),
                    cv::FONT_HERSHEY_SIMPLEX, fontScale, cv::Scalar(0, 255, 255), 1, cv::LINE_AA);
        return row;
    }

    void composeLoop() {
        FrameCopy f;
        while (frames.pop(f)) {
            if (!failed) {
                try {
                    const cv::Mat row = compose(f);
                    if (f.sheet) sheet.add(f.index, row);
                    else sheet.last(f.index, row);
                    if (f.video) {
                        cv::Mat out = row;
                        if (row.size() != encodeSize)
                            cv::copyMakeBorder(row, out, 0, encodeSize.height - row.rows, 0,
                                               encodeSize.width - row.cols, cv::BORDER_CONSTANT, cv::Scalar::all(0));
                        encoded.push(std::move(out));
                    }
                } catch (...) {
                    fail(std::current_exception());
                }
            }
            std::lock_guard<std::mutex> lock(spareMutex);
            if (spares.size() < 4) spares.push_back(std::move(f));
        }
        encoded.close();
    }

    void encodeLoop() {
        cv::Mat row;
        while (encoded.pop(row)) {
            if (failed) continue; // drained, so the composer never waits on a full queue
            try {
                writer.write(row);
                ++videoFrames;
            } catch (...) {
                fail(std::current_exception());
            }
        }
    }

    void fail(std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(spareMutex);
        if (!failure) failure = e;
        failed = true;
    }

    void start() {
        composer = std::thread([this] { composeLoop(); });
        if (hasVideo) encoder = std::thread([this] { encodeLoop(); });
    }
    // Every frame posted is composed and encoded; idempotent.
    void drain() {
        frames.close();
        if (composer.joinable()) composer.join();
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
    int shrink = 1;
    cv::Size panel, encodeSize;
    std::string file, temp; // the video's name, its temporary path while written
    cv::VideoWriter writer;
    ContactSheet picks;  // on the caller's side: which frames the sheet takes
    ContactSheet sheet;  // on the composer's side: the same choices, with their rows
    Channel<FrameCopy> frames;
    Channel<cv::Mat> encoded;
    std::mutex spareMutex;
    std::vector<FrameCopy> spares; // copies handed back, so large frames are not allocated each time
    std::exception_ptr failure;    // written before failed is set
    std::atomic<bool> failed{false};
    std::atomic<int> videoFrames{0};
    bool hasVideo = false; // set before the threads start; the writer is theirs then
    bool finished = false;
    std::thread composer, encoder;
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
        for (const PreviewEncoder &e : encoders) {
            const fs::path path = fs::path(dir) / e.file;
            const std::string temp = temporaryVideoName(path);
            std::error_code ec;
            fs::remove(temp, ec); // never write through a link left at the temporary name
            const cv::Size size = e.evenSize ? cv::Size((rowSize.width + 1) & ~1, (rowSize.height + 1) & ~1) : rowSize;
            if (s.writer.open(temp, e.api, e.fourcc, fps, size) && s.writer.isOpened()) {
                s.file = e.file;
                s.temp = temp;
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

void Preview::add(const PreviewFrame &frame) {
    State &s = *s_;
    if (s.failed) std::rethrow_exception(s.failure);
    if (frame.bgr.rows != s.rows || frame.bgr.cols != s.cols || frame.bgr.type() != CV_8UC3)
        throw std::invalid_argument("preview frame " + std::to_string(frame.number) + " is not a " +
                                    std::to_string(s.cols) + " x " + std::to_string(s.rows) + " BGR image");
    const int index = frame.number - 1;
    const bool sheet = s.settings.contactSheet && s.picks.wants(index);
    if (sheet) s.picks.add(index, cv::Mat());
    const bool video = s.hasVideo;
    if (!video && !sheet) return;
    FrameCopy f;
    {
        std::lock_guard<std::mutex> lock(s.spareMutex);
        if (!s.spares.empty()) {
            f = std::move(s.spares.back());
            s.spares.pop_back();
        }
    }
    f.index = index;
    f.video = video;
    f.sheet = sheet;
    frame.bgr.copyTo(f.bgr);
    f.map.assign(frame.map, frame.map + static_cast<std::size_t>(s.rows) * s.cols);
    f.mask.create(s.rows, s.cols, CV_8U);
    std::memcpy(f.mask.data, frame.mask, static_cast<std::size_t>(s.rows) * s.cols);
    s.frames.push(std::move(f));
}

PreviewFiles Preview::finish(const PreviewFrame *last) {
    State &s = *s_;
    s.finished = true;
    s.drain();
    if (s.failed) {
        s.discardVideo();
        std::rethrow_exception(s.failure);
    }
    PreviewFiles files;
    if (s.hasVideo) {
        s.writer.release();
        const std::string path = (fs::path(s.dir) / s.file).string();
        std::error_code ec;
        const auto bytes = fs::file_size(s.temp, ec);
        if (s.videoFrames == 0) {
            s.discardVideo();
        } else if (ec || bytes == 0) {
            s.discardVideo();
            throw WriteError("cannot write " + path + ": the disk may be full");
        } else {
            commitFile(s.temp, path);
            s.temp.clear();
            files.video = path;
            files.videoFrames = s.videoFrames;
        }
    }
    if (s.settings.contactSheet) {
        if (last && s.sheet.latestIndex() != last->number - 1) {
            FrameCopy f;
            f.index = last->number - 1;
            f.bgr = last->bgr;
            f.map.assign(last->map, last->map + static_cast<std::size_t>(s.rows) * s.cols);
            f.mask = cv::Mat(s.rows, s.cols, CV_8U, const_cast<uint8_t *>(last->mask));
            s.sheet.last(f.index, s.compose(f));
        }
        const cv::Mat sheet = s.sheet.sheet();
        if (!sheet.empty()) {
            files.contact = (fs::path(s.dir) / "contact.png").string();
            writeImageAtomic(files.contact, sheet);
        }
    }
    return files;
}

} // namespace backdrop::runner
