// The videos of a dataset root: CDnet category/video folders, or else the
// video files directly in the root (their category is the root's name).
#ifndef BACKDROP_RUNNER_RUN_DATASET_VIDEOS_H
#define BACKDROP_RUNNER_RUN_DATASET_VIDEOS_H

#include "input/Cdnet.h"

#include <string>
#include <vector>

namespace backdrop::runner {

// Whether a file name ends in a video file's extension (.avi, .mp4, ...).
bool hasVideoSuffix(const std::string &name);

// The videos of `root`, sorted by category then video; empty when `root`
// is neither kind of dataset root (a video folder, a folder of images).
// Names are bytes as the file system holds them. A video file keeps its
// extension in its name where two share a stem (street.avi, street.mkv).
// What is left out says so in `warnings`: an unreadable folder, a video
// folder with groundtruth/ but no input/ frames.
std::vector<DatasetVideo> findDatasetVideos(const std::string &root, std::vector<std::string> &warnings);

} // namespace backdrop::runner

#endif
