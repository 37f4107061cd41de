// backdrop baseline: OpenCV's subtractors by name, their shadows counted as
// background, and a run whose masks and scores are what OpenCV's own
// subtractor gives on the same frames, recounted here from the files.
#include "run/BaselineRun.h"
#include "synth/SyntheticScene.h"

#include "ScratchDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <fstream>

using namespace backdrop::runner;
using namespace backdrop::runner::baseline;

namespace {

TEST(Baseline, OnlyFullForegroundIsForeground) {
    const cv::Mat output = (cv::Mat_<uint8_t>(1, 5) << 0, 127, 128, 254, 255);
    const cv::Mat mask = baselineMask(output);
    EXPECT_EQ(std::vector<uint8_t>(mask.begin<uint8_t>(), mask.end<uint8_t>()), (std::vector<uint8_t>{0, 0, 0, 0, 255}));
}

TEST(Baseline, EachMethodByNameAndNoOther) {
    for (const char *m : {"mog2", "knn", "gsoc", "lsbp", "cnt", "gmg", "mog"}) EXPECT_TRUE(createBaseline(m)) << m;
    for (const char *m : {"MOG2", "", "vibe"}) {
        try {
            createBaseline(m);
            ADD_FAILURE() << m;
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(std::string(e.what()), std::string("--method ") + m + ": not one of mog2, knn, gsoc, lsbp, cnt, gmg, mog");
        }
    }
}

std::string name(const char *pattern, int t) {
    char text[32];
    std::snprintf(text, sizeof text, pattern, t);
    return text;
}

// A scratch folder holding `scene`: a synthetic scene of 24 frames of
// `category`, scored from frame 13.
std::filesystem::path withScene(const std::string &name, const std::string &category) {
    const auto dir = backdrop::test::scratchDir(name);
    SceneOptions scene;
    scene.frames = 24;
    scene.firstScored = 13;
    writeSyntheticScene((dir / "scene").string(), category, scene);
    return dir;
}

TEST(Baseline, ARunGivesOpenCvsMasksAndScoresThem) {
    const auto dir = withScene("baseline", "shadow");
    const VideoResult r = runBaseline((dir / "scene").string(), (dir / "out").string(), "mog2", false, 0);
    EXPECT_EQ(r.frames, 24);
    EXPECT_EQ(r.scoredFrames, 12);
    // The same subtractor run here over the same frames, and the scores counted from the files.
    cv::Ptr<cv::BackgroundSubtractor> mog2 = cv::createBackgroundSubtractorMOG2();
    const cv::Mat roi = cv::imread((dir / "scene" / "ROI.bmp").string(), cv::IMREAD_GRAYSCALE);
    uint64_t tp = 0, fp = 0, fn = 0, tn = 0;
    cv::Mat output;
    for (int t = 1; t <= 24; ++t) {
        mog2->apply(cv::imread((dir / "scene" / "input" / name("in%06d.jpg", t)).string()), output);
        const cv::Mat written = cv::imread((dir / "out" / name("bin%06d.png", t)).string(), cv::IMREAD_GRAYSCALE);
        ASSERT_EQ(written.size(), output.size()) << t;
        EXPECT_EQ(cv::countNonZero(written != (output == 255)), 0) << t;
        if (t < 13) continue;
        const cv::Mat truth = cv::imread((dir / "scene" / "groundtruth" / name("gt%06d.png", t)).string(),
                                         cv::IMREAD_GRAYSCALE);
        for (int i = 0; i < static_cast<int>(truth.total()); ++i) {
            const uint8_t label = truth.data[i];
            if (!roi.data[i] || label == 85 || label == 170) continue;
            const bool on = written.data[i] == 255, moving = label == 255;
            tp += on && moving;
            fp += on && !moving;
            fn += !on && moving;
            tn += !on && !moving;
        }
    }
    std::ifstream in(dir / "out" / "metrics.json");
    const auto metrics = nlohmann::json::parse(in);
    EXPECT_EQ(metrics.at("confusion").at("tp").get<uint64_t>(), tp);
    EXPECT_EQ(metrics.at("confusion").at("fp").get<uint64_t>(), fp);
    EXPECT_EQ(metrics.at("confusion").at("fn").get<uint64_t>(), fn);
    EXPECT_EQ(metrics.at("confusion").at("tn").get<uint64_t>(), tn);
    EXPECT_GT(tp, 0u);
    for (const char *file : {"curves.json", "report.html", "results.csv", "thumbnails/000013-errors.jpg"})
        EXPECT_TRUE(std::filesystem::exists(dir / "out" / file)) << file;
    // --max-frames stops it there; the folder holds results now, so only --force writes again.
    EXPECT_THROW(runBaseline((dir / "scene").string(), (dir / "out").string(), "knn", false, 0), RunError);
    const VideoResult short_ = runBaseline((dir / "scene").string(), (dir / "out").string(), "knn", true, 15);
    EXPECT_EQ(short_.frames, 15);
    EXPECT_EQ(short_.scoredFrames, 3);
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / name("bin%06d.png", 16)));
}

std::vector<cv::Mat> masksOf(const std::filesystem::path &out, int frames) {
    std::vector<cv::Mat> masks;
    for (int t = 1; t <= frames; ++t) masks.push_back(cv::imread((out / name("bin%06d.png", t)).string(), cv::IMREAD_GRAYSCALE));
    return masks;
}

// KNN, GSOC and LSBP draw from OpenCV's random number generator: a run
// gives the masks of a run in a fresh process, whatever ran before it (the
// videos before it in a dataset, an earlier run).
TEST(Baseline, ARandomisedSubtractorGivesTheSameMasksWhateverRanBefore) {
    const auto dir = withScene("baseline_random", "dynamicBackground");
    for (const char *method : {"knn", "gsoc", "lsbp"}) {
        runBaseline((dir / "scene").string(), (dir / "first").string(), method, true, 0);
        cv::theRNG().next(); // as any other use of it between two runs
        runBaseline((dir / "scene").string(), (dir / "again").string(), method, true, 0);
        const std::vector<cv::Mat> first = masksOf(dir / "first", 24), again = masksOf(dir / "again", 24);
        for (int t = 0; t < 24; ++t) {
            ASSERT_EQ(first[t].size(), again[t].size()) << method << " frame " << t + 1;
            EXPECT_EQ(cv::countNonZero(first[t] != again[t]), 0) << method << " frame " << t + 1;
        }
    }
}

} // namespace
