// The preview of a run: a video of frame | background map | mask side by
// side (H.264 in MP4 where OpenCV's FFmpeg has an encoder for it, MJPEG in
// AVI otherwise) and a contact sheet of a few evenly spaced rows. Frames are
// copied in and composed and encoded on the preview's own threads, in order,
// so the model never waits for the encoder beyond a short bounded queue.
#ifndef BACKDROP_RUNNER_IO_PREVIEW_H
#define BACKDROP_RUNNER_IO_PREVIEW_H

#include <opencv2/core.hpp>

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

// Every file a preview may write into an output folder.
std::vector<std::string> previewFileNames();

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
};

// One frame, borrowed for the call: interleaved BGR of rows x cols, the
// background map (column-major doubles in [0, 1]), the mask (row-major 0/255).
struct PreviewFrame {
    int number; // from 1
    const cv::Mat &bgr;
    const double *map;
    const uint8_t *mask;
};

struct PreviewFiles {
    std::string video, contact; // paths written; empty when not asked for
    int videoFrames = 0;
};

class Preview {
  public:
    // Opens the video under a temporary name in `dir`; throws WriteError
    // when no encoder opens.
    Preview(const std::string &dir, int rows, int cols, const PreviewSettings &settings);
    // Without finish() (an error half-way), still closes the video and the
    // contact sheet of the frames added; errors are dropped there.
    ~Preview();
    Preview(const Preview &) = delete;
    Preview &operator=(const Preview &) = delete;

    // Copies what the video and the sheet need of this frame and returns;
    // waits only while the queue is full. Frames come in order.
    void add(const PreviewFrame &frame);
    // Encodes what is queued and writes the files. `last`, the run's last
    // frame, closes the contact sheet when add() did not keep it.
    PreviewFiles finish(const PreviewFrame *last = nullptr);

    // The encoder in use; empty without a video.
    const std::string &videoFile() const;

  private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace backdrop::runner

#endif
