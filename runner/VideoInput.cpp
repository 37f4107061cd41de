/*
 * Opens an input given as a string and hands out its frames as 8-bit BGR images. The form of the
 * string picks the source: all digits mean a camera, "://" a stream, a folder a list of images,
 * and anything else that exists a video file. Cameras, streams and video files share one
 * capture-based source, read strictly forward, while image lists can also be read by index. Inputs
 * that cannot be opened raise InputError.
 */
#include "VideoInput.h"
#include "Cdnet.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace backdrop::runner {
namespace {

// Grey or four-channel images become BGR, 16-bit ones 8-bit.
void toBgr8(cv::Mat &image) {
    // 65535 / 257 is exactly 255, so the full 16-bit range maps onto the full 8-bit range. Other
    // depths are converted without scaling, and values outside 0 to 255 are clamped.
    if (image.depth() == CV_16U) image.convertTo(image, CV_8U, 1.0 / 257.0);
    else if (image.depth() != CV_8U) image.convertTo(image, CV_8U);
    if (image.channels() == 1) cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
    else if (image.channels() == 4) cv::cvtColor(image, image, cv::COLOR_BGRA2BGR);
}

// Sequential reads go through readAt with the cursor next_. readAt itself changes no member, so
// reading by index neither depends on the cursor nor moves it.
class FileListSource : public FrameSource {
  public:
    FileListSource(std::string name, std::vector<std::string> files, bool cdnet)
        : files_(std::move(files)), cdnet_(cdnet) {
        name_ = std::move(name);
    }
    bool read(cv::Mat &bgr) override { return readAt(static_cast<int>(next_++), bgr); }
    bool readsByIndex() const override { return true; }
    bool readAt(int index, cv::Mat &bgr) override {
        if (index < 0 || static_cast<std::size_t>(index) >= files_.size()) return false;
        const std::string &file = files_[index];
        bgr = cv::imread(file, cv::IMREAD_UNCHANGED);
        // False means the end of the list, so an unreadable image has to throw; returning false
        // would silently cut the sequence short at that file.
        if (bgr.empty()) throw InputError("cannot read image " + file);
        toBgr8(bgr);
        return true;
    }
    int frameCount() const override { return static_cast<int>(files_.size()); }
    bool isCdnet() const override { return cdnet_; }

  private:
    std::vector<std::string> files_;
    std::size_t next_ = 0;
    bool cdnet_;
};

class CaptureSource : public FrameSource {
  public:
    CaptureSource(std::string name, cv::VideoCapture capture) : capture_(std::move(capture)) {
        name_ = std::move(name);
        const double n = capture_.get(cv::CAP_PROP_FRAME_COUNT);
        // Live sources may report no usable count. Such values become -1, and the upper bound
        // keeps the cast within int.
        count_ = n > 0 && n < 2e9 ? static_cast<int>(n) : -1;
        fps_ = capture_.get(cv::CAP_PROP_FPS);
    }
    bool read(cv::Mat &bgr) override {
        if (!capture_.read(bgr) || bgr.empty()) return false;
        toBgr8(bgr);
        return true;
    }
    int frameCount() const override { return count_; }
    // Rates outside the open range 0 to 1000 are reported as 0, meaning no usable rate.
    double fps() const override { return fps_ > 0 && fps_ < 1000 ? fps_ : 0; }

  private:
    cv::VideoCapture capture_;
    int count_;
    double fps_;
};

bool isImageFile(const fs::path &p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static const char *known[] = {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".ppm", ".pgm", ".webp"};
    return std::any_of(std::begin(known), std::end(known), [&](const char *k) { return ext == k; });
}

// "img2.png" before "img10.png": runs of digits compare by value.
bool naturalLess(const std::string &a, const std::string &b) {
    // Both names are walked together. For "img2.png" and "img10.png" the prefix matches, then the
    // runs "2" and "10" are compared whole.
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
            // With leading zeros gone, the longer run is the larger number and equal lengths
            // compare as text, so long runs cannot overflow an integer. A run of zeros has no
            // other digit; min turns npos into its length and the run becomes empty, below any
            // other number.
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One name is used up, and the one with less left sorts first. What is left counts, not the
    // full length, so "a01" and "a1" tie.
    return a.size() - i < b.size() - j;
}

} // namespace

std::unique_ptr<FrameSource> openInput(const std::string &input) {
    // This test comes before any look at the disk, so a file or folder named only with digits
    // needs a path such as "./12" to be opened.
    if (!input.empty() && std::all_of(input.begin(), input.end(), [](unsigned char c) { return std::isdigit(c); })) {
        cv::VideoCapture camera(std::stoi(input));
        if (!camera.isOpened()) throw InputError("cannot open camera " + input);
        return std::make_unique<CaptureSource>("camera " + input, std::move(camera));
    }
    if (input.find("://") != std::string::npos) {
        cv::VideoCapture stream(input);
        if (!stream.isOpened()) throw InputError("cannot open stream " + input);
        return std::make_unique<CaptureSource>(input, std::move(stream));
    }
    std::error_code ec;
    // The error_code form returns false on a filesystem error instead of throwing, so callers get
    // InputError here too.
    if (!fs::exists(input, ec)) throw InputError("input not found: " + input);
    if (fs::is_directory(input, ec)) {
        // Checked before the plain image listing, because such a folder supplies its own list of
        // input files, which is used in the order given.
        if (isCdnetVideo(input)) {
            CdnetVideo v = readCdnetVideo(input);
            return std::make_unique<FileListSource>(input, std::move(v.inputs), true);
        }
        std::vector<std::string> files;
        for (const auto &entry : fs::directory_iterator(input, ec))
            if (entry.is_regular_file() && isImageFile(entry.path())) files.push_back(entry.path().string());
        if (files.empty()) throw InputError("no images in folder " + input);
        // Directory iteration has no specified order, and the position in this list becomes the
        // frame index.
        std::sort(files.begin(), files.end(), naturalLess);
        return std::make_unique<FileListSource>(input, std::move(files), false);
    }
    cv::VideoCapture video(input);
    if (!video.isOpened()) throw InputError("cannot open video " + input + " (not a video OpenCV can read)");
    auto source = std::make_unique<CaptureSource>(input, std::move(video));
    return source;
}

} // namespace backdrop::runner
