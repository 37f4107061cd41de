// The preview video and the contact sheet, made on a thread of their own
// from the frames the engine hands over, so the model never waits for
// their drawing and encoding.
#ifndef BACKDROP_RUNNER_ENGINE_PREVIEW_STAGE_H
#define BACKDROP_RUNNER_ENGINE_PREVIEW_STAGE_H

#include "Channel.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace backdrop::runner {

// One frame's part of the preview: the frame (as BGR, or as the plug-ins'
// planes that stay valid until the stage is finished), the thresholded
// background map as 8-bit grey and the mask, both row-major.
struct PreviewFrame {
    int index = 0; // from 0
    cv::Mat bgr;
    const uint8_t *planes = nullptr;
    cv::Mat map, mask;
};

class ContactSheet;

class PreviewStage {
  public:
    // `previewFile`: empty for no preview video; contactRows 0: no contact sheet.
    PreviewStage(int rows, int cols, double fps, const std::string &previewFile, int contactRows);
    ~PreviewStage();
    PreviewStage(const PreviewStage &) = delete;
    PreviewStage &operator=(const PreviewStage &) = delete;

    // Hands a frame over, in frame order; throws the stage's first failure.
    void post(PreviewFrame frame);
    // Every frame posted is drawn and encoded and the video closed; returns
    // the contact sheet (empty when none). Throws the stage's first failure.
    cv::Mat finish();

  private:
    void loop();
    cv::Mat row(const PreviewFrame &f) const;

    int rows_, cols_;
    int partRows_ = 0, partCols_ = 0; // each of the three parts of a row
    int contactRows_;
    static constexpr int kDrawingThreads = 3;
    cv::VideoWriter video_;
    bool writing_ = false;
    // Under order_: the frame whose turn it is to be encoded, the contact
    // sheet, the last frame and its row, the first failure.
    std::mutex order_;
    std::condition_variable turn_;
    int next_ = 0;
    std::unique_ptr<ContactSheet> contact_;
    PreviewFrame last_;
    cv::Mat lastRow_;
    std::exception_ptr failure_;
    std::atomic<bool> failed_{false};
    Channel<PreviewFrame> frames_;
    std::vector<std::thread> threads_; // last: they start once the rest is in place
};

} // namespace backdrop::runner

#endif
