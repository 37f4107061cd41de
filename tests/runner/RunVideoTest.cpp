// runVideo on frame sources made in the test: training length when the
// video ends early, the contact sheet's choice of frames.
#include "run/RunVideo.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>

using namespace backdrop::runner;
namespace fs = std::filesystem;

namespace {

// `count` flat frames of 24 x 16, frame i (from 1) of grey level 6 i, that
// announce `announced` frames (-1: unknown, like a camera).
class GreySource : public FrameSource {
  public:
    GreySource(int count, int announced) : count_(count), announced_(announced) { name_ = "grey frames"; }
    bool read(cv::Mat &bgr) override {
        if (next_ >= count_) return false;
        ++next_;
        bgr = cv::Mat(16, 24, CV_8UC3, cv::Scalar::all(6 * next_));
        return true;
    }
    int frameCount() const override { return announced_; }

  private:
    int count_, announced_, next_ = 0;
};

fs::path freshDir(const std::string &name) { return backdrop::test::scratchDir("pipeline_" + name); }

TEST(RunVideo, TrainingLengthFollowsTheVideoUnlessGiven) {
    Plugins plugins(BACKDROP_PLUGIN_DIR);
    struct Case {
        int frames, announced;
        bool fit;  // train on half a short video instead of refusing it
        int train;
        int trained; // -1: refused
    } cases[] = {
        {30, -1, true, 100, 15},    // ends before 100: half of it
        {30, 444, true, 100, 15},   // announces more than it holds
        {150, 150, true, 100, 75},  // known to be shorter than 200
        {250, -1, true, 100, 100},
        {30, -1, false, 20, 20},
        {30, -1, false, 40, -1},    // asked for more than there is
        {30, 30, false, 40, -1},
    };
    for (const Case &c : cases) {
        const fs::path dir = freshDir("train");
        GreySource source(c.frames, c.announced);
        RunSettings s;
        s.trainingFrames = c.train;
        s.fitTrainingToVideo = c.fit;
        s.preview = false;
        s.contactSheet = false;
        if (c.trained < 0) {
            EXPECT_THROW(runVideo(source, dir.string(), s, plugins), RunError) << c.frames << " " << c.train;
            continue;
        }
        const VideoResult r = runVideo(source, dir.string(), s, plugins);
        EXPECT_EQ(r.trainingFrames, c.trained) << c.frames << " " << c.announced;
        EXPECT_EQ(r.frames, c.frames);
        EXPECT_TRUE(fs::exists(dir / "mask000001.png"));
        EXPECT_TRUE(fs::exists(dir / numberedName("mask", c.frames, ".png")));
        EXPECT_FALSE(fs::exists(dir / numberedName("mask", c.frames + 1, ".png")));
        fs::remove_all(dir);
    }
}

TEST(RunVideo, ContactSheetShowsEvenlySpacedFramesFromFirstToLast) {
    Plugins plugins(BACKDROP_PLUGIN_DIR);
    const fs::path dir = freshDir("contact");
    GreySource source(37, -1);
    RunSettings s;
    s.trainingFrames = 5;
    s.preview = false;
    s.contactRows = 4;
    const VideoResult r = runVideo(source, dir.string(), s, plugins);
    const cv::Mat sheet = cv::imread(r.contactPath);
    ASSERT_EQ(sheet.size(), cv::Size(3 * 24, 4 * 16));
    std::vector<int> shown;
    for (int row = 0; row < 4; ++row) // the frame's grey level, away from the frame number
        shown.push_back(sheet.at<cv::Vec3b>(16 * row + 15, 23)[1] / 6);
    // Frames 1, about 13, about 25 and 37 of 37.
    EXPECT_EQ(shown.front(), 1);
    EXPECT_EQ(shown.back(), 37);
    EXPECT_NEAR(shown[1], 13, 4);
    EXPECT_NEAR(shown[2], 25, 4);
    fs::remove_all(dir);
}

} // namespace
