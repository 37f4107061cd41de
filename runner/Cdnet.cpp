/*
 * Finds and describes CDnet videos on disk. A folder counts as one when its input folder holds
 * in000001 as .jpg or .png. Reading a video lists its consecutive input frames, then takes the
 * scored range and the region image where they exist. Listing a dataset applies the same folder
 * test two levels down, to the videos inside each category. Frame numbers start at 1 throughout.
 */
#include "Cdnet.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace backdrop::runner {

std::string numberedName(const std::string &prefix, int index, const std::string &extension) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06d", index);
    return prefix + digits + extension;
}

std::string CdnetVideo::groundTruthFile(int t) const {
    return (fs::path(dir) / "groundtruth" / numberedName("gt", t, ".png")).string();
}

namespace {
// Returns the extension of frame 1, or an empty string if there is none. With the error_code
// overload a missing folder reads as not found instead of throwing, so isCdnetVideo can probe any
// path.
std::string firstInput(const fs::path &dir) {
    for (const char *ext : {".jpg", ".png"}) {
        const fs::path f = dir / "input" / numberedName("in", 1, ext);
        std::error_code ec;
        if (fs::is_regular_file(f, ec)) return ext;
    }
    return "";
}
} // namespace

bool isCdnetVideo(const std::string &dir) { return !firstInput(dir).empty(); }

CdnetVideo readCdnetVideo(const std::string &dir) {
    CdnetVideo v;
    v.dir = dir;
    const std::string ext = firstInput(dir);
    if (ext.empty()) throw std::runtime_error(dir + " is not a CDnet video folder: input/in000001.jpg is missing");
    for (int t = 1;; ++t) {
        const fs::path f = fs::path(dir) / "input" / numberedName("in", t, ext);
        std::error_code ec;
        // The first gap in the numbering ends the list, so inputs[t - 1] is frame t.
        if (!fs::is_regular_file(f, ec)) break;
        v.inputs.push_back(f.string());
    }
    const int count = static_cast<int>(v.inputs.size());
    v.firstScored = 1;
    v.lastScored = count;
    const fs::path roiText = fs::path(dir) / "temporalROI.txt";
    if (fs::exists(roiText)) {
        std::ifstream in(roiText);
        int first = 0, last = 0;
        if (!(in >> first >> last) || first < 1 || last < first)
            throw std::runtime_error(roiText.string() + ": two frame numbers expected, first <= last");
        v.firstScored = first;
        // With 1000 inputs, a text of 470 1700 gives the range 470 to 1000.
        v.lastScored = std::min(last, count);
    }
    const fs::path roiImage = fs::path(dir) / "ROI.bmp";
    if (fs::exists(roiImage)) {
        v.roi = cv::imread(roiImage.string(), cv::IMREAD_GRAYSCALE);
        if (v.roi.empty()) throw std::runtime_error("cannot read " + roiImage.string());
    }
    // Judged by the first scored frame alone; a later image that is missing shows up only when it
    // is read.
    v.hasGroundTruth = fs::is_regular_file(v.groundTruthFile(v.firstScored));
    return v;
}

std::vector<DatasetVideo> listDataset(const std::string &root) {
    std::vector<DatasetVideo> videos;
    std::error_code ec;
    if (!fs::is_directory(root, ec) || isCdnetVideo(root)) return videos;
    for (const auto &category : fs::directory_iterator(root, ec)) {
        if (!category.is_directory()) continue;
        for (const auto &video : fs::directory_iterator(category.path(), ec))
            if (video.is_directory() && isCdnetVideo(video.path().string()))
                videos.push_back({category.path().filename().string(), video.path().filename().string(),
                                  video.path().string()});
    }
    // Directory iteration has no specified order, so sorting keeps the list repeatable.
    std::sort(videos.begin(), videos.end(), [](const DatasetVideo &a, const DatasetVideo &b) {
        return a.category != b.category ? a.category < b.category : a.video < b.video;
    });
    return videos;
}

} // namespace backdrop::runner
