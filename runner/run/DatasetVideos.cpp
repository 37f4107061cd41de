/*
 * Finds the videos a dataset root stands for and names each by category and video. Category
 * folders are listed first, and only when that list is empty are the video files directly in the
 * root taken instead. The directory loops here take error codes, so a folder that cannot be opened
 * is passed over instead of ending the search.
 */
#include "run/DatasetVideos.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace backdrop::runner {

// The extension is lowered first, so CLIP.AVI counts as .avi; the cast to unsigned char keeps
// tolower defined for bytes above 127.
bool hasVideoSuffix(const std::string &name) {
    std::string lower = fs::path(name).extension().string();
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char *s : {".avi", ".mp4", ".mkv", ".mov", ".mpg", ".mpeg", ".webm", ".m4v", ".wmv"})
        if (lower == s) return true;
    return false;
}

namespace {

// category/video folders that hold ground truth but no frames to run.
void warnAboutFoldersWithoutInput(const fs::path &root, std::vector<std::string> &warnings) {
    std::error_code ec;
    for (fs::directory_iterator c(root, ec), end; !ec && c != end; c.increment(ec)) {
        // Each level has its own error code, so an unreadable category ends only its own loop and
        // the next one is still looked at.
        std::error_code inner;
        if (!c->is_directory(inner)) continue;
        for (fs::directory_iterator v(c->path(), inner), vend; !inner && v != vend; v.increment(inner)) {
            std::error_code kind;
            if (!v->is_directory(kind) || !fs::is_directory(v->path() / "groundtruth", kind)) continue;
            if (!isCdnetVideo(v->path().string()))
                warnings.push_back(v->path().string() + " has groundtruth/ but no input/in000001.jpg (or .png): "
                                   "left out of the dataset");
        }
    }
}

std::vector<DatasetVideo> videoFilesIn(const fs::path &root) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        const std::string name = it->path().filename().string();
        if (hasVideoSuffix(name) && it->is_regular_file(kind)) files.push_back(name);
    }
    std::sort(files.begin(), files.end());
    std::map<std::string, int> stems;
    for (const std::string &f : files) ++stems[fs::path(f).stem().string()];
    // The root's own name, also for "root/" or "root/.".
    const std::string category = fs::absolute(root, ec).lexically_normal().parent_path().filename().string();
    std::vector<DatasetVideo> videos;
    for (const std::string &f : files) {
        const std::string stem = fs::path(f).stem().string();
        videos.push_back({category, stems[stem] == 1 ? stem : f, (root / f).string()});
    }
    // Sorted again because dropping extensions changes the order: a-b.avi comes before a.avi, but
    // a comes before a-b.
    std::sort(videos.begin(), videos.end(),
              [](const DatasetVideo &a, const DatasetVideo &b) { return a.video < b.video; });
    return videos;
}

} // namespace

std::vector<DatasetVideo> findDatasetVideos(const std::string &root, std::vector<std::string> &warnings) {
    std::error_code ec;
    if (!fs::is_directory(root, ec) || isCdnetVideo(root)) return {};
    std::vector<DatasetVideo> videos = listDataset(root, &warnings);
    warnAboutFoldersWithoutInput(root, warnings);
    // The added separator makes parent_path() give the root itself: data becomes data/, whose
    // parent is data. Without it the category would be the folder above.
    return videos.empty() ? videoFilesIn(fs::path(root) / "") : videos;
}

} // namespace backdrop::runner
