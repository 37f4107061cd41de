/*
 * Finds and reads video folders laid out the CDnet way. The extension of frame 1 decides whether a
 * folder counts as a video, and the folder and dataset listings rest on that same test.
 * readCdnetVideo gathers the unbroken run of frames first, because its length then limits the
 * scored range, for which the presence of each ground-truth file is noted once. scores and
 * scoringWarnings answer from those notes without going back to the disk. Broken folders throw,
 * while oddities that still allow a run become warnings.
 */
#include "input/Cdnet.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace backdrop::runner {

// Pads to six digits, so 7 gives 000007. A larger number simply takes more digits, and 16
// characters hold the longest int with its sign and the closing zero.
std::string numberedName(const std::string &prefix, int index, const std::string &extension) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06d", index);
    return prefix + digits + extension;
}

std::string CdnetVideo::groundTruthFile(int t) const {
    return (fs::path(dir) / "groundtruth" / numberedName("gt", t, ".png")).string();
}

namespace {
// Returns the extension of frame 1, not its path, with .jpg tried before .png. An empty result
// means there is no frame 1, and an unreadable path counts as absent.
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

namespace {
// The numbers of the files named PREFIX%06dEXT in `dir`, sorted.
std::vector<int> numbersIn(const fs::path &dir, const std::string &prefix, const std::string &ext) {
    std::vector<int> numbers;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        // The exact length leaves room for six characters between prefix and extension, which
        // keeps substr in range. Six digits also fit an int, so stoi cannot overflow.
        if (n.size() != prefix.size() + 6 + ext.size() || n.compare(0, prefix.size(), prefix) != 0 ||
            n.compare(prefix.size() + 6, ext.size(), ext) != 0)
            continue;
        const std::string digits = n.substr(prefix.size(), 6);
        if (digits.find_first_not_of("0123456789") == std::string::npos) numbers.push_back(std::stoi(digits));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}
} // namespace

bool CdnetVideo::scores(int t) const {
    // The range test must come before the lookup: truthPresent starts at firstScored, so with
    // firstScored 470 frame 472 is entry 2.
    return hasGroundTruth && t >= firstScored && t <= lastScored && truthPresent[t - firstScored];
}

std::vector<std::string> CdnetVideo::scoringWarnings(int frames) const {
    if (!hasGroundTruth) return {};
    std::vector<int> missing;
    int scored = 0, region = 0;
    // A run cut short is judged up to its last frame. With a region of 5 to 10 and 8 frames run,
    // frames 5 to 8 are looked at; if gt000006.png is absent, 3 of 4 are reported as scored.
    for (int t = firstScored; t <= std::min(lastScored, frames); ++t) {
        ++region;
        if (truthPresent[t - firstScored]) ++scored;
        else missing.push_back(t);
    }
    if (missing.empty()) return {};
    std::string names = numberedName("gt", missing.front(), ".png");
    if (missing.size() > 1) names += " and " + std::to_string(missing.size() - 1) + " more up to " +
                                     numberedName("gt", missing.back(), ".png");
    return {dir + ": ground truth " + names + " missing: " + std::to_string(scored) + " of the " +
            std::to_string(region) + " frames of the temporal region (" + std::to_string(firstScored) + " to " +
            std::to_string(std::min(lastScored, frames)) + ") scored"};
}

CdnetVideo readCdnetVideo(const std::string &dir) {
    CdnetVideo v;
    v.dir = dir;
    const std::string ext = firstInput(dir);
    if (ext.empty()) throw std::runtime_error(dir + " is not a CDnet video folder: input/in000001.jpg is missing");
    // The extension of frame 1 holds for the whole video, and the first missing number ends it, so
    // entry i of inputs is frame i + 1.
    for (int t = 1;; ++t) {
        const fs::path f = fs::path(dir) / "input" / numberedName("in", t, ext);
        std::error_code ec;
        if (!fs::is_regular_file(f, ec)) break;
        v.inputs.push_back(f.string());
    }
    const int count = static_cast<int>(v.inputs.size());
    // The folder is listed as well, to tell a gap from the true end. With frames 1 to 5 and 7
    // present, count is 5 and the highest number is 7, so in000006 is reported missing with 1
    // frame after the gap.
    const std::vector<int> numbers = numbersIn(fs::path(dir) / "input", "in", ext);
    if (!numbers.empty() && numbers.back() > count)
        v.warnings.push_back(dir + ": input/" + numberedName("in", count + 1, ext) + " is missing: frames 1 to " +
                             std::to_string(count) + " are run, the " +
                             std::to_string(std::count_if(numbers.begin(), numbers.end(), [&](int n) { return n > count; })) +
                             " frames after the gap (up to " + numberedName("in", numbers.back(), ext) + ") are not");
    v.firstScored = 1;
    v.lastScored = count;
    const fs::path roiText = fs::path(dir) / "temporalROI.txt";
    if (fs::exists(roiText)) {
        std::ifstream in(roiText);
        int first = 0, last = 0;
        if (!(in >> first >> last) || first < 1 || last < first) {
            // The first stream has already failed or moved on, so the file is opened again to
            // quote its first line, cut to 60 characters.
            std::ifstream again(roiText);
            std::string text;
            std::getline(again, text);
            throw std::runtime_error(roiText.string() + ": two frame numbers expected, from 1, first <= last, got \"" +
                                     text.substr(0, 60) + "\"");
        }
        v.firstScored = first;
        // Clamped to the frames present. If first lies past the video, lastScored ends up below
        // firstScored: the range is empty, truthPresent stays empty and scores is false for each
        // frame.
        v.lastScored = std::min(last, count);
        if (first > count)
            v.warnings.push_back(roiText.string() + " scores frames " + std::to_string(first) + " to " +
                                 std::to_string(last) + ", the video has " + std::to_string(count) +
                                 " frames: none can be scored");
        else if (last > count)
            v.warnings.push_back(roiText.string() + " ends at frame " + std::to_string(last) + ", the video has " +
                                 std::to_string(count) + " frames: frames " + std::to_string(first) + " to " +
                                 std::to_string(count) + " are scored");
    }
    std::error_code gt;
    if (!fs::exists(roiText) && fs::is_directory(fs::path(dir) / "groundtruth", gt))
        v.warnings.push_back(dir + " has no temporalROI.txt: every frame with ground truth is scored, 1 to " +
                             std::to_string(count) + ", the training frames too");
    const fs::path roiImage = fs::path(dir) / "ROI.bmp";
    if (fs::exists(roiImage)) {
        v.roi = cv::imread(roiImage.string(), cv::IMREAD_GRAYSCALE);
        // imread reports failure by an empty image, which elsewhere means that there is no
        // ROI.bmp, so the two cases are told apart here.
        if (v.roi.empty()) throw std::runtime_error("cannot read " + roiImage.string());
    }
    std::error_code ec;
    v.hasGroundTruth = fs::is_directory(fs::path(dir) / "groundtruth", ec);
    for (int t = v.firstScored; t <= v.lastScored; ++t)
        v.truthPresent.push_back(v.hasGroundTruth && fs::is_regular_file(v.groundTruthFile(t), ec));
    return v;
}

std::vector<std::string> cdnetVideosIn(const std::string &dir) {
    std::vector<std::string> videos;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && isCdnetVideo(it->path().string())) videos.push_back(it->path().filename().string());
    std::sort(videos.begin(), videos.end());
    return videos;
}

std::vector<DatasetVideo> listDataset(const std::string &root, std::vector<std::string> *warnings) {
    std::vector<DatasetVideo> videos;
    std::error_code ec;
    if (!fs::is_directory(root, ec) || isCdnetVideo(root)) return videos;
    auto skip = [&](const fs::path &p, const std::error_code &why) {
        if (warnings) warnings->push_back("skipped " + p.string() + ": " + why.message());
    };
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        const bool folder = it->is_directory(kind);
        // A link whose target is gone is passed over without a warning; other errors are reported
        // and the listing goes on.
        if (kind && kind != std::errc::no_such_file_or_directory) {
            skip(it->path(), kind);
            continue;
        }
        if (!folder) continue;
        std::error_code inner;
        for (fs::directory_iterator v(it->path(), inner), vend; !inner && v != vend; v.increment(inner)) {
            std::error_code vkind;
            const bool videoFolder = v->is_directory(vkind);
            if (vkind && vkind != std::errc::no_such_file_or_directory) {
                skip(v->path(), vkind);
                continue;
            }
            if (videoFolder && isCdnetVideo(v->path().string()))
                videos.push_back({it->path().filename().string(), v->path().filename().string(), v->path().string()});
        }
        // Set when the category folder could not be opened or listed to its end. Videos found in
        // it before the error stay in the result.
        if (inner) skip(it->path(), inner);
    }
    // Directory order is unspecified, so sorting gives the same list on each run.
    std::sort(videos.begin(), videos.end(), [](const DatasetVideo &a, const DatasetVideo &b) {
        return a.category != b.category ? a.category < b.category : a.video < b.video;
    });
    return videos;
}

} // namespace backdrop::runner
