// The hard scenes made of real footage: sizes and lengths, labels that agree
// with the pictures (anti-aliased rims, cast shadows, the light change),
// noise that grows with the signal and is shared by the channels, and the
// CDnet layout on disk. Skipped when the footage is not there.
#include "synth/HardScene.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace backdrop::runner;
namespace fs = std::filesystem;

namespace {

class HardSceneTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        try {
            footage = std::make_unique<HardFootage>(loadHardFootage(BACKDROP_DATA_DIR));
        } catch (const std::exception &e) {
            missing = e.what();
        }
    }
    void SetUp() override {
        if (!footage) GTEST_SKIP() << missing;
    }
    static std::unique_ptr<HardFootage> footage;
    static std::string missing;
};
std::unique_ptr<HardFootage> HardSceneTest::footage;
std::string HardSceneTest::missing;

cv::Mat grey(const cv::Mat &bgr) {
    cv::Mat g;
    cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
    g.convertTo(g, CV_64F);
    return g;
}

TEST(HardFootage, MissingFootageIsNamed) {
    try {
        loadHardFootage("/nonexistent-footage");
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent-footage/vtest.avi not found"), std::string::npos) << e.what();
    }
}

TEST_F(HardSceneTest, EveryScene320By240WithItsLengthAndOnlyCdnetLabels) {
    std::vector<std::string> names = hardCategories();
    names.insert(names.end(), failureModeCategories().begin(), failureModeCategories().end());
    for (const std::string &name : names) {
        HardScene scene(name, *footage);
        const bool shortClip = name == "shortClip";
        EXPECT_EQ(scene.frames(), shortClip ? 40 : 400) << name;
        EXPECT_EQ(scene.firstScored(), shortClip ? 21 : 101) << name;
        cv::Mat bgr, truth;
        scene.render(scene.frames() - 5, bgr, truth);
        ASSERT_EQ(bgr.size(), cv::Size(320, 240)) << name;
        ASSERT_EQ(bgr.type(), CV_8UC3);
        const cv::Mat known = (truth == 0) | (truth == 50) | (truth == 170) | (truth == 255);
        EXPECT_EQ(cv::countNonZero(known), 320 * 240) << name;
        const bool shadows = name == "castShadow" || name == "hardMix" || name == "crowdedTraining" || name == "lowFrameRate";
        if (name != "hardMix") { // its walkers may have gone by then
            EXPECT_EQ(cv::countNonZero(truth == 50) > 0, shadows) << name;
        }
    }
}

// Objects move by fractions of a pixel and are drawn with 16 samples a
// pixel: their rims are partly covered (170), so a fully covered pixel
// seldom touches an uncovered one (only where an edge runs along a pixel
// boundary at the samples' quarter-pixel steps, and at the lamp post in
// front); inside, 255.
TEST_F(HardSceneTest, RimsOfObjectsArePartlyCovered) {
    HardScene scene("busyStreet", *footage);
    for (int t : {150, 260, 301}) {
        cv::Mat bgr, truth;
        scene.render(t, bgr, truth);
        int full = 0, rim = 0, touching = 0;
        for (int r = 1; r + 1 < truth.rows; ++r)
            for (int c = 1; c + 1 < truth.cols; ++c) {
                const uint8_t v = truth.at<uint8_t>(r, c);
                full += v == 255;
                rim += v == 170;
                if (v != 255) continue;
                for (const cv::Point d : {cv::Point(1, 0), cv::Point(-1, 0), cv::Point(0, 1), cv::Point(0, -1)})
                    touching += truth.at<uint8_t>(r + d.y, c + d.x) == 0;
            }
        EXPECT_GT(full, 300) << t;
        EXPECT_GT(rim, full / 8) << t;
        EXPECT_LT(touching, rim / 2) << t;
    }
}

// A shadow darkens textured ground by about 0.55 to 0.68 per channel and
// keeps its texture; the light of parkedLightChange falls by a fifth.
TEST_F(HardSceneTest, ShadowsAndLightAsLabelled) {
    HardScene shadows("castShadow", *footage);
    cv::Mat empty, emptyTruth, bgr, truth;
    shadows.render(50, empty, emptyTruth);
    ASSERT_EQ(cv::countNonZero(emptyTruth), 0);
    shadows.render(260, bgr, truth);
    const cv::Mat shadow = truth == 50;
    ASSERT_GT(cv::countNonZero(shadow), 300);
    const double ratio = cv::mean(grey(bgr), shadow)[0] / cv::mean(grey(empty), shadow)[0];
    EXPECT_GT(ratio, 0.5);
    EXPECT_LT(ratio, 0.72);
    const cv::Mat still = truth == 0;
    EXPECT_NEAR(cv::mean(grey(bgr), still)[0] / cv::mean(grey(empty), still)[0], 1.0, 0.01);

    HardScene light("parkedLightChange", *footage);
    cv::Mat before, after, t1, t2;
    light.render(100, before, t1);
    light.render(300, after, t2);
    const cv::Mat ground = (t1 == 0) & (t2 == 0);
    EXPECT_NEAR(cv::mean(grey(after), ground)[0] / cv::mean(grey(before), ground)[0], 0.8, 0.03);
    EXPECT_EQ(cv::countNonZero(t2 == 255) > 500, true) << "the car is parked at frame 300";
}

// Two frames of the empty street: their difference is the noise of both.
// It is larger on bright ground than on dark, and the channels share it.
TEST_F(HardSceneTest, NoiseGrowsWithTheSignalAndIsSharedByTheChannels) {
    HardScene scene("castShadow", *footage);
    cv::Mat a, b, ta, tb;
    scene.render(20, a, ta);
    scene.render(21, b, tb);
    cv::Mat da, db;
    a.convertTo(da, CV_64FC3);
    b.convertTo(db, CV_64FC3);
    const cv::Mat d = da - db, level = grey(a);
    std::vector<cv::Mat> ch;
    cv::split(d, ch);
    double dark = 0, bright = 0, nd = 0, nb = 0, s01 = 0, s00 = 0, s11 = 0;
    for (int r = 0; r < d.rows; ++r)
        for (int c = 0; c < d.cols; ++c) {
            const double x = ch[0].at<double>(r, c), y = ch[1].at<double>(r, c), v = x * x + y * y;
            if (level.at<double>(r, c) < 90) dark += v, ++nd;
            if (level.at<double>(r, c) > 170) bright += v, ++nb;
            s01 += x * y;
            s00 += x * x;
            s11 += y * y;
        }
    ASSERT_GT(nd, 1000);
    ASSERT_GT(nb, 1000);
    EXPECT_GT(bright / nb, 1.3 * dark / nd);
    EXPECT_GT(s01 / std::sqrt(s00 * s11), 0.3);
    EXPECT_EQ(cv::countNonZero(ta), 0);
}

TEST_F(HardSceneTest, ForegroundFreeFoliageMovesAndScenesRepeat) {
    HardScene tree("foliage", *footage);
    cv::Mat a, b, ta, tb;
    tree.render(30, a, ta);
    tree.render(31, b, tb);
    EXPECT_EQ(cv::countNonZero(ta) + cv::countNonZero(tb), 0);
    cv::Mat d;
    cv::absdiff(grey(a), grey(b), d);
    EXPECT_GT(cv::countNonZero(d > 25), 200) << "the leaves move";
    HardScene again("foliage", *footage);
    cv::Mat c, tc;
    again.render(31, c, tc);
    EXPECT_EQ(cv::norm(b, c, cv::NORM_INF), 0.0);
}

// Each failure-mode scene shows its failure: measured on the ground (truth
// 0 in both frames) or on the objects, against numbers the scene was built
// to show.
double groundRatio(const HardScene &scene, int before, int after) {
    cv::Mat a, b, ta, tb;
    scene.render(before, a, ta);
    scene.render(after, b, tb);
    const cv::Mat ground = (ta == 0) & (tb == 0);
    return cv::mean(grey(b), ground)[0] / cv::mean(grey(a), ground)[0];
}

TEST_F(HardSceneTest, FailureModesChangeTheLightAsBuilt) {
    struct Case {
        const char *scene;
        int before, after;
        double ratio, tolerance;
    } cases[] = {
        {"lightDrop", 150, 153, 0.4, 0.03},   // down to 40 % within 3 frames
        {"lightDrop", 150, 152, 0.6, 0.04},   // on the way down
        {"lightDrop", 150, 310, 1.0, 0.02},   // back 150 frames later
        {"gainJump", 119, 121, 0.8, 0.03},    // a white bus enters: exposure x 0.8 at once
        {"gainJump", 209, 211, 1.25, 0.04},   // a dark truck: x 1.25
        {"hardMix", 100, 300, 0.8, 0.03},     // dims by a fifth
        {"cleanStreet", 100, 300, 1.0, 0.01}, // nothing changes
    };
    for (const Case &c : cases) {
        HardScene scene(c.scene, *footage);
        EXPECT_NEAR(groundRatio(scene, c.before, c.after), c.ratio, c.tolerance) << c.scene << " " << c.after;
    }
}

TEST_F(HardSceneTest, FailureModesAsDescribed) {
    // Every training frame of crowdedTraining has people in view.
    HardScene crowded("crowdedTraining", *footage);
    cv::Mat bgr, truth;
    for (int t = 1; t <= 100; t += 11) {
        crowded.render(t, bgr, truth);
        EXPECT_GT(cv::countNonZero(truth == 255), 400) << t;
        EXPECT_GT(cv::countNonZero(truth == 50), 100) << t;
    }
    // Thermal: one grey value per pixel; people only a few levels above the ground.
    HardScene thermal("thermal", *footage);
    thermal.render(200, bgr, truth);
    std::vector<cv::Mat> ch;
    cv::split(bgr, ch);
    EXPECT_EQ(cv::norm(ch[0], ch[1], cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(ch[1], ch[2], cv::NORM_INF), 0.0);
    const double object = cv::mean(grey(bgr), truth == 255)[0], ground = cv::mean(grey(bgr), truth == 0)[0];
    EXPECT_GT(object - ground, 4.0);
    EXPECT_LT(object - ground, 20.0);
    // Night: a quarter of the light or less away from the lamps.
    HardScene night("night", *footage), day("cleanStreet", *footage);
    cv::Mat dark, lit, t1, t2;
    night.render(50, dark, t1);
    day.render(50, lit, t2);
    EXPECT_LT(cv::mean(grey(dark))[0], 0.4 * cv::mean(grey(lit))[0]);
    // Snow: bright specks the truth calls background.
    HardScene snow("snow", *footage);
    snow.render(50, bgr, truth);
    EXPECT_EQ(cv::countNonZero(truth), 0);
    EXPECT_GT(cv::countNonZero(grey(bgr) > 200), 300);
    // A low frame rate: people jump several pixels between frames.
    HardScene slow("lowFrameRate", *footage);
    cv::Mat a, b;
    slow.render(200, bgr, a);
    slow.render(201, bgr, b);
    EXPECT_GT(cv::countNonZero((a == 255) != (b == 255)), cv::countNonZero(a == 255) / 2);
}

TEST_F(HardSceneTest, WritesTheCdnetLayout) {
    const fs::path dir = backdrop::test::scratchDir("hard_scene") / "shortClip";
    EXPECT_EQ(writeHardScene(dir.string(), "shortClip", *footage), 40);
    std::ifstream roi(dir / "temporalROI.txt");
    int first = 0, last = 0;
    roi >> first >> last;
    EXPECT_EQ(first, 21);
    EXPECT_EQ(last, 40);
    EXPECT_TRUE(fs::is_regular_file(dir / "ROI.bmp"));
    EXPECT_TRUE(fs::is_regular_file(dir / "input" / "in000040.jpg"));
    EXPECT_FALSE(fs::exists(dir / "input" / "in000041.jpg"));
    const cv::Mat gt = cv::imread((dir / "groundtruth" / "gt000030.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(gt.type(), CV_8UC1);
    EXPECT_GT(cv::countNonZero(gt == 255), 300);
}

} // namespace
