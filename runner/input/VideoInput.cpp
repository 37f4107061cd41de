/*
 * Opens a camera, stream, video file or image folder and delivers its frames as 8-bit BGR.
 * openInput decides from the text and the file system which it is, and returns one of two sources:
 * a file list, which can be read by index, or an OpenCV capture, which is read in order. Both
 * compare the frame size with the memory limit before decoding and pass what they decode through
 * toBgr8. The limit must be in place before the first read, since a capture checks it only until a
 * frame has been delivered. Bad input is reported as InputError with a message for the user.
 */
#include "input/VideoInput.h"
#include "base/MemorySize.h"
#include "input/Cdnet.h"
#include "input/ImageHeader.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace fs = std::filesystem;

namespace backdrop::runner {

// Throws when the run would need more than the budget; a budget of 0 or less turns the check off.
// For 1920 x 1080 in 3 channels of 1 byte, with 100 training frames and 4 in flight, a pixel needs
// 3 * 100 + (3 + 6) * 4 = 336 bytes, 696,729,600 in all.
void FrameSource::checkMemory(const std::string &what, int rows, int cols, int channels, int sampleBytes) const {
    if (limit_.budget <= 0) return;
    // Computed in double, because the sizes a header claims could overflow an int product.
    const double pixels = double(rows) * double(cols);
    const double decoded = double(channels) * sampleBytes;
    // Per pixel: 3 bytes of each training frame; each frame in flight decoded, as BGR and as planes.
    const double needed = pixels * (3.0 * limit_.trainingFrames + (decoded + 6.0) * limit_.framesInFlight);
    if (needed <= limit_.budget) return;
    throw InputError(what + ": " + std::to_string(cols) + " x " + std::to_string(rows) + " pixels (" +
                     std::to_string(channels) + " channel" + (channels == 1 ? "" : "s") + " of " +
                     std::to_string(8 * sampleBytes) + " bits); the " + std::to_string(limit_.trainingFrames) +
                     " training frames and " + std::to_string(limit_.framesInFlight) +
                     " frames in flight of that size need " + memorySizeText(needed) + ", over the memory budget of " +
                     memorySizeText(limit_.budget) +
                     (limit_.chosen ? " (--max-memory)" : " (half of this machine's memory; --max-memory sets it)"));
}

namespace {

// Names the depths that toBgr8 refuses, for its message.
const char *depthName(int depth) {
    switch (depth) {
    case CV_8S: return "signed 8-bit";
    case CV_16S: return "signed 16-bit";
    case CV_32S: return "32-bit integer";
    default: return "unusual";
    }
}

// The range of a float image's samples: NaN found, or the lowest and highest.
template <class T> bool floatRange(const cv::Mat &image, double &low, double &high) {
    // Starting from the infinities lets the first sample set both ends.
    low = INFINITY;
    high = -INFINITY;
    for (int r = 0; r < image.rows; ++r) {
        const T *row = image.ptr<T>(r);
        // Counts samples, not pixels, and starts anew from each row's pointer because rows may be
        // padded.
        for (int i = 0; i < image.cols * image.channels(); ++i) {
            // Tested first, because comparisons with NaN are false and min and max could let it
            // slip through. After a false return, low and high cover just part of the image.
            if (std::isnan(row[i])) return false;
            low = std::min<double>(low, row[i]);
            high = std::max<double>(high, row[i]);
        }
    }
    return true;
}

std::string sampleText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// How far float samples may stray past 0..1 and still count as in it, as
// they do through a lossy float coding (OpenCV writes colour float TIFF as
// LogLuv, which turns 1 into up to 1.017 and 0 into down to -0.014).
constexpr double kFloatSlack = 0.05;

// Float samples in 0..1 become 0..255 (rounded, clamped); others are
// refused with the range found.
void floatTo8(cv::Mat &image, const std::string &name) {
    double low, high;
    const bool numbers = image.depth() == CV_32F ? floatRange<float>(image, low, high) : floatRange<double>(image, low, high);
    if (!numbers)
        throw InputError(name + " holds float samples that are not numbers (NaN); float frames must lie in 0 to 1");
    // Infinite samples are refused here too, as they lie outside any range.
    if (low < -kFloatSlack || high > 1 + kFloatSlack)
        throw InputError(name + " holds float samples from " + sampleText(low) + " to " + sampleText(high) +
                         "; float frames must lie in 0 to 1");
    // convertTo rounds and saturates, so a stray 1.017 (259.3) becomes 255 and -0.014 becomes 0.
    image.convertTo(image, CV_8U, 255.0);
}

} // namespace

// Converts in place and leaves 8-bit BGR as it is. Depth is settled before channels, because
// cvtColor does not take 64-bit float images.
void toBgr8(cv::Mat &image, const std::string &name) {
    if (image.channels() != 1 && image.channels() != 3 && image.channels() != 4)
        throw InputError(name + " has " + std::to_string(image.channels()) +
                         " channels; frames must be grey (1), colour (3) or colour with alpha (4)");
    switch (image.depth()) {
    case CV_8U: break;
    // An 8-bit value v widened to 16 bits is v * 257, so dividing by 257 gives it back exactly:
    // 32896 becomes 128.
    case CV_16U: image.convertTo(image, CV_8U, 1.0 / 257.0); break; // 65535 -> 255
    case CV_32F:
    case CV_64F: floatTo8(image, name); break;
    default:
        throw InputError(name + " has " + depthName(image.depth()) +
                         " samples; frames must have 8- or 16-bit unsigned samples, or float samples in 0 to 1");
    }
    // Grey is copied into all three channels; alpha is dropped, not blended.
    if (image.channels() == 1) cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
    else if (image.channels() == 4) cv::cvtColor(image, image, cv::COLOR_BGRA2BGR);
}

namespace {

// The images of a folder that are grey among colour ones, or colour among
// grey ones (whichever are fewer; a tie goes by the first image): run as
// they are converted, they show changes of colour that are not in the scene.
std::string oddKindsIn(const std::string &folder, const std::vector<std::string> &files,
                       const std::vector<signed char> &grey) {
    // Images not read yet (-1) count for neither side.
    std::size_t greys = 0, colours = 0;
    for (signed char g : grey) {
        if (g == 1) ++greys;
        else if (g == 0) ++colours;
    }
    // Past this point both kinds occur, so grey has at least one entry and front() is valid.
    if (!greys || !colours) return {};
    // With 2 grey and 5 colour images the grey ones are odd. With 3 of each, the grey ones are odd
    // if the first image is colour, otherwise the colour ones.
    const bool oddGrey = greys < colours || (greys == colours && grey.front() == 0);
    std::vector<std::string> odd;
    for (std::size_t i = 0; i < grey.size(); ++i)
        if (grey[i] == (oddGrey ? 1 : 0)) odd.push_back(fs::path(files[i]).filename().string());
    const std::string kind = oddGrey ? "grey" : "colour", others = oddGrey ? "colour" : "grey";
    std::string names;
    for (std::size_t i = 0; i < odd.size() && i < 3; ++i) names += (i ? ", " : "") + odd[i];
    if (odd.size() > 3) names += ", ...";
    const bool one = odd.size() == 1;
    return folder + ": " + std::to_string(odd.size()) + " " + kind + " image" + (one ? "" : "s") + " among " + others +
           " ones (" + names + ")" + (oddGrey ? ", run with the grey in all three channels" : "") +
           ": the model sees a change of colour on " + (one ? "that frame and its mask is" : "those frames and their masks are") +
           " not to be trusted";
}

// A fixed list of image files, one per frame. Apart from grey_, which has its mutex, readAt
// changes no member, whereas read also advances next_ without a lock.
class FileListSource : public FrameSource {
  public:
    FileListSource(std::string name, std::vector<std::string> files, bool cdnet,
                   std::vector<std::string> warnings = {})
        : files_(std::move(files)), grey_(files_.size(), -1), cdnet_(cdnet) {
        name_ = std::move(name);
        warnings_ = std::move(warnings);
    }
    // next_ moves on even when readAt throws, so a file that fails is not tried again by the next
    // call.
    bool read(cv::Mat &bgr) override { return readAt(static_cast<int>(next_++), bgr); }
    bool readsByIndex() const override { return true; }
    bool readAt(int index, cv::Mat &bgr) override {
        // An index outside the list means the end of the input, not an error.
        if (index < 0 || static_cast<std::size_t>(index) >= files_.size()) return false;
        const std::string &file = files_[index];
        // A header that claims a huge image is refused before the decoder allocates it.
        if (limit_.budget > 0)
            if (const std::optional<ImageHeader> h = readImageHeader(file))
                checkMemory("image " + file, h->rows, h->cols, h->channels, h->sampleBytes);
        // Read unchanged so that depth, alpha and greyness are still visible to the code below;
        // the default mode would turn each image into 8-bit BGR.
        bgr = cv::imread(file, cv::IMREAD_UNCHANGED);
        if (bgr.empty()) throw InputError("cannot read image " + file);
        {
            std::lock_guard<std::mutex> lock(greyMutex_);
            // Noted before toBgr8, after which each image has three channels.
            grey_[index] = bgr.channels() == 1;
        }
        toBgr8(bgr, "image " + file);
        return true;
    }
    int frameCount() const override { return static_cast<int>(files_.size()); }
    bool isCdnet() const override { return cdnet_; }
    std::vector<std::string> warnings() const override {
        std::vector<std::string> all = warnings_;
        // Covers just the images read so far, so the answer is complete only once the whole list
        // has been read. The lock keeps grey_ steady against a readAt on another thread.
        std::lock_guard<std::mutex> lock(greyMutex_);
        const std::string odd = oddKindsIn(name_, files_, grey_);
        if (!odd.empty()) all.push_back(odd);
        return all;
    }

  private:
    // Must be declared before grey_: members are initialised in this order, and grey_ takes its
    // length from files_.
    std::vector<std::string> files_;
    mutable std::mutex greyMutex_;
    std::vector<signed char> grey_; // per image read: 1 grey, 0 colour; -1 not read
    std::size_t next_ = 0;
    bool cdnet_;
};

// Frames from an OpenCV capture, which can be a camera, a stream or a video file.
class CaptureSource : public FrameSource {
  public:
    CaptureSource(std::string name, cv::VideoCapture capture) : capture_(std::move(capture)) {
        name_ = std::move(name);
        const double n = capture_.get(cv::CAP_PROP_FRAME_COUNT);
        // The count may be missing or nonsense for cameras and streams; -1 stands for unknown, and
        // the upper bound keeps the cast within int.
        count_ = n > 0 && n < 2e9 ? static_cast<int>(n) : -1;
        fps_ = capture_.get(cv::CAP_PROP_FPS);
    }
    bool read(cv::Mat &bgr) override {
        // Checked before the first frame is decoded, using the size the capture announces, as 3
        // channels of 1 byte. A size of 0 or an absurd one is taken as unknown and skipped.
        if (read_ == 0) {
            const double cols = capture_.get(cv::CAP_PROP_FRAME_WIDTH), rows = capture_.get(cv::CAP_PROP_FRAME_HEIGHT);
            if (cols > 0 && rows > 0 && cols < 1e9 && rows < 1e9) checkMemory(name_, int(rows), int(cols), 3, 1);
        }
        if (!capture_.read(bgr) || bgr.empty()) {
            // Only a known count can show that frames are missing. ended_ keeps the warning from
            // being added again when read is called after the end.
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
    // 0 stands for an unknown or implausible rate.
    double fps() const override { return fps_ > 0 && fps_ < 1000 ? fps_ : 0; }

  private:
    cv::VideoCapture capture_;
    int count_;
    double fps_;
    int read_ = 0;
    bool ended_ = false;
};

// Goes by the extension alone, lowered first so that .JPG matches too.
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
            // Leading zeros are dropped so that 007 equals 7. For a run of zeros find_first_not_of
            // gives npos, which min turns into the full length, leaving an empty text that sorts
            // before any other number.
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            // Without leading zeros the shorter number is the smaller, so 2 comes before 10, and
            // equal lengths compare as text. Nothing is parsed, so long runs of digits cannot
            // overflow.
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
    // One name has run out: the one with less left comes first, and names that differ just in
    // leading zeros compare as equal.
    return a.size() - i < b.size() - j;
}

// Helps to explain a folder without images. A video file given by its own path is tried whatever
// its extension.
bool isVideoFile(const fs::path &p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static const char *known[] = {".avi", ".mp4", ".mkv", ".mov", ".mpg", ".mpeg", ".webm", ".m4v", ".wmv"};
    return std::any_of(std::begin(known), std::end(known), [&](const char *k) { return ext == k; });
}

// Images named alike with a number (f1.png ... f20.png) whose numbers skip
// some: one warning naming the first gap and the count of the others.
std::vector<std::string> gapsIn(const std::string &folder, const std::vector<std::string> &files) {
    // A name split around its last run of digits: f12.png gives f, 12 and .png. The files must
    // come in natural order, since each number is compared with the one before.
    struct Parts {
        std::string before, after;
        long number;
    };
    std::vector<Parts> parts;
    for (const std::string &f : files) {
        const std::string n = fs::path(f).filename().string();
        const std::size_t end = n.find_last_of("0123456789");
        // One name without a number, or one with a different text around it below, means that the
        // folder is not a single numbered series, and nothing is reported.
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
        // f3.png followed by f7.png gives 7 - 3 - 1 = 3 missing. Equal numbers, as in f1.png and
        // f01.png, give -1 and are passed over.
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
    // Tested before the file system, so a file or folder named 0 has to be given as ./0.
    if (!input.empty() && std::all_of(input.begin(), input.end(), [](unsigned char c) { return std::isdigit(c); })) {
        // Six digits at most also keep stoi within int.
        if (input.size() > 6) throw InputError("no camera " + input + ": camera numbers run from 0 to 999999");
        cv::VideoCapture camera(std::stoi(input));
        if (!camera.isOpened()) throw InputError("cannot open camera " + input);
        return std::make_unique<CaptureSource>("camera " + input, std::move(camera));
    }
    // Must come before the existence test, which a stream address would fail.
    if (input.find("://") != std::string::npos) {
        cv::VideoCapture stream(input);
        if (!stream.isOpened()) throw InputError("cannot open stream " + input);
        return std::make_unique<CaptureSource>(input, std::move(stream));
    }
    std::error_code ec;
    if (!fs::exists(input, ec)) throw InputError("input not found: " + input);
    if (fs::is_directory(input, ec)) {
        // Tested before the images are listed: a CDnet folder may hold ROI.bmp at its top, which
        // would otherwise be taken for a frame.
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
        // Videos lying beside images are ignored; they matter just for the message when there is
        // no image at all.
        if (files.empty()) {
            std::sort(videos.begin(), videos.end());
            if (!videos.empty())
                throw InputError(input + " is a folder of " + std::to_string(videos.size()) + " video file" +
                                 (videos.size() > 1 ? "s" : "") + " (" + videos.front() + (videos.size() > 1 ? ", ..." : "") +
                                 "), not of images: run one with backdrop run " + (fs::path(input) / videos.front()).string() +
                                 " -o OUT, or all with backdrop run-dataset " + input + " -o OUT");
            // Looks one level down, to point the user from a category folder to the videos inside
            // it.
            const std::vector<std::string> cdnet = cdnetVideosIn(input);
            if (!cdnet.empty())
                throw InputError(input + " is a CDnet category (video folders " + cdnet.front() +
                                 (cdnet.size() > 1 ? ", ..." : "") + "): run one video with backdrop run " +
                                 (fs::path(input) / cdnet.front()).string() +
                                 " -o OUT, or the whole dataset with backdrop run on its root folder (" +
                                 fs::path(input).lexically_normal().parent_path().string() + ")");
            throw InputError("no images in folder " + input);
        }
        // Directory order is unspecified, and the sorted order is both the frame order and what
        // gapsIn relies on.
        std::sort(files.begin(), files.end(), naturalLess);
        // Has to run before files is moved into the source.
        std::vector<std::string> gaps = gapsIn(input, files);
        return std::make_unique<FileListSource>(input, std::move(files), false, std::move(gaps));
    }
    // Any other existing path is left to OpenCV, which decides by trying to open it.
    cv::VideoCapture video(input);
    if (!video.isOpened()) throw InputError("cannot open video " + input + " (not a video OpenCV can read)");
    auto source = std::make_unique<CaptureSource>(input, std::move(video));
    return source;
}

} // namespace backdrop::runner
