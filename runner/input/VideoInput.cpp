#include "input/VideoInput.h"
#include "input/Cdnet.h"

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

// Grey or four-channel images become BGR, 16-bit ones 8-bit; anything else
// (two channels, say) is refused by name.
void toBgr8(cv::Mat &image, const std::string &name) {
    if (image.channels() != 1 && image.channels() != 3 && image.channels() != 4)
        throw InputError(name + " has " + std::to_string(image.channels()) +
                         " channels; frames must be grey (1), colour (3) or colour with alpha (4)");
    if (image.depth() == CV_16U) image.convertTo(image, CV_8U, 1.0 / 257.0);
    else if (image.depth() != CV_8U) image.convertTo(image, CV_8U);
    if (image.channels() == 1) cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
    else if (image.channels() == 4) cv::cvtColor(image, image, cv::COLOR_BGRA2BGR);
}

class FileListSource : public FrameSource {
  public:
    FileListSource(std::string name, std::vector<std::string> files, bool cdnet,
                   std::vector<std::string> warnings = {})
        : files_(std::move(files)), cdnet_(cdnet) {
        name_ = std::move(name);
        warnings_ = std::move(warnings);
    }
    bool read(cv::Mat &bgr) override { return readAt(static_cast<int>(next_++), bgr); }
    bool readsByIndex() const override { return true; }
    bool readAt(int index, cv::Mat &bgr) override {
        if (index < 0 || static_cast<std::size_t>(index) >= files_.size()) return false;
        const std::string &file = files_[index];
        bgr = cv::imread(file, cv::IMREAD_UNCHANGED);
        if (bgr.empty()) throw InputError("cannot read image " + file);
        toBgr8(bgr, "image " + file);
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
        count_ = n > 0 && n < 2e9 ? static_cast<int>(n) : -1;
        fps_ = capture_.get(cv::CAP_PROP_FPS);
    }
    bool read(cv::Mat &bgr) override {
        if (!capture_.read(bgr) || bgr.empty()) {
            if (count_ > 0 && read_ < count_ && !ended_)
                warnings_.push_back(name_ + " ended after " + std::to_string(read_) + " frames; its header announces " +
                                    std::to_string(count_) + " (a truncated or damaged file?)");
            ended_ = true;
            return false;
        }
        toBgr8(bgr, "frame " + std::to_string(read_ + 1) + " of " + name_);
        ++read_;
        return true;
    }
    int frameCount() const override { return count_; }
    double fps() const override { return fps_ > 0 && fps_ < 1000 ? fps_ : 0; }

  private:
    cv::VideoCapture capture_;
    int count_;
    double fps_;
    int read_ = 0;
    bool ended_ = false;
};

bool isImageFile(const fs::path &p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static const char *known[] = {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".ppm", ".pgm", ".webp"};
    return std::any_of(std::begin(known), std::end(known), [&](const char *k) { return ext == k; });
}

// "img2.png" before "img10.png": runs of digits compare by value.
bool naturalLess(const std::string &a, const std::string &b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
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
    return a.size() - i < b.size() - j;
}

bool isVideoFile(const fs::path &p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static const char *known[] = {".avi", ".mp4", ".mkv", ".mov", ".mpg", ".mpeg", ".webm", ".m4v", ".wmv"};
    return std::any_of(std::begin(known), std::end(known), [&](const char *k) { return ext == k; });
}

// Images named alike with a number (f1.png ... f20.png) whose numbers skip
// some: one warning naming the first gap and the count of the others.
std::vector<std::string> gapsIn(const std::string &folder, const std::vector<std::string> &files) {
    struct Parts {
        std::string before, after;
        long number;
    };
    std::vector<Parts> parts;
    for (const std::string &f : files) {
        const std::string n = fs::path(f).filename().string();
        const std::size_t end = n.find_last_of("0123456789");
        if (end == std::string::npos) return {};
        std::size_t begin = end;
        while (begin > 0 && std::isdigit(static_cast<unsigned char>(n[begin - 1]))) --begin;
        if (end - begin > 9) return {};
        parts.push_back({n.substr(0, begin), n.substr(end + 1), std::stol(n.substr(begin, end - begin + 1))});
        if (parts.back().before != parts.front().before || parts.back().after != parts.front().after) return {};
    }
    long missing = 0;
    std::string first;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const long skipped = parts[i].number - parts[i - 1].number - 1;
        if (skipped <= 0) continue;
        if (first.empty())
            first = fs::path(files[i - 1]).filename().string() + " is followed by " +
                    fs::path(files[i]).filename().string();
        missing += skipped;
    }
    if (!missing) return {};
    return {folder + ": " + std::to_string(missing) + " numbered image" + (missing > 1 ? "s are" : " is") +
            " missing (" + first + "); the images there are run one after another"};
}

} // namespace

std::unique_ptr<FrameSource> openInput(const std::string &input) {
    if (!input.empty() && std::all_of(input.begin(), input.end(), [](unsigned char c) { return std::isdigit(c); })) {
        if (input.size() > 6) throw InputError("no camera " + input + ": camera numbers run from 0 to 999999");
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
    if (!fs::exists(input, ec)) throw InputError("input not found: " + input);
    if (fs::is_directory(input, ec)) {
        if (isCdnetVideo(input)) {
            CdnetVideo v = readCdnetVideo(input);
            return std::make_unique<FileListSource>(input, std::move(v.inputs), true);
        }
        std::vector<std::string> files, videos;
        for (const auto &entry : fs::directory_iterator(input, ec)) {
            if (!entry.is_regular_file(ec)) continue;
            if (isImageFile(entry.path())) files.push_back(entry.path().string());
            else if (isVideoFile(entry.path())) videos.push_back(entry.path().filename().string());
        }
        if (files.empty()) {
            std::sort(videos.begin(), videos.end());
            if (!videos.empty())
                throw InputError(input + " is a folder of " + std::to_string(videos.size()) + " video file" +
                                 (videos.size() > 1 ? "s" : "") + " (" + videos.front() + (videos.size() > 1 ? ", ..." : "") +
                                 "), not of images: run one with backdrop run " + (fs::path(input) / videos.front()).string() +
                                 " -o OUT, or all with backdrop run-dataset " + input + " -o OUT");
            const std::vector<std::string> cdnet = cdnetVideosIn(input);
            if (!cdnet.empty())
                throw InputError(input + " is a CDnet category (video folders " + cdnet.front() +
                                 (cdnet.size() > 1 ? ", ..." : "") + "): run one video with backdrop run " +
                                 (fs::path(input) / cdnet.front()).string() +
                                 " -o OUT, or the whole dataset with backdrop run on its root folder (" +
                                 fs::path(input).lexically_normal().parent_path().string() + ")");
            throw InputError("no images in folder " + input);
        }
        std::sort(files.begin(), files.end(), naturalLess);
        std::vector<std::string> gaps = gapsIn(input, files);
        return std::make_unique<FileListSource>(input, std::move(files), false, std::move(gaps));
    }
    cv::VideoCapture video(input);
    if (!video.isOpened()) throw InputError("cannot open video " + input + " (not a video OpenCV can read)");
    auto source = std::make_unique<CaptureSource>(input, std::move(video));
    return source;
}

} // namespace backdrop::runner
