// The CDnet layout: a video folder holds input/in%06d.jpg, temporalROI.txt
// (first and last scored frame, counted from 1), ROI.bmp (nonzero inside the
// region of interest) and optionally groundtruth/gt%06d.png; a dataset root
// holds category folders of video folders. Results go to bin%06d.png.
#ifndef BACKDROP_RUNNER_INPUT_CDNET_H
#define BACKDROP_RUNNER_INPUT_CDNET_H

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace backdrop::runner {

struct CdnetVideo {
    std::string dir;
    std::vector<std::string> inputs; // input frame files in frame order
    int firstScored = 1, lastScored = 0; // temporalROI, 1-based, inclusive
    cv::Mat roi;                     // CV_8UC1, nonzero inside; whole frame when ROI.bmp is absent
    bool hasGroundTruth = false;     // a groundtruth/ folder is there
    // What does not add up, found when the folder was read: a gap in the
    // input frames (the frames after it are left out), a temporal region
    // beyond the video.
    std::vector<std::string> warnings;
    // groundtruth/gt%06d.png of frame t (1-based).
    std::string groundTruthFile(int t) const;
    // Frame t is in the temporal region and has its ground-truth file.
    bool scores(int t) const;
    // After a run of `frames` frames: the frames of the temporal region up
    // to there whose ground truth is missing, named, with the count scored.
    std::vector<std::string> scoringWarnings(int frames) const;

    std::vector<bool> truthPresent;  // of frames firstScored .. lastScored
};

// True when `dir` has an input/ folder with in000001.jpg (or .png).
bool isCdnetVideo(const std::string &dir);
// Throws std::runtime_error with a clear message for a broken folder.
CdnetVideo readCdnetVideo(const std::string &dir);

struct DatasetVideo {
    std::string category, video, dir;
};
// Category/video folders under `root` that are CDnet videos, sorted; empty
// when `root` is not a dataset root. Folders that cannot be read (a
// symbolic link loop, no permission) are skipped with a line in `warnings`.
std::vector<DatasetVideo> listDataset(const std::string &root, std::vector<std::string> *warnings = nullptr);
// The CDnet video folders directly in `dir` (a category folder), sorted.
std::vector<std::string> cdnetVideosIn(const std::string &dir);

// "%06d"-style file name: numberedName("bin", 7, ".png") = "bin000007.png".
std::string numberedName(const std::string &prefix, int index, const std::string &extension);

} // namespace backdrop::runner

#endif
