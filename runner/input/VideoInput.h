// Frame sources for the runner: a video file, a folder of numbered images,
// a camera index or stream URL that OpenCV opens, or a CDnet video folder.
#ifndef BACKDROP_RUNNER_INPUT_VIDEO_INPUT_H
#define BACKDROP_RUNNER_INPUT_VIDEO_INPUT_H

#include <opencv2/core.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace backdrop::runner {

// The input is missing, cannot be opened, or a frame cannot be decoded.
class InputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What a run may hold in memory at once, so that a source refuses a frame
// that would pass it before decoding the frame.
struct MemoryLimit {
    double budget = 0;      // bytes; 0: no limit
    bool chosen = false;    // given by --max-memory, else half of the physical memory
    int trainingFrames = 0; // kept as the plug-ins' planes (3 bytes a pixel)
    int framesInFlight = 0; // decoded ahead, being run and queued for the preview: decoded, as BGR and as planes
};

class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // Next frame as 8-bit BGR; false at the end. Throws InputError when a
    // frame exists but cannot be read.
    virtual bool read(cv::Mat &bgr) = 0;
    // Number of frames when known in advance, else -1.
    virtual int frameCount() const { return -1; }
    virtual double fps() const { return 0; }
    virtual bool isCdnet() const { return false; }
    // A source whose frames decode independently (a folder of images) may
    // be read by index from several threads at once; the others say false.
    virtual bool readsByIndex() const { return false; }
    // Frame `index` (from 0) as read() would give it; false past the end.
    virtual bool readAt(int /*index*/, cv::Mat & /*bgr*/) { return false; }
    const std::string &name() const { return name_; }
    // What the source found wrong on the way without stopping: fewer frames
    // than its header announced, a gap in numbered images. Complete once
    // read() has returned false.
    virtual std::vector<std::string> warnings() const { return warnings_; }
    // Frames read from now on are checked against `limit` before they are decoded.
    void limitMemory(const MemoryLimit &limit) { limit_ = limit; }

  protected:
    // Throws InputError when frames of rows x cols pixels, `channels` samples
    // of `sampleBytes` each as decoded, would take a run past its memory
    // limit; `what` names them ("image f.png").
    void checkMemory(const std::string &what, int rows, int cols, int channels, int sampleBytes) const;

    std::string name_;
    std::vector<std::string> warnings_;
    MemoryLimit limit_;
};

// A decoded image as 8-bit BGR, in place: grey becomes BGR, alpha is
// dropped, 16-bit samples are scaled (65535 -> 255), float samples in 0..1
// too (1 -> 255, rounded; up to 0.05 past either end, as lossy float coding
// gives, clamped). Float samples further out or NaN, signed or
// 32-bit integer samples and other channel counts are refused with an
// InputError naming `name` ("image f.tif") and what it holds.
void toBgr8(cv::Mat &image, const std::string &name);

// Opens `input`: all digits = camera index; "scheme://..." = stream URL;
// a folder with input/in000001.jpg = CDnet video; another folder = numbered
// images, in natural order of their names; any other path = video file.
// A folder of video files or a CDnet category is refused with the command
// that runs it.
std::unique_ptr<FrameSource> openInput(const std::string &input);

} // namespace backdrop::runner

#endif
