#include "PreviewStage.h"
#include "FrameConversion.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <utility>

#include <pthread.h>

namespace backdrop::runner {

// Keeps preview rows of evenly spaced frames of a video of unknown length:
// every `stride`-th frame, halving the kept set whenever it grows past twice
// the rows wanted, and the last frame.
class ContactSheet {
  public:
    explicit ContactSheet(int rows) : wanted_(rows > 0 ? rows : 1) {}
    bool wants(int index) const { return index % stride_ == 0; }
    void add(int index, const cv::Mat &row) {
        kept_.push_back({index, row});
        if (static_cast<int>(kept_.size()) > 2 * wanted_) {
            stride_ *= 2;
            std::vector<std::pair<int, cv::Mat>> thinned;
            for (auto &k : kept_)
                if (k.first % stride_ == 0) thinned.push_back(std::move(k));
            kept_ = std::move(thinned);
        }
    }
    // The kept frames nearest to `wanted` evenly spaced places from the first
    // frame to the last (`lastIndex`, whose row is `last`).
    cv::Mat sheet(int lastIndex, const cv::Mat &last) const {
        if (last.empty()) return {};
        std::vector<std::pair<int, const cv::Mat *>> pool;
        for (const auto &k : kept_) pool.push_back({k.first, &k.second});
        if (pool.empty() || pool.back().first != lastIndex) pool.push_back({lastIndex, &last});
        std::vector<cv::Mat> rows;
        int previous = -1;
        for (int i = 0; i < wanted_; ++i) {
            const double target = wanted_ == 1 ? lastIndex : double(lastIndex) * i / (wanted_ - 1);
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
};

PreviewStage::PreviewStage(int rows, int cols, double fps, const std::string &previewFile, int contactRows)
    : rows_(rows), cols_(cols), contactRows_(contactRows), contact_(std::make_unique<ContactSheet>(contactRows)),
      frames_(32) {
    // Rows at most 1920 pixels wide.
    const double scale = 3.0 * cols > 1920 ? 1920.0 / (3.0 * cols) : 1.0;
    partCols_ = std::max(1, static_cast<int>(std::lround(cols * scale)));
    partRows_ = std::max(1, static_cast<int>(std::lround(rows * scale)));
    if (!previewFile.empty()) {
        const cv::Size size(3 * partCols_, partRows_);
        video_.open(previewFile, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps > 0 ? fps : 25.0,
                    size);
        if (!video_.isOpened()) throw std::runtime_error("cannot open " + previewFile);
        writing_ = true;
    }
    // Drawing a row takes longer than encoding it: a few threads draw.
    for (int t = 0; t < kDrawingThreads; ++t) threads_.emplace_back([this] { loop(); });
}

PreviewStage::~PreviewStage() {
    frames_.close();
    for (std::thread &t : threads_)
        if (t.joinable()) t.join();
}

// frame | background map | mask, side by side, with the frame number written on it.
cv::Mat PreviewStage::row(const PreviewFrame &f) const {
    cv::Mat frame;
    if (!f.bgr.empty()) {
        frame = f.bgr;
    } else {
        frame.create(rows_, cols_, CV_8UC3);
        planesToBgr(f.planes, rows_, cols_, frame.data, frame.step);
    }
    // Each part shrunk before it is put beside the others: the grey ones
    // while they are one channel.
    const cv::Size part(partCols_, partRows_);
    auto shrink = [&](const cv::Mat &m) {
        if (m.size() == part) return m;
        cv::Mat small;
        cv::resize(m, small, part, 0, 0, cv::INTER_AREA);
        return small;
    };
    cv::Mat parts[3];
    parts[0] = shrink(frame);
    cv::cvtColor(shrink(f.map), parts[1], cv::COLOR_GRAY2BGR);
    cv::cvtColor(shrink(f.mask), parts[2], cv::COLOR_GRAY2BGR);
    cv::Mat row;
    cv::hconcat(parts, 3, row);
    const double fontScale = std::max(0.35, row.rows / 400.0);
    cv::putText(row, std::to_string(f.index + 1), cv::Point(4, static_cast<int>(16 * fontScale / 0.5)),
                cv::FONT_HERSHEY_SIMPLEX, fontScale, cv::Scalar(0, 255, 255), 1, cv::LINE_AA);
    return row;
}

void PreviewStage::loop() {
    pthread_setname_np(pthread_self(), "backdrop-view");
    PreviewFrame f;
    while (frames_.pop(f)) {
        if (failed_) continue; // drained, so a post never waits on a full channel
        try {
            // Rows are drawn side by side on the stage's threads, then encoded in frame order.
            cv::Mat r;
            if (writing_) r = row(f);
            std::unique_lock<std::mutex> lock(order_);
            turn_.wait(lock, [&] { return failed_ || next_ == f.index; });
            if (failed_) continue;
            if (writing_) video_.write(r);
            if (contactRows_ > 0 && contact_->wants(f.index)) {
                if (r.empty()) r = row(f);
                contact_->add(f.index, r);
            }
            lastRow_ = r;
            last_ = std::move(f);
            ++next_;
            turn_.notify_all();
        } catch (...) {
            std::lock_guard<std::mutex> lock(order_);
            if (!failure_) failure_ = std::current_exception();
            failed_ = true;
            turn_.notify_all();
        }
    }
}

void PreviewStage::post(PreviewFrame frame) {
    if (failed_) std::rethrow_exception(failure_);
    frames_.push(std::move(frame));
}

cv::Mat PreviewStage::finish() {
    frames_.close();
    for (std::thread &t : threads_)
        if (t.joinable()) t.join();
    try {
        if (writing_) video_.release();
        // The last frame closes the contact sheet.
        if (!failed_ && next_ > 0 && contactRows_ > 0)
            return contact_->sheet(last_.index, lastRow_.empty() ? row(last_) : lastRow_);
    } catch (...) {
        if (!failure_) failure_ = std::current_exception();
    }
    if (failure_) std::rethrow_exception(failure_);
    return {};
}

} // namespace backdrop::runner
