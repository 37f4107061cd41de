// `backdrop` end to end: scenes of every category scored above a floor,
// the plug-in calls behind the masks and maps, errors that leave earlier
// output intact, datasets in parallel, the sample videos.
#include "model/BackgroundModel.h"
#include "CommandSupport.h"
#include "FolderHolder.h"
#include "HeaderOnlyPng.h"
#include "model/RecordBuilder.h"
#include "TestSupport.h"
#include "ScratchDir.h"
#include "SettledRecord.h"
#include "output/Preview.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

using namespace backdrop;
using backdrop::test::readText;
using backdrop::test::runCommand;
namespace fs = std::filesystem;

namespace {

// Runs the built command as a child process and checks what its user would see: the exit status,
// the text on stdout and stderr, and the files in the output folder. A typical test takes a
// scratch folder, fills it through `synth` or `imageFolder`, passes the words of a command line to
// `backdrop`, and reads the results back as pictures, JSON or plain text. Frames count from 1 and
// their files carry six digits, so finding the file of frame n and none for n + 1 pins where a run
// stopped. One test also calls the plug-ins directly and compares them with the command pixel by
// pixel.
const std::string kBinary = BACKDROP_RUNNER_BIN;

// The prefix keeps these folders apart from those of other tests that use the same helper, such as
// the "pipeline_" ones. Within this program each name must stay unique, or two tests would work in
// one folder.
fs::path scratch(const std::string &name) { return backdrop::test::scratchDir("cmd_" + name); }

// Fills the number to six digits with zeros: prefix "bin", 41 and ".png" give bin000041.png. The
// buffer holds 31 characters and the final zero; snprintf cuts a longer name instead of writing
// past the end, so prefix and extension must stay short.
std::string numbered(const std::string &prefix, int t, const std::string &ext) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%06d%s", prefix.c_str(), t, ext.c_str());
    return name;
}

// Callers pass the words after the program name. The list is taken by value, so putting the binary
// in front leaves the caller's list as it was; several tests run the same list again with --force
// added. The status is left to the caller, since many tests expect a failure.
test::CommandResult backdrop(std::vector<std::string> args) {
    args.insert(args.begin(), kBinary);
    return runCommand(args);
}

// Without extra options the scene has the command's own length and scored region. ASSERT_EQ needs
// a function that returns void, and it leaves this helper alone: the test that called it has the
// failure recorded but runs on.
void synth(const fs::path &dir, const std::string &category, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"synth", dir.string(), "--category", category};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = backdrop(args);
    ASSERT_EQ(r.status, 0) << r.err;
}

// Pixel totals over all scored frames together, with foreground as the positive class: a
// background pixel that the mask marks is an fp, a foreground pixel that it misses is an fn.
struct Counts {
    long tp = 0, fp = 0, fn = 0, tn = 0;
};

// Scores masks against the scene's ground truth, counting on its own.
Counts score(const fs::path &scene, const fs::path &masks) {
    // The file holds the first and the last scored frame, and the loop below includes both: "21
    // 40" scores 20 frames.
    std::ifstream roiText(scene / "temporalROI.txt");
    int first = 0, last = 0;
    roiText >> first >> last;
    // Read as one grey byte a pixel, which the at<uint8_t> below depends on. A pixel of 0 lies
    // outside the region and is skipped in every frame.
    const cv::Mat roi = cv::imread((scene / "ROI.bmp").string(), cv::IMREAD_GRAYSCALE);
    Counts k;
    for (int t = first; t <= last; ++t) {
        const cv::Mat gt = cv::imread((scene / "groundtruth" / numbered("gt", t, ".png")).string(), cv::IMREAD_GRAYSCALE);
        const cv::Mat m = cv::imread((masks / numbered("bin", t, ".png")).string(), cv::IMREAD_GRAYSCALE);
        for (int r = 0; r < gt.rows; ++r)
            for (int c = 0; c < gt.cols; ++c) {
                const int g = gt.at<uint8_t>(r, c);
                // Pixels outside the region and ground truth levels 85 and 170 enter none of the
                // four counts. Of the other levels 255 is foreground and the rest count as
                // background, so a level of 50 under a marked pixel adds to fp.
                if (!roi.at<uint8_t>(r, c) || g == 85 || g == 170) continue;
                const bool fg = m.at<uint8_t>(r, c) != 0;
                // Both branches name a member of type long, so the conditional yields that member
                // itself and ++ changes it in place: level 255 under a mask pixel of 0 raises fn
                // by one.
                if (g == 255) (fg ? k.tp : k.fn)++;
                else (fg ? k.fp : k.tn)++;
            }
    }
    return k;
}

// The parameter is a category name as `synth --category` takes it. It also becomes part of the
// scratch folder's name, so it must be usable in a path.
class EveryCategory : public ::testing::TestWithParam<std::string> {};

// One run with default settings is checked from the outside in: messages, number and format of the
// masks, size of the contact sheet, then scores counted here from the mask files and compared with
// the runner's own.
TEST_P(EveryCategory, MasksNamedAndSizedAndScoresAboveTheFloor) {
    const fs::path dir = scratch("cat_" + GetParam());
    synth(dir / "scene", GetParam());
    const auto r = backdrop({"run", (dir / "scene").string(), "-o", (dir / "out").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, ""); // no progress when stderr is not a terminal, and nothing else
    EXPECT_NE(r.out.find("F-measure"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("contact sheet: " + (dir / "out" / "contact.png").string()), std::string::npos) << r.out;

    // rfind with position 0 can match at the start of the name alone, so it is a prefix test, and
    // the bool adds 0 or 1. The expected 240 is the length of a scene when --frames is not given.
    int masks = 0;
    for (const auto &e : fs::directory_iterator(dir / "out"))
        masks += e.path().filename().string().rfind("bin", 0) == 0;
    EXPECT_EQ(masks, 240);
    for (int t : {1, 100, 240}) {
        // IMREAD_UNCHANGED keeps the channels and depth of the file. Reading as grey would turn
        // any picture into CV_8UC1, and the type check below would prove nothing.
        const cv::Mat m = cv::imread((dir / "out" / numbered("bin", t, ".png")).string(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(m.type(), CV_8UC1) << t;
        EXPECT_EQ(m.size(), cv::Size(160, 120)) << t;
        // The product of the two comparisons is nonzero where a pixel is neither 0 nor 255; a
        // count of 0 means that the mask is strictly two-valued.
        EXPECT_EQ(cv::countNonZero((m != 0) & (m != 255)), 0) << "frame " << t << " is not 0/255";
    }
    // Size takes the width first: five panels of 160 make 800 pixels across, four rows of 120 make
    // 480 down.
    const cv::Mat sheet = cv::imread((dir / "out" / "contact.png").string());
    // frame | map | mask | ground truth | errors
    EXPECT_EQ(sheet.size(), cv::Size(5 * 160, 4 * 120));

    const Counts k = score(dir / "scene", dir / "out");
    // The cast comes before the division, since dividing two longs would give 0 for any share
    // below 1. With tp 80, fn 20 and fp 40, recall is 0.8, precision 0.667 and their harmonic mean
    // F 0.727, just above the floor.
    const double recall = double(k.tp) / (k.tp + k.fn), precision = double(k.tp) / (k.tp + k.fp);
    const double f = 2 * precision * recall / (precision + recall);
    // Masks all foreground score F of about 0.1 here, all background 0; a
    // model that stops learning (Epsilon 0) scores 0.12 on the light change.
    EXPECT_GT(f, 0.7) << "recall " << recall << " precision " << precision;
    // F alone would let a lopsided result through: recall 1 with precision 0.54 gives F 0.701. The
    // separate floors refuse it.
    EXPECT_GT(recall, 0.6);
    EXPECT_GT(precision, 0.6);
    // The runner's own counts agree with these.
    const auto json = nlohmann::json::parse(readText(dir / "out" / "metrics.json"));
    // The counts are compared as whole numbers, without tolerance. A runner that left out other
    // pixels or other frames than `score` would fail here even with F well above the floor.
    const auto &counts = json.at("confusion");
    EXPECT_EQ(counts.at("tp").get<long>(), k.tp);
    EXPECT_EQ(counts.at("fp").get<long>(), k.fp);
    EXPECT_EQ(counts.at("fn").get<long>(), k.fn);
    EXPECT_EQ(counts.at("tn").get<long>(), k.tn);
    fs::remove_all(dir);
}

// Each value becomes a test of its own with a full scene made, run and scored, so a category added
// here costs another 240 frames.
INSTANTIATE_TEST_SUITE_P(Synthetic, EveryCategory,
                         ::testing::Values("baseline", "shadow", "dynamicBackground", "cameraJitter", "lightChange",
                                           "intermittentObjectMotion", "slowObject"));

// Rebuilds the command's result by hand: train a record on the first 15 frames, settle it, then
// step it through the 40 frames and compare map and mask with the files written. The options given
// to the command and the settings built below must be changed together.
TEST(RunnerCommand, MasksAndMapsAreThoseOfDirectPluginCalls) {
    const fs::path dir = scratch("direct");
    synth(dir / "scene", "shadow", {"--frames", "40", "--first-scored", "21"});
    // The --no- options switch off smoothing, cleanup and shadow handling, none of which the
    // direct calls do. What remains is the plain rule that a map value below 0.5 is foreground.
    // --maps is needed for the bg files compared below.
    const auto r = backdrop({"run", (dir / "scene").string(), "-o", (dir / "out").string(), "--train", "15",
                             "--epsilon", "0.02", "--noise", "9,16,25", "--z", "8", "--no-smooth", "--no-cleanup",
                             "--no-shadows", "--maps"});
    ASSERT_EQ(r.status, 0) << r.err;

    // N is the number of pixels in one colour plane, 19200. A frame is three planes or 57600
    // bytes, and the clip of 15 frames 864000 bytes.
    const int rows = 120, cols = 160, T = 15;
    const std::size_t N = rows * cols;
    // Frames as Octave's imread gives them: rows x cols x 3, column-major, RGB.
    auto planes = [&](int t, uint8_t *dst) {
        // `dst` must have room for 3 N bytes. Rows run fastest, then columns, then colours: row 2,
        // column 1 of the red plane goes to 2 + 120 * 1 = 122. OpenCV stores blue first, so plane
        // k takes channel 2 - k.
        const cv::Mat bgr = cv::imread((dir / "scene" / "input" / numbered("in", t, ".jpg")).string());
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                for (int k = 0; k < 3; ++k) dst[r + rows * c + N * k] = bgr.at<cv::Vec3b>(r, c)[2 - k];
    };
    // Fields not set here keep their defaults, as do the options not given to the command, so both
    // sides start from the same model settings.
    runner::ModelSettings s;
    s.epsilon = 0.02;
    s.noise[0] = 9; s.noise[1] = 16; s.noise[2] = 25;
    s.z = 8;
    host::Plugin mirosk(test::pluginPath("Mirosk")), veltrano(test::pluginPath("Veltrano"));
    // The frame number is the last dimension, so in column-major order whole frames lie one after
    // the other and frame t starts at byte (t - 1) * 3 * N: frame 2 at 57600.
    host::Array clip = host::createNumeric({rows, cols, 3, T}, mxUINT8_CLASS);
    for (int t = 1; t <= T; ++t) planes(t, static_cast<uint8_t *>(mxGetData(clip.get())) + (t - 1) * 3 * N);
    // The new record is a temporary that lives to the end of this statement, so the pointer from
    // get() stays valid through the call. The call returns a list, and its single result is moved
    // out of it.
    host::Array record = std::move(mirosk.call(1, {runner::newModelRecord(rows, cols, s).get(), clip.get()})[0]);
    host::Array frame = host::createNumeric({rows, cols, 3}, mxUINT8_CLASS);
    // `frame` must hold frame 1 before the record is settled with it. The loop below then begins
    // at frame 1 again; skipping this step would compare the files with a record in another state.
    planes(1, static_cast<uint8_t *>(mxGetData(frame.get())));
    record = test::settledByHand(veltrano, record.get(), frame.get());
    long foreground = 0;
    for (int t = 1; t <= 40; ++t) {
        planes(t, static_cast<uint8_t *>(mxGetData(frame.get())));
        // The record returned for one frame goes into the call for the next, so the frames must be
        // taken in order and none left out: a difference in frame t would carry over into the
        // frames after it.
        std::vector<host::Array> out = veltrano.call(3, {record.get(), frame.get()});
        record = std::move(out[0]);
        // The pointer looks into out[1], which lives to the end of this round of the loop. It must
        // not be kept after that.
        const double *map = mxGetPr(out[1].get());
        const cv::Mat mask = cv::imread((dir / "out" / numbered("bin", t, ".png")).string(), cv::IMREAD_GRAYSCALE);
        const cv::Mat grey = cv::imread((dir / "out" / numbered("bg", t, ".png")).string(), cv::IMREAD_GRAYSCALE);
        // Checked before the pixel loops because at<> on an empty picture would read memory that
        // is not there; ASSERT leaves the test here instead.
        ASSERT_FALSE(mask.empty() || grey.empty()) << t;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                // The map is column-major like the frames, while the pictures are addressed by row
                // and column: row 2, column 1 is map[122].
                const double v = map[r + rows * c];
                // The comparison is strict: a value of exactly 0.5 is background, 0 in the mask.
                ASSERT_EQ(mask.at<uint8_t>(r, c), v < 0.5 ? 255 : 0) << "frame " << t << " at " << r << "," << c;
                // Values outside 0 to 1 are clamped first, then rounded with halves going up: 0.5
                // gives 127.5 + 0.5 and so 128, and 1.2 gives 255. Plain truncation in the runner
                // would show up as a difference of one level.
                ASSERT_EQ(grey.at<uint8_t>(r, c), static_cast<int>(std::floor(std::clamp(v, 0.0, 1.0) * 255 + 0.5)))
                    << "frame " << t << " at " << r << "," << c;
                foreground += v < 0.5;
            }
    }
    // Equal pictures would prove little if both sides found nothing. More than 1000 foreground
    // pixels over the 40 frames show that the comparison covered real detections.
    EXPECT_GT(foreground, 1000);
    fs::remove_all(dir);
}

// A folder of `count` PNG frames of `size`, the last `bigger` ones larger.
void imageFolder(const fs::path &dir, int count, int bigger = 0) {
    // An existing folder is no error, and files already in it stay unless a new frame has the same
    // name.
    fs::create_directories(dir);
    for (int t = 1; t <= count; ++t) {
        // With count 6 and bigger 2 the condition is t > 4, so frames 5 and 6 are 40 x 30 and the
        // first four 32 x 24.
        const cv::Size size = t > count - bigger ? cv::Size(40, 30) : cv::Size(32, 24);
        // The blue level rises by one a frame, so no two neighbouring frames are the same. The
        // names have no leading zeros: from ten frames on, alphabetical order (f1, f10, f2) is not
        // frame order.
        cv::Mat f(size, CV_8UC3, cv::Scalar(40 + t, 90, 160));
        cv::imwrite((dir / ("f" + std::to_string(t) + ".png")).string(), f);
    }
}

// imread gives an empty picture both for a missing file and for one that it cannot decode, so this
// checks existence and content at once. It goes by content and not by name: another picture format
// would pass too.
bool validPng(const fs::path &file) { return !cv::imread(file.string(), cv::IMREAD_UNCHANGED).empty(); }

// Each case runs into an output folder that already holds a foreign file, then checks four things:
// the exit status, the message, the foreign file, and exactly which masks are there.
TEST(RunnerCommand, ErrorsSayWhatIsWrongExitNonzeroAndKeepEarlierOutput) {
    const fs::path dir = scratch("errors");
    imageFolder(dir / "five", 5);
    imageFolder(dir / "growing", 6, 2);
    std::ofstream(dir / "junk.avi") << "not a video at all";
    struct Case {
        std::string what;
        std::vector<std::string> args;
        // Expected right after the "backdrop: error: " prefix. More text may follow it, and other
        // lines may stand before it.
        std::string message;
        int masksKept; // mask%06d.png files left valid
    } cases[] = {
        {"missing input", {"run", (dir / "nowhere.avi").string()}, "input not found: " + (dir / "nowhere.avi").string(), 0},
        {"unreadable input", {"run", (dir / "junk.avi").string()}, "cannot open video " + (dir / "junk.avi").string(), 0},
        {"too few frames", {"run", (dir / "five").string(), "--train", "6"},
         (dir / "five").string() + " has 5 frames, too few to train on 6 (lower --train)", 0},
        {"too few frames let through", {"run", (dir / "five").string(), "--train", "4", "--max-frames", "3"},
         (dir / "five").string() + ": --max-frames 3 runs too few frames to train on 4 (lower --train or raise "
                                   "--max-frames)", 0},
        {"camera that is not there", {"run", "97"}, "cannot open camera 97", 0},
        {"frame size changes", {"run", (dir / "growing").string(), "--train", "2"},
         "frame 5 of " + (dir / "growing").string() + " is 40 x 30, earlier frames are 32 x 24", 4},
    };
    for (const Case &c : cases) {
        // The distance from the start of the array is the index of the case, giving out_0, out_1
        // and so on. This works because `c` is a reference; a copy would have an unrelated
        // address.
        const fs::path out = dir / ("out_" + std::to_string(&c - cases));
        // The folder exists before the run and holds a file that is no result of ours. That alone
        // must not stop the run, and the file must come through unchanged.
        fs::create_directories(out);
        std::ofstream(out / "notes.txt") << "earlier work";
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", out.string()});
        const auto r = backdrop(args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find("backdrop: error: " + c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(readText(out / "notes.txt"), "earlier work") << c.what;
        // For the folder whose frames grow, frames 1 to 4 are fine and frame 5 fails, so masks 1
        // to 4 must decode and mask 5 must be absent. With masksKept 0 the loop does nothing and
        // mask 1 must be absent.
        for (int t = 1; t <= c.masksKept; ++t) EXPECT_TRUE(validPng(out / numbered("mask", t, ".png"))) << c.what << t;
        EXPECT_FALSE(fs::exists(out / numbered("mask", c.masksKept + 1, ".png"))) << c.what;
        // Temporaries have names that start with a dot, so a dot file left here is an output that
        // was neither finished nor removed.
        for (const auto &e : fs::directory_iterator(out))
            EXPECT_NE(e.path().filename().string()[0], '.') << c.what << ": temporary file left: " << e.path();
    }
    fs::remove_all(dir);
}

// The shortest inputs: a folder of two or three images trains on one frame
// (half of them) and runs every frame, on one thread or several.
TEST(RunnerCommand, AFolderOfTwoOrThreeImagesTrainsOnOneFrameAndRunsThemAll) {
    const fs::path dir = scratch("shortest");
    for (const int frames : {2, 3})
        for (const char *threads : {"1", "4"}) {
            const fs::path in = dir / ("in" + std::to_string(frames)), out = dir / "out";
            // The four runs share one output folder. Results left from the run before would be
            // refused, as no --force is given, and an old third mask would spoil the check after a
            // run of two frames.
            fs::remove_all(out);
            imageFolder(in, frames);
            const auto r = backdrop({"run", in.string(), "-o", out.string(), "-t", threads});
            const std::string what = std::to_string(frames) + " frames, -t " + threads;
            ASSERT_EQ(r.status, 0) << what << ": " << r.err;
            // Whole-number halves: 2 / 2 and 3 / 2 are both 1, so the same training length is
            // expected for both folders.
            EXPECT_NE(r.out.find(std::to_string(frames) + " frames (32 x 24, trained on 1)"), std::string::npos)
                << what << ": " << r.out;
            for (int t = 1; t <= frames; ++t) EXPECT_TRUE(validPng(out / numbered("mask", t, ".png"))) << what << t;
        }
    fs::remove_all(dir);
}

// The same command runs three times into one folder: it succeeds, is refused with nothing changed,
// and with --force succeeds again.
TEST(RunnerCommand, OutputFolderWithResultsIsRefusedUnlessForced) {
    const fs::path dir = scratch("refuse");
    imageFolder(dir / "five", 5);
    const std::vector<std::string> run = {"run", (dir / "five").string(), "-o", (dir / "out").string(), "--train", "3"};
    ASSERT_EQ(backdrop(run).status, 0);
    const std::string before = readText(dir / "out" / "mask000002.png");
    // Make the earlier result recognisable.
    std::ofstream(dir / "out" / "mask000002.png", std::ios::binary) << before << "earlier";
    // The second mask now has extra bytes at its end. The same run would produce the same picture,
    // so without this mark a silent overwrite could not be told from an untouched file.
    const auto again = backdrop(run);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("backdrop: error: output folder " + (dir / "out").string() + " already holds results ("),
              std::string::npos) << again.err;
    EXPECT_NE(again.err.find("use --force to overwrite them"), std::string::npos) << again.err;
    EXPECT_EQ(readText(dir / "out" / "mask000002.png"), before + "earlier");

    std::vector<std::string> forced = run;
    forced.push_back("--force");
    ASSERT_EQ(backdrop(forced).status, 0);
    // Equal to the bytes of the first run: the mark is gone, so the file was written anew, and the
    // same input gives the same file.
    EXPECT_EQ(readText(dir / "out" / "mask000002.png"), before);
    fs::remove_all(dir);
}

// A folder with something in it stands where the third mask's temporary should go. It can be
// neither opened as a file nor removed by a plain delete, so writing fails at frame 3, root or
// not, where file permissions would not stop root.
TEST(RunnerCommand, AFailedWriteStopsWithTheFileNamedAndFinishesTheFramesDone) {
    const fs::path dir = scratch("full");
    imageFolder(dir / "five", 5);
    // The third mask's temporary name is taken by a folder that cannot go.
    fs::create_directories(dir / "out" / ".mask000003.png.tmp" / "busy");
    const auto r = backdrop({"run", (dir / "five").string(), "-o", (dir / "out").string(), "--train", "2"});
    EXPECT_EQ(r.status, 1);
    // The text stops at the colon before the reason, which is not pinned here.
    EXPECT_NE(r.err.find("backdrop: error: cannot write " + (dir / "out" / "mask000003.png").string() + ": "),
              std::string::npos) << r.err;
    EXPECT_TRUE(validPng(dir / "out" / "mask000001.png"));
    EXPECT_TRUE(validPng(dir / "out" / "mask000002.png"));
    EXPECT_FALSE(fs::exists(dir / "out" / "mask000003.png"));
    // The preview of the frames done is closed, not left half-written.
    cv::VideoCapture preview(runner::previewVideoIn((dir / "out").string()));
    ASSERT_TRUE(preview.isOpened());
    // At least 2 and not exactly 2: whether the third frame reached the preview before its mask
    // failed is left open.
    EXPECT_GE(static_cast<int>(preview.get(cv::CAP_PROP_FRAME_COUNT)), 2);
    // The planted folder is the one dot name allowed; any other is a temporary that was not
    // cleaned up.
    for (const auto &e : fs::directory_iterator(dir / "out"))
        EXPECT_TRUE(e.path().filename() == ".mask000003.png.tmp" || e.path().filename().string()[0] != '.')
            << "temporary file left: " << e.path();
    EXPECT_FALSE(cv::imread((dir / "out" / "contact.png").string()).empty());
    fs::remove_all(dir);
}

// Here reading fails and not writing, so the frames before it must be complete in every output:
// masks, preview, contact sheet and scores.
TEST(RunnerCommand, AnUnreadableFrameHalfWayStopsAfterTheOutputsOfTheFramesBefore) {
    const fs::path dir = scratch("unreadable");
    synth(dir / "scene", "baseline", {"--frames", "60", "--first-scored", "21"});
    const fs::path broken = dir / "scene" / "input" / numbered("in", 41, ".jpg");
    // The file is emptied and given text but keeps its name. The sequence therefore has no gap,
    // and the failure comes when frame 41 is decoded, after the run has begun.
    std::ofstream(broken, std::ios::binary | std::ios::trunc) << "not a picture";
    const auto r = backdrop({"run", (dir / "scene").string(), "-o", (dir / "out").string(), "--train", "10"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("backdrop: error: cannot read image " + broken.string()), std::string::npos) << r.err;
    for (int t = 1; t <= 40; ++t) EXPECT_TRUE(validPng(dir / "out" / numbered("bin", t, ".png"))) << t;
    EXPECT_FALSE(fs::exists(dir / "out" / numbered("bin", 41, ".png")));
    cv::VideoCapture preview(runner::previewVideoIn((dir / "out").string()));
    ASSERT_TRUE(preview.isOpened());
    // Exact here, unlike after a failed write: frame 41 was never decoded, so it cannot be in the
    // preview.
    EXPECT_EQ(static_cast<int>(preview.get(cv::CAP_PROP_FRAME_COUNT)), 40);
    EXPECT_FALSE(cv::imread((dir / "out" / "contact.png").string()).empty());
    // Frames 21 to 40 scored.
    const std::string metrics = readText(dir / "out" / "metrics.json");
    EXPECT_NE(metrics.find("\"frames\": 40"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("\"scored_frames\": 20"), std::string::npos) << metrics;
    for (const auto &e : fs::directory_iterator(dir / "out"))
        EXPECT_NE(e.path().filename().string()[0], '.') << "temporary file left: " << e.path();
    fs::remove_all(dir);
}

// Opening a link for writing would empty and overwrite the file it points to. Links are laid at
// the names of five temporaries, and the file behind them must keep its text while the run still
// succeeds.
TEST(RunnerCommand, ALinkPlantedAtATemporaryNameIsNotFollowed) {
    const fs::path dir = scratch("planted");
    imageFolder(dir / "five", 5);
    fs::create_directories(dir / "out");
    std::ofstream(dir / "victim.txt") << "not yours";
    // Both preview endings are planted because the container depends on which video encoder the
    // machine has.
    for (const char *name : {".mask000003.png.tmp", ".metrics.json.tmp", ".contact.png.tmp", ".preview.tmp.avi",
                             ".preview.tmp.mp4"})
        fs::create_symlink(dir / "victim.txt", dir / "out" / name);
    const auto r = backdrop({"run", (dir / "five").string(), "-o", (dir / "out").string(), "--train", "2"});
    // Success without --force: links at temporary names, with no finished result beside them, do
    // not make the run refuse the folder.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readText(dir / "victim.txt"), "not yours");
    EXPECT_TRUE(validPng(dir / "out" / "mask000003.png"));
    EXPECT_TRUE(validPng(dir / "out" / "contact.png"));
    // Renaming a link moves the link itself. If the run had written through it and then renamed,
    // the final name would be a link to victim.txt.
    EXPECT_FALSE(fs::is_symlink(dir / "out" / "mask000003.png"));
    const std::string preview = runner::previewVideoIn((dir / "out").string());
    ASSERT_FALSE(preview.empty());
    EXPECT_FALSE(fs::is_symlink(preview));
    fs::remove_all(dir);
}

TEST(RunnerCommand, TheReportLinksThePreviewVideoTheRunWrote) {
    const fs::path dir = scratch("report_link");
    imageFolder(dir / "five", 5);
    for (const bool preview : {true, false}) {
        const fs::path out = dir / (preview ? "with" : "without");
        std::vector<std::string> args = {"run", (dir / "five").string(), "-o", out.string(), "--train", "2"};
        if (!preview) args.push_back("--no-preview");
        const auto r = backdrop(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string report = readText(out / "report.html");
        const std::string video = runner::previewVideoIn(out.string());
        // previewVideoIn gives an empty path when the folder has no preview, so it must be empty
        // exactly when --no-preview was given.
        EXPECT_EQ(video.empty(), !preview);
        for (const char *name : {"preview.mp4", "preview.avi"}) {
            const bool linked = report.find(std::string("href=\"") + name + "\"") != std::string::npos;
            // Only the name of the video on disk may be linked. If the run wrote preview.mp4, a
            // link to preview.avi fails the test just as a missing link does; without a preview
            // neither may appear.
            EXPECT_EQ(linked, !video.empty() && fs::path(video).filename() == name) << name << " " << preview;
        }
    }
    fs::remove_all(dir);
}

TEST(RunnerCommand, ReadOnlyOutputFolderIsReportedAndKeepsEarlierResults) {
    const fs::path dir = scratch("readonly");
    imageFolder(dir / "five", 5);
    // --force is in both runs. Without it the second would stop at the results already there and
    // never reach the write that is not permitted.
    const std::vector<std::string> run = {"run", (dir / "five").string(), "-o", (dir / "out").string(),
                                          "--train", "2", "--force"};
    ASSERT_EQ(backdrop(run).status, 0);
    const std::string before = readText(dir / "out" / "mask000001.png");
    // Everyone may list and read the folder, but no one except root may create, rename or delete
    // entries in it.
    fs::permissions(dir / "out", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    std::string prefix;
    if (::geteuid() == 0) {
        // Root writes anywhere: run as nobody, who may read the files but not write the folder.
        if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "running as root without setpriv";
        // The other user must be able to pass through the scratch folder and read the input;
        // otherwise the run would fail there, with a different message.
        fs::permissions(dir, fs::perms::all);
        fs::permissions(dir / "five", fs::perms::all);
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
        // A trial with --help, which touches no folder: if the binary itself is out of reach for
        // that user, the test is skipped and not failed.
        if (runCommand({kBinary, "--help"}, prefix).status != 0) GTEST_SKIP() << "nobody cannot run the binary here";
    }
    // `backdrop` takes no prefix, so the full command is put together here and handed to
    // runCommand, where an empty prefix means running as the present user.
    std::vector<std::string> words = run;
    words.insert(words.begin(), kBinary);
    const auto r = runCommand(words, prefix);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("backdrop: error: cannot write " + (dir / "out").string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(readText(dir / "out" / "mask000001.png"), before);
    // Write permission comes back first, since entries of a read-only folder cannot be deleted by
    // its owner.
    fs::permissions(dir / "out", fs::perms::all);
    fs::remove_all(dir);
}

// The same dataset is run one video at a time and with three at once. Finished order may differ
// between the two, yet tables, scores and masks must not.
TEST(RunnerCommand, DatasetInParallelEqualsOneByOne) {
    const fs::path dir = scratch("dataset");
    // Without --category, synth makes a whole dataset, one folder per category with a video named
    // street in it.
    ASSERT_EQ(backdrop({"synth", (dir / "data").string(), "--frames", "50", "--first-scored", "26"}).status, 0);
    const auto one = backdrop({"run", (dir / "data").string(), "-o", (dir / "one").string(), "--train", "25"});
    const auto par = backdrop({"run", (dir / "data").string(), "-o", (dir / "par").string(), "--train", "25", "-j", "3"});
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(par.status, 0) << par.err;
    // The newline before and the space after the name tie the match to the start of a table row,
    // so a path that contains the word does not count.
    for (const char *row : {"\nbaseline ", "\nslowObject ", "\noverall "})
        EXPECT_NE(par.out.find(row), std::string::npos) << row << par.out;
    const std::string summary = readText(dir / "one" / "metrics.json");
    EXPECT_TRUE(nlohmann::json::parse(summary).at("overall").at("Recall").is_number()) << summary;
    // Compared byte for byte. Nothing that changes from run to run, such as a time or the order in
    // which videos finished, may therefore enter this file.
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
    // The prefix makes script(1) the program run: -q keeps it quiet, -e hands on the command's
    // exit status, -c gives the command, and its transcript goes to /dev/null. A terminal is one
    // stream, so the progress written to stderr arrives in r.out.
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
    // The words after the script become $0, $1 and $2: binary, scene and output folder. The final
    // wait makes the run's status that of the shell. A shell without job control starts background
    // commands with SIGINT ignored, so the run must set its own handler for the signal to count.
    const auto r = runCommand({"sh", "-c", script, kBinary, (dir / "scene").string(), (dir / "out").string()});
    // 128 plus 2, the number of SIGINT, as shells report an interrupted command.
    EXPECT_EQ(r.status, 130) << r.err;
    // Counts masks from frame 1 up to the first one missing. How far the run got varies, so the
    // message, the preview's length and the last mask are all checked against this number.
    int done = 0;
    while (fs::exists(dir / "out" / numbered("bin", done + 1, ".png"))) ++done;
    ASSERT_GT(done, 0);
    // A run that finished before the signal would show nothing about interruption, so the scene
    // must be long enough to be still running.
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
        // The inner block ends the writer's life, which completes and closes the file before the
        // command opens it. OpenCV's own MJPEG writer is named, so making the clip does not depend
        // on an outside encoder.
        cv::VideoWriter w(video.string(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10,
                          cv::Size(32, 24));
        ASSERT_TRUE(w.isOpened());
        // The square moves 2 pixels a frame: from x = 0 to x = 22 in the twelfth, where it ends at
        // 27 and still lies inside the 32 columns.
        for (int t = 0; t < 12; ++t) {
            cv::Mat f(24, 32, CV_8UC3, cv::Scalar(90, 120, 150));
            cv::rectangle(f, cv::Rect(2 * t, 8, 6, 6), cv::Scalar(20, 240, 20), cv::FILLED);
            w.write(f);
        }
    }
    for (const std::string &input : {video.string(), "file://" + video.string()}) {
        // The path is absolute and begins with a slash, the URL with "file:", so the first
        // character tells them apart and each gets its own output folder.
        const fs::path out = dir / (input[0] == '/' ? "by_path" : "by_url");
        const auto r = backdrop({"run", input, "-o", out.string(), "--train", "4"});
        ASSERT_EQ(r.status, 0) << input << r.err;
        EXPECT_NE(r.out.find("backdrop: " + input + ": 12 frames (32 x 24, trained on 4)"), std::string::npos) << r.out;
        const cv::Mat last = cv::imread((out / "mask000012.png").string(), cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(last.empty()) << input;
        // The square covers 36 pixels; more than 10 of them must be marked in the last frame,
        // which leaves room for what the model misses at its edges.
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
        // A sample that is not installed is passed over. When none is found, the count of runs
        // stays 0 and the test is reported as skipped at the end, not as passed.
        if (!fs::exists(video)) continue;
        const fs::path out = scratch(std::string("sample_") + c.file);
        std::vector<std::string> args = {"run", video.string(), "-o", out.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = backdrop(args);
        ASSERT_EQ(r.status, 0) << c.file << r.err;
        // With no options the training length is half of the 68 frames, 34. Otherwise it is the
        // second option word, so --train must come first in a case's options.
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


// ---- Nothing wrong passes as success ----

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Each bad value goes through three forms of the command, and the output folder must not exist
// afterwards. The input is good for `run`, so the option is what the refusal has to name.
TEST(RunnerCommand, EveryValueOutOfRangeIsRefusedBeforeAnyWork) {
    const fs::path dir = scratch("ranges");
    imageFolder(dir / "five", 5);
    struct Case {
        // The option and its value as two separate words. A value such as -5 must thus be taken as
        // the value of --z and not as an option of its own.
        std::vector<std::string> option;
        // Must follow the error prefix directly, but may stop short of the end of the message, as
        // the cases for "16,inf,16" and the shadow ratio do.
        std::string message;
    } cases[] = {
        {{"--z", "-5"}, "--z must be a number above 0, got -5"},
        {{"--z", "0"}, "--z must be a number above 0, got 0"},
        {{"--z", "nan"}, "--z must be a number above 0, got nan"},
        {{"--noise", "-16"}, "--noise must be one number or three (red,green,blue), each of at least 0, got -16"},
        {{"--noise", "1,2"}, "--noise must be one number or three (red,green,blue), each of at least 0, got 1,2"},
        {{"--noise", "16,inf,16"}, "--noise must be one number or three"},
        {{"--epsilon", "nan"}, "--epsilon must be a number from 0 to 1, got nan"},
        {{"--epsilon", "1.5"}, "--epsilon must be a number from 0 to 1, got 1.5"},
        {{"--threshold", "inf"}, "--threshold must be a number from 0 to 1, got inf"},
        {{"--smooth-h", "-1"}, "--smooth-h must be a number above 0, got -1"},
        {{"--smooth-window", "4"}, "--smooth-window must be an odd whole number from 1 to 31, got 4"},
        {{"--smooth-window", "33"}, "--smooth-window must be an odd whole number from 1 to 31, got 33"},
        {{"--shadow-ratio", "0.8,0.5"}, "--shadow-ratio must be two numbers low,high, low below high"},
        {{"--shadow-chroma", "0"}, "--shadow-chroma must be a number above 0, got 0"},
        {{"--shadow-texture", "2"}, "--shadow-texture must be a number from -1 to 1, got 2"},
        {{"--train", "99999999999"}, "--train must be a whole number from 1 to 100000, got 99999999999"},
        {{"--train", "2.5"}, "--train must be a whole number from 1 to 100000, got 2.5"},
        {{"--train", "0x10"}, "--train must be a whole number from 1 to 100000, got 0x10"},
        {{"--contact-rows", "0"}, "--contact-rows must be a whole number from 1 to 50, got 0"},
        {{"--max-frames", "-1"}, "--max-frames must be a whole number from 0 to 2147483647, got -1"},
        {{"--threads", "many"}, "--threads must be a whole number from 0 to 1024, got many"},
        {{"--max-memory", "4Q"}, "--max-memory must be a size such as 4G or 512M (0: half of this machine's memory), "
                                 "got 4Q"},
        {{"-j", "0"}, "-j must be a whole number from 1 to 256, got 0"},
        {{"--precision", "half"}, "--precision must be exact or fast, got 'half'"},
        {{"--precision", "Fast"}, "--precision must be exact or fast, got 'Fast'"},
        {{"--precision", "exact,fast"}, "--precision must be exact or fast, got 'exact,fast'"},
        {{"--precision", ""}, "--precision must be exact or fast, got ''"},
    };
    // run-dataset with a scheduler hands its settings to Python: refused here first all the same.
    const std::vector<std::vector<std::string>> commands = {{"run"}, {"run-dataset"},
                                                            {"run-dataset", "--scheduler", "tcp://127.0.0.1:9"}};
    for (const Case &c : cases)
        for (const std::vector<std::string> &how : commands) {
            const std::string command = how[0];
            const fs::path out = dir / "out";
            std::vector<std::string> args = how;
            args.insert(args.end(), {(dir / "five").string(), "-o", out.string()});
            args.insert(args.end(), c.option.begin(), c.option.end());
            const auto r = backdrop(args);
            EXPECT_EQ(r.status, 1) << command << " " << c.option[0] << " " << c.option[1];
            EXPECT_TRUE(has(r.err, "backdrop: error: " + c.message)) << command << ": " << r.err;
            // The cases share this folder and nothing deletes it, so once one case creates it the
            // later ones fail too: look at the first failure.
            EXPECT_FALSE(fs::exists(out)) << command << " " << c.option[0] << ": work began";
        }
}

// A setting of the plug-ins in the environment that they do not take is
// refused before any work, as an option is.
TEST(RunnerCommand, PluginSettingsInTheEnvironmentAreRefusedBeforeAnyWork) {
    const fs::path dir = scratch("environment");
    imageFolder(dir / "five", 5);
    const std::string simd = "BACKDROP_SIMD must be off, avx2 or avx512 (or unset: the widest the CPU has), got ";
    const std::string threads = "BACKDROP_THREADS must be a whole number from 1 to 1024 (or unset: the CPU count), got ";
    // The value must match in spelling and case, so OFF is refused though off is allowed. A
    // variable set to nothing is refused as well; that is not the same as unset.
    const struct {
        std::string setting, message;
    } cases[] = {{"BACKDROP_SIMD=OFF", simd + "'OFF'"},
                 {"BACKDROP_SIMD=sse", simd + "'sse'"},
                 {"BACKDROP_SIMD=", simd + "''"},
                 {"BACKDROP_SIMD=avx512,off", simd + "'avx512,off'"},
                 {"BACKDROP_THREADS=0", threads + "'0'"},
                 {"BACKDROP_THREADS=", threads + "''"},
                 {"BACKDROP_THREADS=2.5", threads + "'2.5'"},
                 {"BACKDROP_THREADS=1025", threads + "'1025'"}};
    for (const auto &c : cases) {
        const fs::path out = dir / "out";
        // The setting goes before the command as a shell assignment, so it holds for this one
        // process and does not leak into the next case.
        const auto r = runCommand({kBinary, "run", (dir / "five").string(), "-o", out.string()}, c.setting);
        EXPECT_EQ(r.status, 1) << c.setting;
        // The line break is part of the match, so the message must end right after the refused
        // value.
        EXPECT_TRUE(has(r.err, "backdrop: error: " + c.message + "\n")) << c.setting << ": " << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.setting << ": work began";
    }
}

// The input "x" does not exist, yet the messages speak of the command line: parsing has to fail
// before the input is looked for.
TEST(RunnerCommand, ParseErrorsGetOurPrefixExitOneAndASuggestion) {
    struct Case {
        std::vector<std::string> args;
        // Sought anywhere in stderr. For --z without its value just the prefix is pinned, and the
        // wording after it stays free.
        std::string message;
    } cases[] = {
        {{"rnu", "x"}, "backdrop: error: no command 'rnu' (commands: run, run-dataset, synth, report, baseline); did you mean 'run'?"},
        {{"snyth", "x"}, "did you mean 'synth'?"},
        {{"run", "x"}, "backdrop: error: --output is required"},
        {{"run", "x", "-o", "y", "--bogus"}, "backdrop: error: no option --bogus for backdrop run (backdrop run --help "
                                             "lists them)"},
        {{"run", "x", "-o", "y", "--threshhold", "0.5"}, "backdrop: error: no option --threshhold for backdrop run; did "
                                                        "you mean --threshold?"},
        {{"run-dataset", "x", "-o", "y", "--z"}, "backdrop: error: "},
        {{"synth", "x", "--frames", "1"}, "backdrop: error: --frames must be a whole number from 2 to 100000, got 1"},
    };
    for (const Case &c : cases) {
        const auto r = backdrop(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_TRUE(has(r.err, c.message)) << c.args[0] << ": " << r.err;
    }
    // Asking for help is no error, so it exits with 0 where the mistakes above exit with 1.
    const auto help = backdrop({"run", "--help"});
    EXPECT_EQ(help.status, 0);
}

TEST(RunnerCommand, ACameraNumberTooLargeIsNamed) {
    const fs::path dir = scratch("camera");
    // The number does not fit into 32 bits. It must still be understood as a camera number and
    // refused with the range, neither wrapped to some other camera nor taken for a file name.
    const auto r = backdrop({"run", "99999999999", "-o", (dir / "out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "backdrop: error: no camera 99999999999: camera numbers run from 0 to 999999")) << r.err;
}

// Every setting of the table, at a value of its own, taken by `run`, by
// `run-dataset` and handed on to the child processes of `run -j`.
TEST(RunnerCommand, EverySettingOfTheTableIsTakenByRunAndRunDataset) {
    const fs::path dir = scratch("every_setting");
    // Two videos in two categories, so that -j 2 below has something to run in each of two child
    // processes.
    synth(dir / "data" / "baseline" / "street", "baseline", {"--frames", "8", "--first-scored", "5"});
    synth(dir / "data" / "shadow" / "street", "shadow", {"--frames", "8", "--first-scored", "5"});
    // A setting added to the table belongs here too. The values must pass the range checks, and
    // the later checks on maps, preview, contact sheet and frame count rely on the ones given
    // here.
    const std::vector<std::string> settings = {
        "--train", "4", "--epsilon", "0.01", "--noise", "9", "--z", "50", "--threshold", "0.4", "--smooth",
        "--smooth-window", "3", "--smooth-h", "0.5", "--no-cleanup", "--shadows", "--shadow-ratio", "0.4,0.9",
        "--shadow-chroma", "0.2", "--shadow-texture", "-1", "--maps", "--no-preview", "--contact", "--contact-rows",
        "2", "--max-frames", "7", "--threads", "2"};
    const auto help = backdrop({"run", "--help"});
    const auto datasetHelp = backdrop({"run-dataset", "--help"});
    // Words that start with a dash are the options. The value -1 starts with one too, so it is
    // also looked for, and the help must contain it.
    for (const std::string &word : settings)
        if (word[0] == '-') {
            EXPECT_TRUE(has(help.out, word)) << word;
            EXPECT_TRUE(has(datasetHelp.out, word)) << word;
        }
    std::vector<std::string> one = {"run", (dir / "data").string(), "-o", (dir / "one").string(), "-j", "2"};
    one.insert(one.end(), settings.begin(), settings.end());
    const auto r = backdrop(one);
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path video = dir / "one" / "shadow" / "street";
    EXPECT_TRUE(fs::exists(video / "bg000007.png"));
    EXPECT_FALSE(fs::exists(video / "bin000008.png")); // --max-frames 7
    EXPECT_TRUE(runner::previewVideoIn(video.string()).empty());
    // Two contact rows of 120 pixels each. The setting reached the child process that ran this
    // video, since it is that process's output folder that is read.
    EXPECT_EQ(cv::imread((video / "contact.png").string()).rows, 2 * 120);
#ifndef BACKDROP_HAVE_PYTHON
    // Ends the test here and reports it as skipped; a check that failed above still counts as a
    // failure.
    GTEST_SKIP() << "run-dataset runs the Python package, which this build does not make";
#endif
    // The same options through the dataset runner give the same masks.
    std::vector<std::string> two = {"run-dataset", (dir / "data").string(), "-o", (dir / "two").string(), "-j", "2"};
    two.insert(two.end(), settings.begin(), settings.end());
    const auto d = backdrop(two);
    ASSERT_EQ(d.status, 0) << d.out << d.err;
    // The first frame, the first scored one, and the last that --max-frames 7 lets through.
    for (int t : {1, 5, 7})
        EXPECT_EQ(readText(dir / "two" / "shadow" / "street" / numbered("bin", t, ".png")),
                  readText(video / numbered("bin", t, ".png"))) << t;
    const auto a = nlohmann::json::parse(readText(dir / "one" / "metrics.json"));
    const auto b = nlohmann::json::parse(readText(dir / "two" / "metrics.json"));
    // The scores of each video and the overall means must be equal. The rest of the two JSON files
    // is not compared, while the CSV files below must match byte for byte.
    EXPECT_EQ(a.at("videos"), b.at("videos"));
    EXPECT_EQ(a.at("overall"), b.at("overall"));
    EXPECT_EQ(readText(dir / "one" / "results.csv"), readText(dir / "two" / "results.csv"));
}

TEST(RunnerCommand, ForceRemovesOurEarlierResultsAndNothingElse) {
    const fs::path dir = scratch("force");
    imageFolder(dir / "long", 12);
    imageFolder(dir / "short", 4);
    const fs::path out = dir / "out";
    // Twelve masks and twelve maps are laid down, more than the second run of four frames writes.
    // Any that --force missed would show in the listing.
    ASSERT_EQ(backdrop({"run", (dir / "long").string(), "-o", out.string(), "--train", "2", "--maps"}).status, 0);
    std::ofstream(out / "notes.txt") << "mine";
    // Starts like a mask but lacks the six digits, so it is not ours and must stay, as must the
    // folder further down whose name merely begins with that of a result.
    std::ofstream(out / "mask_old.png") << "mine too";
    // The second run writes no preview, so this file would not be replaced by a new one: it has to
    // be removed as an earlier result.
    std::ofstream(out / "preview.mp4") << "an earlier preview";
    std::ofstream(out / ".mask000009.png.tmp") << "left by an interrupted run";
    fs::create_directories(out / "bin000001.png.d");
    const auto r = backdrop({"run", (dir / "short").string(), "-o", out.string(), "--train", "2", "--force",
                             "--no-preview"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> left;
    for (const auto &e : fs::directory_iterator(out)) left.insert(e.path().filename().string());
    // The folder must hold exactly these names. There are no bg files, since the second run has no
    // --maps, and no metrics.json, since a plain image folder has no ground truth.
    const std::set<std::string> expected = {"notes.txt", "mask_old.png", "bin000001.png.d", "contact.png",
                                            "mask000001.png", "mask000002.png", "mask000003.png", "mask000004.png",
                                            "curves.json",    "report.html", "thumbnails"};
    EXPECT_EQ(left, expected);
    // The report's thumbnails are this run's only: frames 3 and 4 after training on 2.
    std::set<std::string> thumbnails;
    for (const auto &e : fs::directory_iterator(out / "thumbnails")) thumbnails.insert(e.path().filename().string());
    EXPECT_EQ(thumbnails, (std::set<std::string>{"000003-input.jpg", "000003-mask.jpg", "000004-input.jpg",
                                                 "000004-mask.jpg"}));
}

TEST(RunnerCommand, InputsThatDoNotAddUpAreWarnedAboutWithTheirNumbers) {
    const fs::path dir = scratch("add_up");
    // A numbered sequence with a gap: f6.png and f7.png are missing.
    imageFolder(dir / "gap", 10);
    fs::remove(dir / "gap" / "f6.png");
    fs::remove(dir / "gap" / "f7.png");
    // A video whose header announces more frames than the file holds.
    {
        // The writer closes the file at the end of the block; read before that, its contents would
        // not be complete.
        cv::VideoWriter w((dir / "whole.avi").string(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                          10, cv::Size(64, 48));
        ASSERT_TRUE(w.isOpened());
        cv::RNG rng(3);
        for (int t = 0; t < 30; ++t) {
            cv::Mat f(48, 64, CV_8UC3);
            // Noise compresses about equally badly in each frame, so half the bytes hold roughly
            // half the frames. The fixed seed makes the same file each time.
            rng.fill(f, cv::RNG::UNIFORM, 0, 255);
            w.write(f);
        }
    }
    const std::string whole = readText(dir / "whole.avi");
    // The first half keeps the header, which still announces 30 frames, and loses the frames
    // behind the cut.
    std::ofstream(dir / "cut.avi", std::ios::binary) << whole.substr(0, whole.size() / 2);
    struct Case {
        std::string input;
        std::string warning;
    } cases[] = {
        {(dir / "gap").string(), (dir / "gap").string() + ": 2 numbered images are missing (f5.png is followed by f8.png)"},
        {(dir / "cut.avi").string(), (dir / "cut.avi").string() + " ended after "},
    };
    for (const Case &c : cases) {
        // Both cases and the run after them write into the same folder, so --force is needed from
        // the second on.
        const auto r = backdrop({"run", c.input, "-o", (dir / "out").string(), "--train", "2", "--force"});
        // A shortfall in the input is a warning and not an error: what could be read was run, so
        // the status stays 0.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, "backdrop: warning: " + c.warning)) << r.err;
        // The report and curves.json keep the warning: without ground truth
        // there is no metrics.json to hold it.
        EXPECT_TRUE(has(readText(dir / "out" / "report.html"), c.warning)) << c.input;
        EXPECT_TRUE(has(readText(dir / "out" / "curves.json"), c.warning)) << c.input;
    }
    // Run again to check the rest of the sentence. The number of frames actually read stands
    // between the two checked parts and is not pinned, since it depends on where the cut falls.
    const auto cut = backdrop({"run", (dir / "cut.avi").string(), "-o", (dir / "out").string(), "--train", "2", "--force"});
    EXPECT_TRUE(has(cut.err, "frames; its header announces 30")) << cut.err;
}

// A scene of 30 frames scored from frame 16, then broken one way.
TEST(RunnerCommand, ACdnetFolderThatDoesNotAddUpIsScoredAsFarAsItCanBe) {
    const fs::path dir = scratch("cdnet_add_up");
    struct Case {
        std::string what;
        // Gets the folder of a freshly made scene and damages it in one way before the run.
        std::function<void(const fs::path &)> breakIt;
        int status;
        std::string message;
        // Frames run and frames scored. Without input 20 the run ends at 19, which scores 16 to
        // 19, or 4. Without ground truth 16 it scores 17 to 30, or 14. A region up to 60 is cut at
        // 30, leaving 15. A region from 100 on leaves none.
        int frames, scored;
    } cases[] = {
        {"input gap", [](const fs::path &v) { fs::remove(v / "input" / "in000020.jpg"); }, 0,
         "input/in000020.jpg is missing: frames 1 to 19 are run, the 10 frames after the gap (up to in000030.jpg) are not",
         19, 4},
        {"first ground truth missing", [](const fs::path &v) { fs::remove(v / "groundtruth" / "gt000016.png"); }, 0,
         "ground truth gt000016.png missing: 14 of the 15 frames of the temporal region (16 to 30) scored", 30, 14},
        {"region beyond the video", [](const fs::path &v) { std::ofstream(v / "temporalROI.txt") << "16 60\n"; }, 0,
         "temporalROI.txt ends at frame 60, the video has 30 frames: frames 16 to 30 are scored", 30, 15},
        {"region after the video", [](const fs::path &v) { std::ofstream(v / "temporalROI.txt") << "100 200\n"; }, 1,
         "temporalROI.txt scores frames 100 to 200, the video has 30 frames: none can be scored", 30, 0},
    };
    for (const Case &c : cases) {
        const fs::path scene = dir / "scene";
        // The scene is made anew for each case, so the damage of one does not add to that of the
        // next.
        fs::remove_all(scene);
        synth(scene, "baseline", {"--frames", "30", "--first-scored", "16"});
        c.breakIt(scene);
        const fs::path out = dir / "out";
        const auto r = backdrop({"run", scene.string(), "-o", out.string(), "--force", "--train", "8"});
        EXPECT_EQ(r.status, c.status) << c.what << r.err;
        EXPECT_TRUE(has(r.err, c.message)) << c.what << ": " << r.err;
        // Holds for the failing case as well: when nothing can be scored, the masks and the
        // contact sheet of all 30 frames are still written.
        EXPECT_TRUE(fs::exists(out / numbered("bin", c.frames, ".png"))) << c.what;
        EXPECT_FALSE(fs::exists(out / numbered("bin", c.frames + 1, ".png"))) << c.what;
        EXPECT_TRUE(fs::exists(out / "contact.png")) << c.what;
        if (c.scored > 0) {
            const auto j = nlohmann::json::parse(readText(out / "metrics.json"));
            EXPECT_EQ(j.at("scored_frames").get<int>(), c.scored) << c.what;
            // Starts as false, so an empty list of warnings fails. The message shown on stderr
            // must also be kept in the file, whatever its place in the list.
            bool recorded = false;
            for (const auto &w : j.at("warnings")) recorded = recorded || has(w.get<std::string>(), c.message);
            EXPECT_TRUE(recorded) << c.what << ": " << j.at("warnings");
        } else {
            EXPECT_TRUE(has(r.err, "backdrop: error: " + scene.string() + ": none of the 30 frames run could be scored"))
                << r.err;
            // The folder still held the metrics.json of the case before. Its absence shows that
            // --force cleared it and that a run without scores writes none.
            EXPECT_FALSE(fs::exists(out / "metrics.json"));
        }
    }
}

// A CDnet folder whose region of interest cannot be used: the error says what it holds.
TEST(RunnerCommand, ACdnetFolderWithAnUnusableRegionIsRefusedWithWhatItHolds) {
    const fs::path dir = scratch("cdnet_bad_region");
    // Mat takes rows before columns: 10 rows and 12 columns, which the messages give width first
    // as 12 x 10. This differs from the size of the scene's frames.
    const auto small = [](const fs::path &file) { cv::imwrite(file.string(), cv::Mat(10, 12, CV_8UC1, cv::Scalar(255))); };
    struct Case {
        std::string what;
        // The scenes have 8 frames scored from frame 5, so gt000005.png is the first ground truth
        // picture that scoring needs.
        std::function<void(const fs::path &)> breakIt;
        std::string message;
    } cases[] = {
        {"words", [](const fs::path &v) { std::ofstream(v / "temporalROI.txt") << "abc\n"; },
         "temporalROI.txt: two frame numbers expected, from 1, first <= last, got \"abc\""},
        {"below 1", [](const fs::path &v) { std::ofstream(v / "temporalROI.txt") << "-5 20\n"; },
         "temporalROI.txt: two frame numbers expected, from 1, first <= last, got \"-5 20\""},
        {"region image", [&](const fs::path &v) { small(v / "ROI.bmp"); }, "ROI.bmp is 12 x 10, the frames are "},
        {"ground truth image", [&](const fs::path &v) { small(v / "groundtruth" / "gt000005.png"); },
         "gt000005.png is 12 x 10, the frames are "},
    };
    for (const Case &c : cases) {
        const fs::path scene = dir / "scene";
        fs::remove_all(scene);
        synth(scene, "baseline", {"--frames", "8", "--first-scored", "5"});
        c.breakIt(scene);
        const auto r = backdrop({"run", scene.string(), "-o", (dir / "out").string(), "--force", "--train", "2"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_TRUE(has(r.err, "backdrop: error: ")) << c.what << ": " << r.err;
        EXPECT_TRUE(has(r.err, c.message)) << c.what << ": " << r.err;
    }
    fs::remove_all(dir);
}

TEST(RunnerCommand, InputsOfTheWrongKindAreNamedForWhatTheyAre) {
    const fs::path dir = scratch("wrong_kind");
    synth(dir / "data" / "baseline" / "street", "baseline", {"--frames", "6", "--first-scored", "4"});
    // A two-channel image under a .jpg name.
    fs::create_directories(dir / "pam");
    for (int t = 1; t <= 3; ++t) {
        // The header is followed by all 8 * 6 * 2 = 96 bytes it announces. OpenCV picks the
        // decoder by content and not by name, so the file is read as a proper picture, and the
        // refusal is about its two channels.
        std::ofstream f(dir / "pam" / ("f" + std::to_string(t) + ".jpg"), std::ios::binary);
        f << "P7\nWIDTH 8\nHEIGHT 6\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" << std::string(8 * 6 * 2, '\x80');
    }
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"run", (dir / "data" / "baseline").string()},
         (dir / "data" / "baseline").string() + " is a CDnet category (video folders street): run one video with "
                                                "backdrop run " + (dir / "data" / "baseline" / "street").string()},
        {{"run", (dir / "pam").string(), "--train", "2"},
         "image " + (dir / "pam" / "f1.jpg").string() + " has 2 channels; frames must be grey (1), colour (3) or colour with alpha (4)"},
        {{"run", (dir / "data").string(), "-o", (dir / "data" / "out").string()},
         "output folder " + (dir / "data" / "out").string() + " is inside the input folder " + (dir / "data").string()},
        {{"run", (dir / "data" / "baseline" / "street").string(), "-o", (dir / "data" / "baseline" / "street").string()},
         "output folder " + (dir / "data" / "baseline" / "street").string() + " is the input folder"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        // Cases about the input get a harmless output folder. The ones that bring their own -o are
        // about where that folder lies, so theirs must not be replaced.
        if (std::find(args.begin(), args.end(), "-o") == args.end()) args.insert(args.end(), {"-o", (dir / "out").string()});
        const auto r = backdrop(args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_TRUE(has(r.err, "backdrop: error: " + c.message)) << r.err;
    }
    // Refused before anything was created: the input folder has neither gained an output folder
    // nor received a mask.
    EXPECT_FALSE(fs::exists(dir / "data" / "out"));
    EXPECT_FALSE(fs::exists(dir / "data" / "baseline" / "street" / "bin000001.png"));
}

TEST(RunnerCommand, ADatasetWithALoopAndOddNamesGivesValidResults) {
    const fs::path dir = scratch("odd_dataset");
    const fs::path root = dir / "data";
    // A quote in the category and a comma in the video's name: the first needs escaping in JSON
    // and in CSV, the second breaks a CSV row unless the field is quoted.
    synth(root / "cat\"q" / "street,1", "baseline", {"--frames", "8", "--first-scored", "5"});
    fs::create_symlink(root / "loop", root / "loop"); // a link to itself
    // A second loop one level down, where the videos of a category are looked for, so both levels
    // of the search must cope with a link that leads nowhere.
    fs::create_symlink(root / "cat\"q" / "self", root / "cat\"q" / "self");
    for (const char *jobs : {"1", "2"}) {
        const fs::path out = dir / (std::string("out") + jobs);
        const auto r = backdrop({"run", root.string(), "-o", out.string(), "--train", "4", "-j", jobs});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, "backdrop: warning: skipped " + (root / "loop").string() + ": ")) << r.err;
        EXPECT_TRUE(has(r.err, "backdrop: warning: skipped " + (root / "cat\"q" / "self").string() + ": ")) << r.err;
        const auto j = nlohmann::json::parse(readText(out / "metrics.json"));
        // The parser undoes the escaping, so equality with the plain name shows that it was
        // written as valid JSON and comes back unchanged.
        EXPECT_EQ(j.at("videos").at(0).at("category"), "cat\"q");
        EXPECT_EQ(j.at("videos").at(0).at("video"), "street,1");
        EXPECT_TRUE(j.at("categories").contains("cat\"q"));
        const std::string csv = readText(out / "results.csv");
        // Both names stand in quotes, and the quote inside the category is doubled, as CSV asks:
        // cat"q becomes "cat""q".
        EXPECT_TRUE(has(csv, "\nvideo,\"cat\"\"q\",\"street,1\",8,4,")) << csv;
    }
}

// Very short videos train on too few frames: the run says so, and still
// succeeds; at the floor it is quiet.
TEST(RunnerCommand, WarnsWhenAVideoIsTooShortToTrainWell) {
    const fs::path dir = scratch("short");
    for (const int frames : {6, 10}) {
        const fs::path scene = dir / ("scene" + std::to_string(frames));
        // Scoring starts right after the half used for training: at frame 4 of 6 and at frame 6 of
        // 10.
        synth(scene, "baseline", {"--frames", std::to_string(frames), "--first-scored", std::to_string(frames / 2 + 1)});
        // -q silences the ordinary output but must not silence this warning.
        const auto r = backdrop({"run", scene.string(), "-o", (dir / "out").string(), "--force", "-q", "--no-preview"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Without --train half the video is used: 6 frames give 3, below the floor of 5, and 10
        // frames give exactly 5, which is enough.
        const bool warned = r.err.find("the model trains on 3 frames only; below 5") != std::string::npos;
        EXPECT_EQ(warned, frames == 6) << r.err;
        if (frames == 10) {
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        }
    }
    fs::remove_all(dir);
}

} // namespace

namespace {

TEST(RunnerCommand, ASecondRunIntoAFolderInUseIsRefusedAtOnce) {
    const fs::path dir = scratch("in_use");
    imageFolder(dir / "five", 5);
    synth(dir / "data" / "baseline" / "street", "baseline", {"--frames", "12", "--first-scored", "7"});
    // An image folder and a dataset, so that both ways of running are shown to respect the
    // folder's holder.
    for (const char *input : {"five", "data"}) {
        const fs::path out = dir / (std::string("out_") + input);
        fs::create_directories(out);
        std::ofstream(out / "metrics.json") << "the other run's";
        const pid_t holder = test::folderHolder(out);
        // Must be checked before the kill further down: with a pid of -1 that call would signal
        // every process this user may signal.
        ASSERT_GT(holder, 0);
        // --force allows earlier results to be overwritten, but it must not override a run that is
        // still going on.
        const std::vector<std::string> run = {"run", (dir / input).string(), "-o", out.string(), "--train", "4",
                                              "--force"};
        const auto refused = backdrop(run);
        EXPECT_EQ(refused.status, 1) << input;
        EXPECT_NE(refused.err.find("backdrop: error: " + out.string() + " is in use by another backdrop run (pid " +
                                   std::to_string(holder) + ")\n"),
                  std::string::npos)
            << input << ": " << refused.err;
        // Listed before the report is tried and compared after it, so the list shows what the
        // refused run left behind: the one file planted above, with nothing added or removed.
        std::vector<std::string> left;
        for (const auto &e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
        // Nor is its report written again meanwhile.
        const auto report = backdrop({"report", out.string()});
        EXPECT_EQ(report.status, 1) << input;
        EXPECT_NE(report.err.find("backdrop: error: " + out.string() + " is in use by another backdrop run (pid " +
                                  std::to_string(holder) + ")\n"),
                  std::string::npos)
            << input << ": " << report.err;
        EXPECT_EQ(left, std::vector<std::string>{"metrics.json"}) << input;
        EXPECT_EQ(readText(out / "metrics.json"), "the other run's") << input;
        // A holder that is killed holds nothing.
        kill(holder, SIGKILL);
        // Waits until the holder has really ended, and collects it. Without this the next run
        // could start while the folder is still held.
        waitpid(holder, nullptr, 0);
        const auto after = backdrop(run);
        EXPECT_EQ(after.status, 0) << input << ": " << after.err;
        EXPECT_NE(readText(out / "metrics.json"), "the other run's") << input;
    }
    fs::remove_all(dir);
}

TEST(RunnerCommand, AKilledRunsTemporaryIsNamedThenRemoved) {
    const fs::path dir = scratch("killed");
    synth(dir / "scene", "baseline", {"--frames", "300", "--first-scored", "21"});
    const fs::path out = dir / "out", temporary = out / ".preview.tmp.mp4";
    // Killed outright once the preview is being written.
    const std::string script = "\"$0\" run \"$1\" -o \"$2\" --train 20 & pid=$!; "
                               "n=0; while [ ! -e \"$2/.preview.tmp.mp4\" ] || [ ! -e \"$2/bin000001.png\" ]; do "
                               "n=$((n+1)); [ $n -gt 2000 ] && break; sleep 0.01; done; kill -KILL $pid; wait $pid";
    // Waits for both the preview's temporary and the first mask, because the refusal below must
    // name both; after 2000 rounds of 0.01 s it gives up. SIGKILL cannot be caught, so the run has
    // no chance to tidy up. The status is not looked at.
    runCommand({"sh", "-c", script, kBinary, (dir / "scene").string(), out.string()});
    // The two assertions make sure that the kill came at the right moment: the temporary is there
    // and the finished preview is not.
    ASSERT_TRUE(fs::exists(temporary));
    ASSERT_FALSE(fs::exists(out / "preview.mp4")) << "finished before the kill; make the scene longer";
    const std::vector<std::string> run = {"run", (dir / "scene").string(), "-o", out.string(), "--train", "20",
                                          "--max-frames", "40"};
    // The kill may catch a mask's temporary too: each is named.
    const std::string killed = " of an earlier backdrop run that was stopped before it finished (";
    const auto refused = backdrop(run);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("already holds results (bin000001.png, and temporaries" + killed), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find(".preview.tmp.mp4)); use --force to overwrite them"), std::string::npos) << refused.err;
    // A refused run removes nothing, not even what a dead run left.
    EXPECT_TRUE(fs::exists(temporary));
    std::vector<std::string> forced = run;
    forced.push_back("--force");
    const auto r = backdrop(forced);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t warning = r.err.find("backdrop: warning: " + out.string() + ": found and removed ");
    ASSERT_NE(warning, std::string::npos) << r.err;
    // Cut from the warning to the end of its line, so the two checks that follow cannot be met by
    // text from another message.
    const std::string line = r.err.substr(warning, r.err.find('\n', warning) - warning);
    EXPECT_NE(line.find(killed), std::string::npos) << line;
    EXPECT_NE(line.find(".preview.tmp.mp4)"), std::string::npos) << line;
    EXPECT_FALSE(fs::exists(temporary));
    cv::VideoCapture preview((out / "preview.mp4").string());
    ASSERT_TRUE(preview.isOpened());
    // The new run is limited to 40 frames and the killed one was not, so this length shows that
    // the preview was made anew and not completed from the old temporary.
    EXPECT_EQ(static_cast<int>(preview.get(cv::CAP_PROP_FRAME_COUNT)), 40);
    fs::remove_all(dir);
}

} // namespace

namespace {

TEST(RunnerCommand, APreviewCutShortByAFullDiskIsNamedAsLostAndNothingElseIsSaid) {
    const fs::path dir = scratch("full_disk");
    {
        // Tries to open an H.264 writer, since the exact message expected below names preview.mp4.
        // The writer is gone at the end of the block, so its file can then be deleted.
        cv::VideoWriter probe((dir / "probe.mp4").string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('a', 'v', 'c', '1'),
                              10, cv::Size(32, 16));
        if (!probe.isOpened()) GTEST_SKIP() << "no H.264 encoder: the preview is MJPEG here";
    }
    fs::remove(dir / "probe.mp4");
    fs::create_directories(dir / "noise");
    cv::RNG rng(3);
    // Noise hardly compresses, so forty frames of it push the video past the limit, while a mask
    // has just 64 * 48 = 3072 pixels and stays far below it.
    for (int t = 1; t <= 40; ++t) {
        cv::Mat f(48, 64, CV_8UC3);
        rng.fill(f, cv::RNG::UNIFORM, 0, 256);
        cv::imwrite((dir / "noise" / ("f" + std::to_string(t) + ".png")).string(), f);
    }
    // Files of this run may grow to 16 KB: the masks fit, the preview of noise does not.
    const fs::path out = dir / "out";
    // The shell sets the limit and then starts the command, which inherits it. A write beyond the
    // limit raises SIGXFSZ, whose default is to end the process, so status 1 with a message
    // requires that the run does not die of it. --no-contact leaves out another picture full of
    // noise.
    const auto r = runCommand({kBinary, "run", (dir / "noise").string(), "-o", out.string(), "--train", "10",
                               "--no-contact", "-q"},
                              "ulimit -f 16;");
    EXPECT_EQ(r.status, 1);
    // The whole of stderr is compared, not a part: no line from the video library and no second
    // message may appear beside this one.
    EXPECT_EQ(r.err, "backdrop: error: cannot write " + out.string() + "/preview.mp4: the file written does not "
                     "open (is the disk full?); the preview video of the 40 frames is lost (its temporary removed)\n");
    EXPECT_TRUE(validPng(out / "mask000040.png"));
    // The broken video must not stand under its final name, where it could be taken for a good
    // one.
    EXPECT_TRUE(runner::previewVideoIn(out.string()).empty());
    for (const auto &e : fs::directory_iterator(out))
        EXPECT_NE(e.path().filename().string()[0], '.') << "temporary file left: " << e.path();
    fs::remove_all(dir);
}

} // namespace

namespace {

TEST(RunnerCommand, AnImageBombIsRefusedFromItsHeaderWithTheNumbers) {
    const fs::path dir = scratch("bomb");
    // Four good frames, then one whose header claims 100000 x 100000 (40 GB decoded).
    imageFolder(dir / "frames", 4);
    // Just the header is needed: the size must be read and refused before any pixels are decoded,
    // so the file itself stays small.
    test::headerOnlyPng(dir / "frames" / "f5.png", 100000, 100000);
    const auto r = backdrop({"run", (dir / "frames").string(), "-o", (dir / "out").string(), "--train", "2"});
    EXPECT_EQ(r.status, 1);
    // Stops before the amounts of memory, which depend on the machine; the checks below pin the
    // unit and the way the budget was set.
    const std::string claim = "backdrop: error: image " + (dir / "frames" / "f5.png").string() +
                              ": 100000 x 100000 pixels (4 channels of 8 bits); the 2 training frames and ";
    EXPECT_NE(r.err.find(claim), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" TB, over the memory budget of "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" (half of this machine's memory; --max-memory sets it)\n"), std::string::npos) << r.err;
    // The frames before it are done.
    EXPECT_TRUE(validPng(dir / "out" / "mask000004.png"));
    // A budget given: frames of 32 x 24 (9 bytes a pixel in flight) pass 64K as soon as a few are held.
    const auto small = backdrop({"run", (dir / "frames").string(), "-o", (dir / "small").string(), "--train", "2",
                                 "--max-memory", "64K"});
    // At 9 bytes a pixel a frame of 32 x 24 takes 6912 bytes, so nine fit into 64 KB and a tenth
    // does not. Which image is refused is not pinned, so the message is checked in pieces around
    // its name.
    EXPECT_EQ(small.status, 1);
    EXPECT_NE(small.err.find("backdrop: error: image "), std::string::npos) << small.err;
    EXPECT_NE(small.err.find(": 32 x 24 pixels (3 channels of 8 bits); the 2 training frames and "), std::string::npos)
        << small.err;
    EXPECT_NE(small.err.find(", over the memory budget of 64.0 KB (--max-memory)\n"), std::string::npos) << small.err;
    fs::remove_all(dir);
}

} // namespace
