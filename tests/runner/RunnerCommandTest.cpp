// `backdrop` end to end: scenes of every category scored above a floor,
// the plug-in calls behind the masks and maps, errors that leave earlier
// output intact, datasets in parallel, the sample videos.
#include "BackgroundModel.h"
#include "CommandSupport.h"
#include "RecordBuilder.h"
#include "TestSupport.h"
#include "ScratchDir.h"
#include "io/Preview.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>

using namespace backdrop;
using backdrop::test::readText;
using backdrop::test::runCommand;
namespace fs = std::filesystem;

namespace {

const std::string kBinary = BACKDROP_RUNNER_BIN;

fs::path scratch(const std::string &name) { return backdrop::test::scratchDir("cmd_" + name); }

std::string numbered(const std::string &prefix, int t, const std::string &ext) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%06d%s", prefix.c_str(), t, ext.c_str());
    return name;
}

test::CommandResult backdrop(std::vector<std::string> args) {
    args.insert(args.begin(), kBinary);
    return runCommand(args);
}

void synth(const fs::path &dir, const std::string &category, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"synth", dir.string(), "--category", category};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = backdrop(args);
    ASSERT_EQ(r.status, 0) << r.err;
}

struct Counts {
    long tp = 0, fp = 0, fn = 0, tn = 0;
};

// Scores masks against the scene's ground truth, counting on its own.
Counts score(const fs::path &scene, const fs::path &masks) {
    std::ifstream roiText(scene / "temporalROI.txt");
    int first = 0, last = 0;
    roiText >> first >> last;
    const cv::Mat roi = cv::imread((scene / "ROI.bmp").string(), cv::IMREAD_GRAYSCALE);
    Counts k;
    for (int t = first; t <= last; ++t) {
        const cv::Mat gt = cv::imread((scene / "groundtruth" / numbered("gt", t, ".png")).string(), cv::IMREAD_GRAYSCALE);
        const cv::Mat m = cv::imread((masks / numbered("bin", t, ".png")).string(), cv::IMREAD_GRAYSCALE);
        for (int r = 0; r < gt.rows; ++r)
            for (int c = 0; c < gt.cols; ++c) {
                const int g = gt.at<uint8_t>(r, c);
                if (!roi.at<uint8_t>(r, c) || g == 85 || g == 170) continue;
                const bool fg = m.at<uint8_t>(r, c) != 0;
                if (g == 255) (fg ? k.tp : k.fn)++;
                else (fg ? k.fp : k.tn)++;
            }
    }
    return k;
}

class EveryCategory : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryCategory, MasksNamedAndSizedAndScoresAboveTheFloor) {
    const fs::path dir = scratch("cat_" + GetParam());
    synth(dir / "scene", GetParam());
    const auto r = backdrop({"run", (dir / "scene").string(), "-o", (dir / "out").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, ""); // no progress when stderr is not a terminal, and nothing else
    EXPECT_NE(r.out.find("F-measure"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("contact sheet: " + (dir / "out" / "contact.png").string()), std::string::npos) << r.out;

    int masks = 0;
    for (const auto &e : fs::directory_iterator(dir / "out"))
        masks += e.path().filename().string().rfind("bin", 0) == 0;
    EXPECT_EQ(masks, 240);
    for (int t : {1, 100, 240}) {
        const cv::Mat m = cv::imread((dir / "out" / numbered("bin", t, ".png")).string(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(m.type(), CV_8UC1) << t;
        EXPECT_EQ(m.size(), cv::Size(160, 120)) << t;
        EXPECT_EQ(cv::countNonZero((m != 0) & (m != 255)), 0) << "frame " << t << " is not 0/255";
    }
    const cv::Mat sheet = cv::imread((dir / "out" / "contact.png").string());
    EXPECT_EQ(sheet.size(), cv::Size(3 * 160, 4 * 120));

    const Counts k = score(dir / "scene", dir / "out");
    const double recall = double(k.tp) / (k.tp + k.fn), precision = double(k.tp) / (k.tp + k.fp);
    const double f = 2 * precision * recall / (precision + recall);
    // Masks all foreground score F of about 0.1 here, all background 0; a
    // model that stops learning (Epsilon 0) scores 0.12 on the light change.
    EXPECT_GT(f, 0.7) << "recall " << recall << " precision " << precision;
    EXPECT_GT(recall, 0.6);
    EXPECT_GT(precision, 0.6);
    // The runner's own counts agree with these.
    const std::string json = readText(dir / "out" / "metrics.json");
    EXPECT_NE(json.find("\"tp\": " + std::to_string(k.tp) + ", \"fp\": " + std::to_string(k.fp) + ", \"fn\": " +
                        std::to_string(k.fn) + ", \"tn\": " + std::to_string(k.tn)),
              std::string::npos)
        << json;
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Synthetic, EveryCategory,
                         ::testing::Values("baseline", "shadow", "dynamicBackground", "cameraJitter", "lightChange",
                                           "intermittentObjectMotion", "slowObject"));

TEST(RunnerCommand, MasksAndMapsAreThoseOfDirectPluginCalls) {
    const fs::path dir = scratch("direct");
    synth(dir / "scene", "shadow", {"--frames", "40", "--first-scored", "21"});
    const auto r = backdrop({"run", (dir / "scene").string(), "-o", (dir / "out").string(), "--train", "15",
                             "--epsilon", "0.02", "--noise", "9,16,25", "--z", "8", "--no-smooth", "--no-cleanup",
                             "--no-shadows", "--maps"});
    ASSERT_EQ(r.status, 0) << r.err;

    const int rows = 120, cols = 160, T = 15;
    const std::size_t N = rows * cols;
    // Frames as Octave's imread gives them: rows x cols x 3, column-major, RGB.
    auto planes = [&](int t, uint8_t *dst) {
        const cv::Mat bgr = cv::imread((dir / "scene" / "input" / numbered("in", t, ".jpg")).string());
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                for (int k = 0; k < 3; ++k) dst[r + rows * c + N * k] = bgr.at<cv::Vec3b>(r, c)[2 - k];
    };
    runner::ModelSettings s;
    s.epsilon = 0.02;
    s.noise[0] = 9; s.noise[1] = 16; s.noise[2] = 25;
    s.z = 8;
    host::Plugin mirosk(test::pluginPath("Mirosk")), veltrano(test::pluginPath("Veltrano"));
    host::Array clip = host::createNumeric({rows, cols, 3, T}, mxUINT8_CLASS);
    for (int t = 1; t <= T; ++t) planes(t, static_cast<uint8_t *>(mxGetData(clip.get())) + (t - 1) * 3 * N);
    host::Array record = std::move(mirosk.call(1, {runner::newModelRecord(rows, cols, s).get(), clip.get()})[0]);
    host::Array frame = host::createNumeric({rows, cols, 3}, mxUINT8_CLASS);
    long foreground = 0;
    for (int t = 1; t <= 40; ++t) {
        planes(t, static_cast<uint8_t *>(mxGetData(frame.get())));
        std::vector<host::Array> out = veltrano.call(3, {record.get(), frame.get()});
        record = std::move(out[0]);
        const double *map = mxGetPr(out[1].get());
        const cv::Mat mask = cv::imread((dir / "out" / numbered("bin", t, ".png")).string(), cv::IMREAD_GRAYSCALE);
        const cv::Mat grey = cv::imread((dir / "out" / numbered("bg", t, ".png")).string(), cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(mask.empty() || grey.empty()) << t;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const double v = map[r + rows * c];
                ASSERT_EQ(mask.at<uint8_t>(r, c), v < 0.5 ? 255 : 0) << "frame " << t << " at " << r << "," << c;
                ASSERT_EQ(grey.at<uint8_t>(r, c), static_cast<int>(std::floor(std::clamp(v, 0.0, 1.0) * 255 + 0.5)))
                    << "frame " << t << " at " << r << "," << c;
                foreground += v < 0.5;
            }
    }
    EXPECT_GT(foreground, 1000);
    fs::remove_all(dir);
}

// A folder of `count` PNG frames of `size`, the last `bigger` ones larger.
void imageFolder(const fs::path &dir, int count, int bigger = 0) {
    fs::create_directories(dir);
    for (int t = 1; t <= count; ++t) {
        const cv::Size size = t > count - bigger ? cv::Size(40, 30) : cv::Size(32, 24);
        cv::Mat f(size, CV_8UC3, cv::Scalar(40 + t, 90, 160));
        cv::imwrite((dir / ("f" + std::to_string(t) + ".png")).string(), f);
    }
}

bool validPng(const fs::path &file) { return !cv::imread(file.string(), cv::IMREAD_UNCHANGED).empty(); }

TEST(RunnerCommand, ErrorsSayWhatIsWrongExitNonzeroAndKeepEarlierOutput) {
    const fs::path dir = scratch("errors");
    imageFolder(dir / "five", 5);
    imageFolder(dir / "growing", 6, 2);
    std::ofstream(dir / "junk.avi") << "not a video at all";
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::string message;
        int masksKept; // mask%06d.png files left valid
    } cases[] = {
        {"missing input", {"run", (dir / "nowhere.avi").string()}, "input not found: " + (dir / "nowhere.avi").string(), 0},
        {"unreadable input", {"run", (dir / "junk.avi").string()}, "cannot open video " + (dir / "junk.avi").string(), 0},
        {"too few frames", {"run", (dir / "five").string(), "--train", "6"},
         (dir / "five").string() + " has 5 frames, too few to train on 6 (lower --train)", 0},
        {"camera that is not there", {"run", "97"}, "cannot open camera 97", 0},
        {"frame size changes", {"run", (dir / "growing").string(), "--train", "2"},
         "frame 5 of " + (dir / "growing").string() + " is 40 x 30, earlier frames are 32 x 24", 4},
    };
    for (const Case &c : cases) {
        const fs::path out = dir / ("out_" + std::to_string(&c - cases));
        fs::create_directories(out);
        std::ofstream(out / "notes.txt") << "earlier work";
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", out.string()});
        const auto r = backdrop(args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find("backdrop: error: " + c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(readText(out / "notes.txt"), "earlier work") << c.what;
        for (int t = 1; t <= c.masksKept; ++t) EXPECT_TRUE(validPng(out / numbered("mask", t, ".png"))) << c.what << t;
        EXPECT_FALSE(fs::exists(out / numbered("mask", c.masksKept + 1, ".png"))) << c.what;
        for (const auto &e : fs::directory_iterator(out))
            EXPECT_NE(e.path().filename().string()[0], '.') << c.what << ": temporary file left: " << e.path();
    }
    fs::remove_all(dir);
}

TEST(RunnerCommand, OutputFolderWithResultsIsRefusedUnlessForced) {
    const fs::path dir = scratch("refuse");
    imageFolder(dir / "five", 5);
    const std::vector<std::string> run = {"run", (dir / "five").string(), "-o", (dir / "out").string(), "--train", "3"};
    ASSERT_EQ(backdrop(run).status, 0);
    const std::string before = readText(dir / "out" / "mask000002.png");
    // Make the earlier result recognisable.
    std::ofstream(dir / "out" / "mask000002.png", std::ios::binary) << before << "earlier";
    const auto again = backdrop(run);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("backdrop: error: output folder " + (dir / "out").string() + " already holds results ("),
              std::string::npos) << again.err;
    EXPECT_NE(again.err.find("use --force to overwrite them"), std::string::npos) << again.err;
    EXPECT_EQ(readText(dir / "out" / "mask000002.png"), before + "earlier");

    std::vector<std::string> forced = run;
    forced.push_back("--force");
    ASSERT_EQ(backdrop(forced).status, 0);
    EXPECT_EQ(readText(dir / "out" / "mask000002.png"), before);
    fs::remove_all(dir);
}

TEST(RunnerCommand, FullDiskStopsWithTheFileNamedAndKeepsWhatWasWritten) {
    const fs::path dir = scratch("full");
    imageFolder(dir / "five", 5);
    fs::create_directories(dir / "out");
    // The third mask's temporary file leads to a device that is always full.
    fs::create_symlink("/dev/full", dir / "out" / ".mask000003.png.tmp");
    const auto r = backdrop({"run", (dir / "five").string(), "-o", (dir / "out").string(), "--train", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("backdrop: error: cannot write " + (dir / "out" / "mask000003.png").string() +
                         ": No space left on device"), std::string::npos) << r.err;
    EXPECT_TRUE(validPng(dir / "out" / "mask000001.png"));
    EXPECT_TRUE(validPng(dir / "out" / "mask000002.png"));
    EXPECT_FALSE(fs::exists(dir / "out" / "mask000003.png"));
    // The preview of the frames done is closed, not left half-written.
    cv::VideoCapture preview(runner::previewVideoIn((dir / "out").string()));
    ASSERT_TRUE(preview.isOpened());
    EXPECT_GE(static_cast<int>(preview.get(cv::CAP_PROP_FRAME_COUNT)), 2);
    for (const auto &e : fs::directory_iterator(dir / "out"))
        EXPECT_TRUE(e.path().filename() == ".mask000003.png.tmp" || e.path().filename().string()[0] != '.')
            << "temporary file left: " << e.path();
    fs::remove_all(dir);
}

TEST(RunnerCommand, ReadOnlyOutputFolderIsReportedAndKeepsEarlierResults) {
    const fs::path dir = scratch("readonly");
    imageFolder(dir / "five", 5);
    const std::vector<std::string> run = {"run", (dir / "five").string(), "-o", (dir / "out").string(),
                                          "--train", "2", "--force"};
    ASSERT_EQ(backdrop(run).status, 0);
    const std::string before = readText(dir / "out" / "mask000001.png");
    fs::permissions(dir / "out", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    std::string prefix;
    if (::geteuid() == 0) {
        // Root writes anywhere: run as nobody, who may read the files but not write the folder.
        if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "running as root without setpriv";
        fs::permissions(dir, fs::perms::all);
        fs::permissions(dir / "five", fs::perms::all);
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
        if (runCommand({kBinary, "--help"}, prefix).status != 0) GTEST_SKIP() << "nobody cannot run the binary here";
    }
    std::vector<std::string> words = run;
    words.insert(words.begin(), kBinary);
    const auto r = runCommand(words, prefix);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("backdrop: error: cannot write " + (dir / "out").string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(readText(dir / "out" / "mask000001.png"), before);
    fs::permissions(dir / "out", fs::perms::all);
    fs::remove_all(dir);
}

TEST(RunnerCommand, DatasetInParallelEqualsOneByOne) {
    const fs::path dir = scratch("dataset");
    ASSERT_EQ(backdrop({"synth", (dir / "data").string(), "--frames", "50", "--first-scored", "26"}).status, 0);
    const auto one = backdrop({"run", (dir / "data").string(), "-o", (dir / "one").string(), "--train", "25"});
    const auto par = backdrop({"run", (dir / "data").string(), "-o", (dir / "par").string(), "--train", "25", "-j", "3"});
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(par.status, 0) << par.err;
    for (const char *row : {"\nbaseline ", "\nslowObject ", "\noverall "})
        EXPECT_NE(par.out.find(row), std::string::npos) << row << par.out;
    const std::string summary = readText(dir / "one" / "metrics.json");
    EXPECT_NE(summary.find("\"overall\": {\"Recall\": "), std::string::npos) << summary;
    EXPECT_EQ(readText(dir / "par" / "metrics.json"), summary);
    for (const char *category : {"baseline", "cameraJitter", "shadow"})
        for (int t : {1, 26, 50}) {
            const fs::path m = fs::path(category) / "street" / numbered("bin", t, ".png");
            EXPECT_EQ(readText(dir / "par" / m), readText(dir / "one" / m)) << m;
            EXPECT_TRUE(validPng(dir / "one" / m)) << m;
        }
    fs::remove_all(dir);
}

TEST(RunnerCommand, ProgressShowsOnATerminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) to make a terminal";
    const fs::path dir = scratch("progress");
    synth(dir / "scene", "baseline", {"--frames", "60", "--first-scored", "31"});
    // script(1) runs the command on a pseudo-terminal and copies what it shows.
    const std::string line = kBinary + " run " + test::quoted((dir / "scene").string()) + " -o " +
                             test::quoted((dir / "out").string()) + " --train 30";
    const auto r = runCommand({"-qec", line, "/dev/null"}, "script");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("frame 60/60"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" fps"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" left"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("backdrop: " + (dir / "scene").string() + ": 60 frames"), std::string::npos) << r.out;
    fs::remove_all(dir);
}

TEST(RunnerCommand, InterruptFinishesTheOutputsOfTheFramesDone) {
    const fs::path dir = scratch("interrupt");
    synth(dir / "scene", "baseline", {"--frames", "900", "--first-scored", "451"});
    // Ctrl-C once the first mask is there, while frames are being written.
    const std::string script = "\"$0\" run \"$1\" -o \"$2\" & pid=$!; "
                               "while [ ! -e \"$2/bin000001.png\" ]; do sleep 0.02; done; kill -INT $pid; wait $pid";
    const auto r = runCommand({"sh", "-c", script, kBinary, (dir / "scene").string(), (dir / "out").string()});
    EXPECT_EQ(r.status, 130) << r.err;
    int done = 0;
    while (fs::exists(dir / "out" / numbered("bin", done + 1, ".png"))) ++done;
    ASSERT_GT(done, 0);
    ASSERT_LT(done, 900) << "finished before the interrupt; make the scene longer";
    EXPECT_NE(r.err.find("backdrop: interrupted after frame " + std::to_string(done) +
                         "; the outputs so far are complete"), std::string::npos) << r.err;
    for (int t : {1, done}) EXPECT_TRUE(validPng(dir / "out" / numbered("bin", t, ".png"))) << t;
    const std::string video = runner::previewVideoIn((dir / "out").string());
    EXPECT_NE(r.out.find("preview: " + video), std::string::npos) << r.out;
    cv::VideoCapture preview(video);
    ASSERT_TRUE(preview.isOpened());
    EXPECT_EQ(static_cast<int>(preview.get(cv::CAP_PROP_FRAME_COUNT)), done);
    EXPECT_FALSE(cv::imread((dir / "out" / "contact.png").string()).empty());
    for (const auto &e : fs::directory_iterator(dir / "out"))
        EXPECT_NE(e.path().filename().string()[0], '.') << "temporary file left: " << e.path();
    fs::remove_all(dir);
}

TEST(RunnerCommand, VideoFilesOpenByPathAndByUrl) {
    const fs::path dir = scratch("videofile");
    const fs::path video = dir / "clip.avi";
    {
        cv::VideoWriter w(video.string(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10,
                          cv::Size(32, 24));
        ASSERT_TRUE(w.isOpened());
        for (int t = 0; t < 12; ++t) {
            cv::Mat f(24, 32, CV_8UC3, cv::Scalar(90, 120, 150));
            cv::rectangle(f, cv::Rect(2 * t, 8, 6, 6), cv::Scalar(20, 240, 20), cv::FILLED);
            w.write(f);
        }
    }
    for (const std::string &input : {video.string(), "file://" + video.string()}) {
        const fs::path out = dir / (input[0] == '/' ? "by_path" : "by_url");
        const auto r = backdrop({"run", input, "-o", out.string(), "--train", "4"});
        ASSERT_EQ(r.status, 0) << input << r.err;
        EXPECT_NE(r.out.find("backdrop: " + input + ": 12 frames (32 x 24, trained on 4)"), std::string::npos) << r.out;
        const cv::Mat last = cv::imread((out / "mask000012.png").string(), cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(last.empty()) << input;
        EXPECT_GT(cv::countNonZero(last), 10) << input; // the green square
        EXPECT_FALSE(fs::exists(out / "mask000013.png")) << input;
    }
    fs::remove_all(dir);
}

TEST(RunnerCommand, SampleVideosRunThrough) {
    struct Case {
        const char *file;
        int rows, cols;
        std::vector<std::string> options;
        int frames;
        int previewWidth; // three panels, shrunk by an integer factor to at most 1280 together
    } cases[] = {
        {"vtest.avi", 576, 768, {"--train", "20", "--max-frames", "40"}, 40, 3 * 384},
        {"tree.avi", 240, 320, {}, 68, 3 * 320}, // shorter than 200 frames: trained on half of it
    };
    int ran = 0;
    for (const Case &c : cases) {
        const fs::path video = fs::path(BACKDROP_DATA_DIR) / c.file;
        if (!fs::exists(video)) continue;
        const fs::path out = scratch(std::string("sample_") + c.file);
        std::vector<std::string> args = {"run", video.string(), "-o", out.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = backdrop(args);
        ASSERT_EQ(r.status, 0) << c.file << r.err;
        const std::string trained = c.options.empty() ? "34" : c.options[1];
        EXPECT_NE(r.out.find(std::to_string(c.frames) + " frames (" + std::to_string(c.cols) + " x " +
                             std::to_string(c.rows) + ", trained on " + trained + ")"), std::string::npos) << r.out;
        const cv::Mat last = cv::imread((out / numbered("mask", c.frames, ".png")).string(), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(last.size(), cv::Size(c.cols, c.rows)) << c.file;
        EXPECT_FALSE(fs::exists(out / numbered("mask", c.frames + 1, ".png"))) << c.file;
        const std::string previewFile = runner::previewVideoIn(out.string());
        EXPECT_NE(r.out.find("preview: " + previewFile), std::string::npos) << r.out;
        cv::VideoCapture preview(previewFile);
        ASSERT_TRUE(preview.isOpened()) << c.file;
        EXPECT_EQ(static_cast<int>(preview.get(cv::CAP_PROP_FRAME_COUNT)), c.frames) << c.file;
        cv::Mat f;
        ASSERT_TRUE(preview.read(f));
        EXPECT_EQ(f.cols, c.previewWidth) << c.file;
        EXPECT_FALSE(cv::imread((out / "contact.png").string()).empty()) << c.file;
        fs::remove_all(out);
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "no sample videos in " << BACKDROP_DATA_DIR;
}

} // namespace
