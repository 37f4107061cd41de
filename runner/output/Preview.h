// The preview of a run: a video of frame | background map | mask side by
// side (H.264 in MP4 where OpenCV's FFmpeg has an encoder for it, MJPEG in
// AVI otherwise) and a contact sheet of a few evenly spaced rows, which with
// ground truth also show it and the errors against it. Frames are
// handed over without a copy, rows drawn on a few threads side by side and
// encoded on one more, in frame order, so the model never waits for the
// preview beyond a bounded queue.
#ifndef BACKDROP_RUNNER_OUTPUT_PREVIEW_H
#define BACKDROP_RUNNER_OUTPUT_PREVIEW_H

#include "input/Cdnet.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace backdrop::runner {

// One way to write the preview video: the file name and how OpenCV opens it.
struct PreviewEncoder {
    std::string file;   // e.g. "preview.mp4"
    int api;            // cv::CAP_FFMPEG, cv::CAP_OPENCV_MJPEG
    int fourcc;
    bool evenSize;      // 4:2:0 codecs need an even width and height
};

// H.264 in MP4 under the fourccs FFmpeg builds know it by, then MJPEG in
// AVI; a preview uses the first that opens.
std::vector<PreviewEncoder> defaultPreviewEncoders();

// Every file a preview may write into an output folder, and the temporary
// names its videos have while they are written.
std::vector<std::string> previewFileNames();
std::vector<std::string> previewTemporaryNames();

// The preview video in `dir`, whichever encoder wrote it; empty when none is there.
std::string previewVideoIn(const std::string &dir);

struct PreviewSettings {
    bool video = true;
    bool contactSheet = true;
    int contactRows = 4;
    double fps = 25;
    // Wider rows are shrunk to fit, by an integer factor: the H.264 encoder
    // costs about 50 ms of CPU a frame at 1920 x 480, and the model shares
    // the cores.
    int maxWidth = 1280;
    std::vector<PreviewEncoder> encoders; // empty: defaultPreviewEncoders()
    // With ground truth, each row of the contact sheet goes on with the
    // frame's ground truth and its errors (errorPicture); a frame without
    // (not scored) has both panels grey. Read for the sheet's rows alone,
    // while the preview lasts.
    const CdnetVideo *truth = nullptr;
};

// One frame, kept (not copied) until it is drawn: the caller writes no more
// into these images. The frame as interleaved BGR of rows x cols, or when
// that is empty the plug-ins' planes (valid until finish()); the background
// map as 8-bit grey (255: background) and the mask (0/255), both row-major.
struct PreviewFrame {
    int number = 0; // from 1
    cv::Mat bgr;
    const uint8_t *planes = nullptr;
    cv::Mat map, mask;
};

struct PreviewFiles {
    std::string video, contact; // paths written; empty when not asked for
    int videoFrames = 0;
};

class Preview {
  public:
    // Frames added and not yet drawn, at most, and the bytes of their
    // images (a frame, its map and mask) at most: add() waits beyond that.
    // At 640 x 480 the frames bound it, at 1920 x 1080 the bytes (six frames).
    static constexpr int kQueuedFrames = 24;
    static constexpr std::size_t kQueuedBytes = std::size_t(64) << 20;

    // Opens the video under a temporary name in `dir`; throws WriteError
    // when no encoder opens.
    Preview(const std::string &dir, int rows, int cols, const PreviewSettings &settings);
    // Without finish() (an error half-way), still closes the video and the
    // contact sheet of the frames added; errors are dropped there.
    ~Preview();
    Preview(const Preview &) = delete;
    Preview &operator=(const Preview &) = delete;

    // Queues the frame and returns; waits only while the queue is full.
    // Frames come in order. Throws the preview's first failure.
    void add(PreviewFrame frame);
    // Draws and encodes what is queued, closes the video and writes the
    // contact sheet (the last frame added closes it). Throws the first failure.
    PreviewFiles finish();

    // The encoder in use; empty without a video.
    const std::string &videoFile() const;

  private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace backdrop::runner

#endif
