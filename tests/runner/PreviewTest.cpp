// The preview on frames made in the test, read back with OpenCV: frame count,
// size (padded to even for H.264, scaled down when wide), order, the MJPEG
// fallback, and a run cut short that still closes its files.
#include "base/AtomicFile.h"
#include "input/Cdnet.h"
#include "run/RunVideo.h"
#include "ScratchDir.h"
#include "output/OutputFolder.h"
#include "output/Preview.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <sys/resource.h>

using namespace backdrop::runner;
namespace fs = std::filesystem;

namespace {

// Frame t (from 1) of rows x cols: grey level 20 t everywhere, background map
// 255 (white) on the left half and 0 on the right, mask 255 on the top half.
struct Frames {
    int rows, cols;
    cv::Mat map, mask;
    Frames(int rows, int cols) : rows(rows), cols(cols), map(rows, cols, CV_8U), mask(rows, cols, CV_8U) {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                map.at<uint8_t>(r, c) = c < cols / 2 ? 255 : 0;
                mask.at<uint8_t>(r, c) = r < rows / 2 ? 255 : 0;
            }
    }
    PreviewFrame frame(int t) const {
        PreviewFrame f;
        f.number = t;
        f.bgr = cv::Mat(rows, cols, CV_8UC3, cv::Scalar::all(20 * t));
        f.map = map;
        f.mask = mask;
        return f;
    }
};

struct VideoRead {
    int frames = 0;
    cv::Size size;
    std::vector<double> firstPanelGrey; // per frame, at the bottom right of the frame panel
};

VideoRead readBack(const std::string &file, int cols) {
    cv::VideoCapture in(file);
    VideoRead v;
    if (!in.isOpened()) return v;
    cv::Mat f;
    while (in.read(f)) {
        v.size = f.size();
        ++v.frames;
        // Away from the frame number, drawn at the top left.
        const int x = std::max(0, cols - 3), y = f.rows - 3;
        v.firstPanelGrey.push_back(f.at<cv::Vec3b>(y, x)[1]);
    }
    return v;
}

bool h264Opens(const fs::path &dir) {
    cv::VideoWriter w((dir / "probe.mp4").string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('a', 'v', 'c', '1'), 10,
                      cv::Size(32, 16));
    const bool opened = w.isOpened();
    w.release();
    fs::remove(dir / "probe.mp4");
    return opened;
}

std::vector<std::string> filesIn(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const PreviewEncoder kMjpeg{"preview.avi", cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), false};
// An H.264 encoder that never opens: OpenCV's own AVI writer knows MJPEG only.
const PreviewEncoder kNoH264{"preview.mp4", cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('a', 'v', 'c', '1'), true};

TEST(Preview, VideoHasEveryFrameInOrderAtTheExpectedSize) {
    const fs::path dir = backdrop::test::scratchDir("preview_sizes");
    const bool h264 = h264Opens(dir);
    struct Case {
        const char *what;
        std::vector<PreviewEncoder> encoders;
        int rows, cols;
        int maxWidth;
        std::string file;
        cv::Size size; // of the video's frames
    } cases[] = {
        {"default, even", {}, 16, 24, 1280, h264 ? "preview.mp4" : "preview.avi", {72, 16}},
        // H.264 is 4:2:0: 75 x 17 is padded to 76 x 18; MJPEG keeps it.
        {"default, odd", {}, 17, 25, 1280, h264 ? "preview.mp4" : "preview.avi", h264 ? cv::Size(76, 18) : cv::Size(75, 17)},
        {"MJPEG, odd", {kMjpeg}, 17, 25, 1280, "preview.avi", {75, 17}},
        // 3 x 100 wide rows halved to fit 150: panels of 50 x 20.
        {"halved", {kMjpeg}, 40, 100, 150, "preview.avi", {150, 20}},
        // Panels of 50 x 23, padded to 24 rows for H.264.
        {"halved, odd", {}, 46, 100, 150, h264 ? "preview.mp4" : "preview.avi", h264 ? cv::Size(150, 24) : cv::Size(150, 23)},
        // 3 x 100 shrunk by 3 to fit 110: panels of 33 x 13, the last row and column dropped.
        {"a third", {kMjpeg}, 40, 100, 110, "preview.avi", {99, 13}},
        {"no H.264", {kNoH264, kMjpeg}, 16, 24, 1280, "preview.avi", {72, 16}},
    };
    for (const Case &c : cases) {
        const fs::path out = backdrop::test::scratchDir("preview_case");
        PreviewSettings s;
        s.encoders = c.encoders;
        s.maxWidth = c.maxWidth;
        s.fps = 10;
        Frames frames(c.rows, c.cols);
        PreviewFiles files;
        {
            Preview preview(out.string(), c.rows, c.cols, s);
            EXPECT_EQ(preview.videoFile(), c.file) << c.what;
            for (int t = 1; t <= 12; ++t) preview.add(frames.frame(t));
            files = preview.finish();
        }
        EXPECT_EQ(files.video, (out / c.file).string()) << c.what;
        EXPECT_EQ(files.videoFrames, 12) << c.what;
        EXPECT_EQ(files.contact, (out / "contact.png").string()) << c.what;
        const VideoRead v = readBack(files.video, c.size.width / 3);
        EXPECT_EQ(v.frames, 12) << c.what;
        EXPECT_EQ(v.size, c.size) << c.what;
        // Grey 20, 40, ... 240: in order, within what lossy coding changes.
        for (int t = 0; t < v.frames; ++t)
            EXPECT_NEAR(v.firstPanelGrey[t], 20.0 * (t + 1), 12) << c.what << " frame " << t + 1;
        // Only files the output folder's clean-up knows of, no temporary ones.
        const std::vector<std::string> known = previewFileNames();
        for (const std::string &name : filesIn(out))
            EXPECT_NE(std::find(known.begin(), known.end(), name), known.end()) << c.what << ": " << name;
        EXPECT_EQ(previewVideoIn(out.string()), files.video) << c.what;
    }
}

TEST(Preview, PanelsShowFrameMapAndMask) {
    // Whole, and halved to fit 36 columns.
    for (int shrink : {1, 2}) {
        const fs::path out = backdrop::test::scratchDir("preview_panels");
        PreviewSettings s;
        s.video = false;
        s.maxWidth = shrink == 1 ? 1280 : 36;
        Frames frames(16, 24);
        Preview preview(out.string(), 16, 24, s);
        preview.add(frames.frame(5));
        const PreviewFiles files = preview.finish();
        EXPECT_TRUE(files.video.empty());
        const cv::Mat sheet = cv::imread(files.contact);
        ASSERT_EQ(sheet.size(), cv::Size(72 / shrink, 16 / shrink));
        struct Probe {
            int x, y, grey; // at full size
        } probes[] = {
            {20, 12, 100},     // the frame, grey 20 x 5 (away from the frame number)
            {24 + 3, 12, 255}, // the map's left half is background: white
            {24 + 20, 12, 0},
            {48 + 12, 2, 255}, // the mask's top half is foreground: white
            {48 + 12, 13, 0},
        };
        for (const Probe &p : probes) {
            if (shrink > 1 && p.x < 24) continue; // the frame number covers most of a small frame panel
            EXPECT_EQ(sheet.at<cv::Vec3b>(p.y / shrink, p.x / shrink)[0], p.grey) << shrink << ": " << p.x << "," << p.y;
        }
    }
}

TEST(Preview, AFrameGivenAsThePluginsPlanesIsDrawnInItsColours) {
    // Blue 10, green 100, red 200: as BGR, and as the plug-ins' RGB planes.
    const Frames frames(16, 24);
    const std::vector<uint8_t> planes = [] {
        std::vector<uint8_t> p(3 * 16 * 24);
        std::fill(p.begin(), p.begin() + 16 * 24, 200);
        std::fill(p.begin() + 16 * 24, p.begin() + 2 * 16 * 24, 100);
        std::fill(p.begin() + 2 * 16 * 24, p.end(), 10);
        return p;
    }();
    cv::Mat sheets[2];
    for (int asPlanes : {0, 1}) {
        const fs::path out = backdrop::test::scratchDir("preview_planes");
        PreviewSettings s;
        s.video = false;
        Preview preview(out.string(), 16, 24, s);
        PreviewFrame f = frames.frame(1);
        if (asPlanes) {
            f.bgr = cv::Mat();
            f.planes = planes.data();
        } else {
            f.bgr = cv::Scalar(10, 100, 200);
        }
        preview.add(std::move(f));
        sheets[asPlanes] = cv::imread(preview.finish().contact);
        ASSERT_FALSE(sheets[asPlanes].empty()) << asPlanes;
        EXPECT_EQ(sheets[asPlanes].at<cv::Vec3b>(12, 20), cv::Vec3b(10, 100, 200)) << asPlanes;
    }
    EXPECT_EQ(cv::norm(sheets[0], sheets[1], cv::NORM_INF), 0);
}

// Ground truth of frames 5 to 12 of a 16 x 24 video: frame t moves on its
// first t columns, the rest is still; the region of interest leaves out the
// last two rows.
CdnetVideo truthOfFrames5To12(const fs::path &dir) {
    CdnetVideo video;
    video.dir = dir.string();
    video.firstScored = 5;
    video.lastScored = 12;
    video.hasGroundTruth = true;
    video.truthPresent.assign(8, true);
    video.roi = cv::Mat(16, 24, CV_8U, cv::Scalar(255));
    video.roi.rowRange(14, 16).setTo(0);
    fs::create_directories(dir / "groundtruth");
    for (int t = 5; t <= 12; ++t) {
        cv::Mat labels(16, 24, CV_8U, cv::Scalar(0));
        labels.colRange(0, t).setTo(255);
        cv::imwrite(video.groundTruthFile(t), labels);
    }
    return video;
}

TEST(Preview, WithGroundTruthTheSheetShowsItAndTheErrorsOfEachRowsFrame) {
    const fs::path dir = backdrop::test::scratchDir("preview_truth");
    const CdnetVideo truth = truthOfFrames5To12(dir / "video");
    CdnetVideo none = truth;
    none.hasGroundTruth = false;
    // Video or not, the last frame (12) reaches the sheet apart from the
    // evenly spaced ones (1, 5, 9 of 12 on four rows).
    struct Case {
        const char *what;
        const CdnetVideo *truth;
        bool video;
    } cases[] = {{"with the video", &truth, true}, {"sheet alone", &truth, false}, {"no ground truth", &none, true}};
    for (const Case &c : cases) {
        const fs::path out = backdrop::test::scratchDir("preview_truth_out");
        PreviewSettings s;
        s.encoders = {kMjpeg};
        s.video = c.video;
        s.truth = c.truth;
        Frames frames(16, 24);
        Preview preview(out.string(), 16, 24, s);
        for (int t = 1; t <= 12; ++t) preview.add(frames.frame(t));
        const cv::Mat sheet = cv::imread(preview.finish().contact);
        if (c.truth == &none) {
            EXPECT_EQ(sheet.size(), cv::Size(72, 64)) << c.what;
            continue;
        }
        // frame | map | mask | ground truth | errors, 24 columns each.
        ASSERT_EQ(sheet.size(), cv::Size(120, 64)) << c.what;
        const cv::Vec3b white(255, 255, 255), black(0, 0, 0), red(40, 40, 230), blue(230, 90, 30);
        const int rowFrames[4] = {1, 5, 9, 12};
        for (int row = 0; row < 4; ++row) {
            const int t = rowFrames[row], y0 = 16 * row;
            auto at = [&](int x, int y) { return sheet.at<cv::Vec3b>(y0 + y, x); };
            EXPECT_EQ(at(20, 12), cv::Vec3b::all(20 * t)) << c.what << " frame " << t;
            if (t < 5) { // not scored: both panels grey
                EXPECT_EQ(at(72 + 20, 15), cv::Vec3b::all(64)) << c.what; // below the words "not scored"
                EXPECT_EQ(at(96 + 20, 15), cv::Vec3b::all(64)) << c.what;
                continue;
            }
            const cv::Vec3b dimmed = cv::Vec3b::all(20 * t * 2 / 5);
            // The mask is on in the top half; the ground truth moves left of column t.
            struct Probe {
                int x, y;
                cv::Vec3b truth, errors;
            } probes[] = {
                {3, 2, white, white},                           // a hit
                {14, 2, black, red},                            // false positive
                {3, 10, white, blue},                           // false negative
                {10, 10, t > 10 ? white : black, t > 10 ? blue : dimmed},
                {20, 10, black, dimmed},                        // still, and not marked
                {3, 15, white, dimmed},                         // outside the region of interest
            };
            for (const Probe &p : probes) {
                EXPECT_EQ(at(72 + p.x, p.y), p.truth) << c.what << " frame " << t << " at " << p.x << "," << p.y;
                EXPECT_EQ(at(96 + p.x, p.y), p.errors) << c.what << " frame " << t << " at " << p.x << "," << p.y;
            }
        }
    }
}

TEST(Preview, NoEncoderThatOpensIsAnErrorNamingTheFile) {
    const fs::path out = backdrop::test::scratchDir("preview_none");
    PreviewSettings s;
    s.encoders = {kNoH264};
    try {
        Preview preview(out.string(), 16, 24, s);
        FAIL() << "opened";
    } catch (const WriteError &e) {
        EXPECT_NE(std::string(e.what()).find("cannot write " + (out / "preview.mp4").string()), std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(filesIn(out).empty());
}

TEST(Preview, ARunCutShortStillClosesItsFiles) {
    const fs::path out = backdrop::test::scratchDir("preview_cut");
    Frames frames(16, 24);
    try {
        Preview preview(out.string(), 16, 24, PreviewSettings{});
        for (int t = 1; t <= 7; ++t) preview.add(frames.frame(t));
        throw std::runtime_error("frame 8 cannot be read");
    } catch (const std::runtime_error &) {
    }
    const std::string video = previewVideoIn(out.string());
    ASSERT_FALSE(video.empty()) << "no preview video";
    const VideoRead v = readBack(video, 24);
    EXPECT_EQ(v.frames, 7);
    EXPECT_NEAR(v.firstPanelGrey.back(), 140, 12);
    EXPECT_FALSE(cv::imread((out / "contact.png").string()).empty());
    for (const std::string &name : filesIn(out)) EXPECT_NE(name[0], '.') << "temporary file left: " << name;
}

TEST(Preview, FrameOfAnotherSizeIsRefused) {
    const fs::path out = backdrop::test::scratchDir("preview_size");
    Frames small(16, 24), other(16, 26);
    Preview preview(out.string(), 16, 24, PreviewSettings{});
    preview.add(small.frame(1));
    EXPECT_THROW(preview.add(other.frame(2)), std::invalid_argument);
    EXPECT_EQ(preview.finish().videoFrames, 1);
}

TEST(Preview, ItsFilesMarkAFolderAsHoldingResults) {
    for (const std::string &name : previewFileNames()) {
        const fs::path out = backdrop::test::scratchDir("preview_earlier");
        std::ofstream(out / name) << "earlier";
        EXPECT_THROW((void)prepareOutputFolder(out.string(), false), RunError) << name;
        EXPECT_NO_THROW((void)prepareOutputFolder(out.string(), true)) << name;
    }
}

} // namespace

namespace {

// Files may grow to `bytes` in this process while it lives: a write past
// that fails as on a full disk.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &before_);
        rlimit limit = before_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &before_); }

  private:
    rlimit before_{};
};

TEST(Preview, AVideoCutShortByAFullDiskIsRemovedAndNamedAsLost) {
    const fs::path dir = backdrop::test::scratchDir("preview_full");
    std::vector<std::vector<PreviewEncoder>> encoders = {{kMjpeg}};
    if (h264Opens(dir)) encoders.push_back({});
    for (const std::vector<PreviewEncoder> &e : encoders) {
        const fs::path out = backdrop::test::scratchDir("preview_full_case");
        PreviewSettings s;
        s.encoders = e;
        s.contactSheet = false;
        // Noise codes to a few kilobytes a frame: 30 frames pass 16 KB.
        Frames frames(48, 64);
        cv::RNG rng(7);
        std::string message;
        {
            const FileSizeLimit limit(16 * 1024);
            Preview preview(out.string(), 48, 64, s);
            for (int t = 1; t <= 30; ++t) {
                PreviewFrame f = frames.frame(t);
                rng.fill(f.bgr, cv::RNG::UNIFORM, 0, 256);
                preview.add(std::move(f));
            }
            try {
                preview.finish();
            } catch (const WriteError &error) {
                message = error.what();
            }
        }
        const std::string file = (out / (e.empty() ? defaultPreviewEncoders().front() : e.front()).file).string();
        EXPECT_EQ(message.rfind("cannot write " + file + ": ", 0), 0u) << message;
        const std::string tail = " (is the disk full?); the preview video of the 30 frames is lost (its temporary removed)";
        EXPECT_TRUE(message.size() > tail.size() && message.compare(message.size() - tail.size(), tail.size(), tail) == 0)
            << message;
        EXPECT_EQ(filesIn(out), std::vector<std::string>{}) << file;
    }
}

} // namespace
