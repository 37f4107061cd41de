// The synthetic scenes: deterministic, in the CDnet layout, and with ground
// truth that agrees with the pictures.
#include "synth/SyntheticScene.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace backdrop::runner;
namespace fs = std::filesystem;

namespace {

// Largest channel difference of each pixel.
cv::Mat channelDistance(const cv::Mat &a, const cv::Mat &b) {
    // Gives one 8-bit channel, which countNonZero needs. Pixels (10, 20, 30) and (12, 15, 30) are
    // 5 apart. Both images must have three channels.
    cv::Mat d;
    cv::absdiff(a, b, d);
    std::vector<cv::Mat> ch;
    cv::split(d, ch);
    return cv::max(cv::max(ch[0], ch[1]), ch[2]);
}

// Two scenes built separately from equal options must agree in every pixel and label. Another seed
// must change more than 1000 of the 19,200 pixels, about 5 %, so the default seed must not be 2.
TEST(SyntheticScene, SameSeedSameFramesOtherSeedOtherFrames) {
    SceneOptions a, b;
    b.seed = 2;
    SyntheticScene s1("shadow", a), s2("shadow", a), s3("shadow", b);
    cv::Mat f1, f2, f3, t1, t2, t3;
    s1.render(150, f1, t1);
    s2.render(150, f2, t2);
    s3.render(150, f3, t3);
    EXPECT_EQ(cv::countNonZero(channelDistance(f1, f2)), 0);
    EXPECT_EQ(cv::countNonZero(t1 != t2), 0);
    EXPECT_GT(cv::countNonZero(channelDistance(f1, f3)), 1000);
}

TEST(SyntheticScene, LabelsAreCdnetLabelsWhereTheCategoryPutsThem) {
    struct Case {
        const char *category;
        bool shadows, outsideRoi;
    } cases[] = {{"baseline", false, true}, {"shadow", true, false}, {"cameraJitter", false, false},
                 {"intermittentObjectMotion", false, false}};
    for (const Case &c : cases) {
        SyntheticScene scene(c.category);
        long shadow = 0, outside = 0, motion = 0;
        // Counts are summed over the three frames, so a label need not show in each of them, only
        // somewhere among them.
        for (int t : {110, 160, 200}) {
            cv::Mat bgr, truth;
            scene.render(t, bgr, truth);
            ASSERT_EQ(truth.size(), cv::Size(160, 120));
            ASSERT_EQ(bgr.type(), CV_8UC3);
            // CDnet's labels: 0 static, 50 shadow, 85 outside the region of interest, 255 moving.
            // Its label 170 for unknown motion is not accepted here.
            const cv::Mat known = (truth == 0) | (truth == 50) | (truth == 85) | (truth == 255);
            EXPECT_EQ(cv::countNonZero(known), 160 * 120) << c.category;
            shadow += cv::countNonZero(truth == 50);
            outside += cv::countNonZero(truth == 85);
            motion += cv::countNonZero(truth == 255);
            EXPECT_EQ(cv::countNonZero(truth == 85), cv::countNonZero(scene.roi() == 0)) << c.category;
        }
        EXPECT_EQ(shadow > 0, c.shadows) << c.category;
        // Three frames times the area of 8 full rows of 160 pixels, 3840 in all. The check changes
        // if the frame list above does.
        EXPECT_EQ(outside, c.outsideRoi ? 3 * 8 * 160 : 0) << c.category;
        EXPECT_GT(motion, 500) << c.category;
    }
}

// Against the empty scene of frame 1: static pixels differ by sensor noise
// only (3 per channel in each frame, so 6 sigma of a difference is 25),
// shadow pixels are darker by a bounded ratio, and moving objects show.
TEST(SyntheticScene, GroundTruthAgreesWithThePictures) {
    // Frame 1 serves as the empty scene, so it is first asserted to hold no moving pixel; an
    // object in it would spoil every comparison that follows.
    for (const char *category : {"baseline", "shadow", "slowObject"}) {
        SyntheticScene scene(category);
        cv::Mat empty, emptyTruth;
        scene.render(1, empty, emptyTruth);
        ASSERT_EQ(cv::countNonZero(emptyTruth == 255), 0) << category;
        for (int t : {130, 180}) {
            cv::Mat bgr, truth;
            scene.render(t, bgr, truth);
            const cv::Mat d = channelDistance(bgr, empty);
            // Pixels labelled 50 or 85 are in neither mask; shadows are judged by their ratio
            // further down.
            const cv::Mat still = truth == 0, moving = truth == 255;
            EXPECT_EQ(cv::countNonZero(still & (d > 25)), 0) << category << " frame " << t;
            // Most object pixels stand out; a grey walker on the grey road does not, on purpose.
            EXPECT_GT(cv::countNonZero(moving & (d > 25)), cv::countNonZero(moving) / 2) << category << " frame " << t;
            // Brightness ratio R + G + B now over R + G + B in the empty scene.
            cv::Mat now, before, ratio;
            // Floats are needed before adding the channels, because a sum in 8 bits would saturate
            // at 255.
            bgr.convertTo(now, CV_32FC3);
            empty.convertTo(before, CV_32FC3);
            // The 1 x 3 matrix turns three channels into their sum. A pixel summing to 108 now and
            // 180 in the empty scene has ratio 0.6, inside the limits below.
            cv::transform(now, now, cv::Matx13f(1, 1, 1));
            cv::transform(before, before, cv::Matx13f(1, 1, 1));
            cv::divide(now, before, ratio);
            const cv::Mat shadow = truth == 50;
            const cv::Mat darkEnough = (ratio > 0.5) & (ratio < 0.8);
            // Comparison masks hold 0 or 255, so ~ inverts them exactly. A scene without shadow
            // labels passes this line with nothing to test.
            EXPECT_EQ(cv::countNonZero(shadow & ~darkEnough), 0) << category << " frame " << t;
        }
    }
}

// For each frame the 25 shifts from -2 to 2 in both directions are tried until one leaves no
// static pixel more than 25 away from frame 1. The labels come from the shaken frame itself, so
// moving objects are left out.
TEST(SyntheticScene, CameraShakeMovesTheWholeViewByAtMostTwoPixels) {
    SyntheticScene scene("cameraJitter");
    cv::Mat reference, referenceTruth;
    scene.render(1, reference, referenceTruth);
    int shaken = 0;
    for (int t : {5, 20, 60, 140}) {
        cv::Mat bgr, truth;
        scene.render(t, bgr, truth);
        // Some shift of at most 2 pixels lines the still part up with frame 1.
        bool matched = false;
        for (int dy = -2; dy <= 2 && !matched; ++dy)
            for (int dx = -2; dx <= 2 && !matched; ++dx) {
                // The margin of 4 keeps the shifted window inside the picture: moved by 2 it spans
                // columns 6 to 157 of 160.
                const cv::Rect inner(4, 4, 152, 112);
                const cv::Mat d = channelDistance(bgr(inner), reference(inner + cv::Point(dx, dy)));
                if (cv::countNonZero((truth(inner) == 0) & (d > 25)) == 0) {
                    matched = true;
                    // Adds 1 when the matching shift is not zero.
                    shaken += dx != 0 || dy != 0;
                }
            }
        EXPECT_TRUE(matched) << "frame " << t;
    }
    // Without this, a camera that never moves would pass, as the zero shift is among those tried.
    EXPECT_GT(shaken, 0);
}

// A short scene of 12 frames is written and read back from disk. Numbering starts at 1, so the
// first and last files are 000001 and 000012 and there must be no 000013.
TEST(SyntheticScene, WritesTheCdnetLayout) {
    const fs::path dir = backdrop::test::scratchDir("synth") / "scene";
    SceneOptions o;
    o.frames = 12;
    o.firstScored = 7;
    EXPECT_EQ(writeSyntheticScene(dir.string(), "lightChange", o), 12);
    std::ifstream roiText(dir / "temporalROI.txt");
    std::stringstream text;
    text << roiText.rdbuf();
    // The first scored frame and the last frame, taken from the options above.
    EXPECT_EQ(text.str(), "7 12\n");
    EXPECT_EQ(cv::imread((dir / "ROI.bmp").string(), cv::IMREAD_GRAYSCALE).size(), cv::Size(160, 120));
    for (int t : {1, 12}) {
        char name[32];
        std::snprintf(name, sizeof name, "input/in%06d.jpg", t);
        EXPECT_EQ(cv::imread((dir / name).string()).size(), cv::Size(160, 120)) << name;
        std::snprintf(name, sizeof name, "groundtruth/gt%06d.png", t);
        // IMREAD_UNCHANGED keeps the stored type; by default imread would turn a grey file into
        // three channels and hide what was written.
        EXPECT_EQ(cv::imread((dir / name).string(), cv::IMREAD_UNCHANGED).type(), CV_8UC1) << name;
    }
    EXPECT_FALSE(fs::exists(dir / "input" / "in000013.jpg"));
    EXPECT_THROW(SyntheticScene("rain"), std::invalid_argument);
    fs::remove_all(dir);
}

} // namespace
