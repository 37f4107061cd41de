/*
 * Picks frames of a finished run and writes them as small JPEGs, reading the input a second time
 * beside the masks on disk. writeRunThumbnails passes the scored frames to thumbnailFrames, and
 * writeThumbnails then walks the input once and shrinks each wanted frame through writeSmall. The
 * masks must already be written, since readGrey throws for one it cannot load.
 */
#include "output/report/Thumbnails.h"
#include "output/report/Curves.h"
#include "base/AtomicFile.h"
#include "output/ErrorPicture.h"
#include "input/VideoInput.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace backdrop::runner::report {

std::vector<int> thumbnailFrames(int frames, int trainingFrames, const std::vector<int> &scored, int most) {
    std::vector<int> pool = scored;
    if (pool.empty())
        for (int f = trainingFrames + 1; f <= frames; ++f) pool.push_back(f);
    if (static_cast<int>(pool.size()) <= most) return pool;
    // The pool is larger than `most` here, so the step exceeds one and no entry is picked twice:
    // 100 frames with `most` 48 give the indices 0, 2, 4 and so on up to 99.
    std::vector<int> picks;
    // The first and the last, and evenly between.
    for (int i = 0; i < most; ++i)
        picks.push_back(pool[static_cast<std::size_t>(i) * (pool.size() - 1) / (most - 1)]);
    return picks;
}

std::string thumbnailName(int frame, const std::string &kind) {
    char name[64];
    std::snprintf(name, sizeof name, "%06d-%s.jpg", frame, kind.c_str());
    return name;
}

namespace {

void writeSmall(const fs::path &file, const cv::Mat &picture, bool nearest) {
    cv::Mat small = picture;
    if (picture.cols > kThumbnailWidth) {
        // Keeps the proportions: 320 x 240 becomes 240 x 180. A very wide picture would round down
        // to zero rows, which resize rejects.
        const int rows = std::max(1, picture.rows * kThumbnailWidth / picture.cols);
        // Nearest neighbour keeps mask and label values unmixed, while area averaging suits a
        // shrunken photograph.
        cv::resize(picture, small, cv::Size(kThumbnailWidth, rows), 0, 0, nearest ? cv::INTER_NEAREST : cv::INTER_AREA);
    }
    std::vector<uint8_t> bytes;
    if (!cv::imencode(".jpg", small, bytes, {cv::IMWRITE_JPEG_QUALITY, 85}))
        throw std::runtime_error("cannot encode " + file.string());
    writeFileAtomic(file.string(), std::string(bytes.begin(), bytes.end()));
}

cv::Mat readGrey(const std::string &file) {
    cv::Mat grey = cv::imread(file, cv::IMREAD_GRAYSCALE);
    if (grey.empty()) throw std::runtime_error("cannot read " + file + " back for the report's thumbnails");
    return grey;
}

} // namespace

std::string maskFileOf(const std::string &pattern, int frame) {
    const fs::path path(pattern);
    const std::string file = path.filename().string();
    // Only the file name is formatted, so a percent sign in the folder stays as it is; the 32
    // extra bytes leave room for the digits.
    std::vector<char> name(file.size() + 32);
    std::snprintf(name.data(), name.size(), file.c_str(), frame);
    return (path.parent_path() / name.data()).string();
}

void writeThumbnails(const std::string &input, const CdnetVideo *truth, const std::string &outDir,
                     const RunFacts &run, const std::vector<int> &frames) {
    const fs::path dir = fs::path(outDir) / kThumbnailDir;
    // Cleared before the test for no frames, so that an earlier run's pictures do not linger.
    fs::remove_all(dir);
    if (frames.empty()) return;
    fs::create_directories(dir);
    const std::set<int> wanted(frames.begin(), frames.end());
    std::unique_ptr<FrameSource> source = openInput(input);
    cv::Mat bgr;
    for (int frame = 1; frame <= *wanted.rbegin(); ++frame) {
        // A source read in sequence must pass through the unwanted frames too, or later pictures
        // would carry the wrong numbers. By index, frame 12 is picture 11.
        const bool read = source->readsByIndex() ? (wanted.count(frame) ? source->readAt(frame - 1, bgr) : true)
                                                  : source->read(bgr);
        if (!read) break;
        if (!wanted.count(frame)) continue;
        if (bgr.rows != run.rows || bgr.cols != run.cols) break;
        const cv::Mat mask = readGrey(maskFileOf(run.maskPattern, frame));
        writeSmall(dir / thumbnailName(frame, "input"), bgr, false);
        writeSmall(dir / thumbnailName(frame, "mask"), mask, true);
        if (truth && truth->scores(frame)) {
            const cv::Mat labels = readGrey(truth->groundTruthFile(frame));
            // Truth of another size costs only the last two pictures; the input and the mask of
            // this frame are already written.
            if (labels.size() != bgr.size() || (!truth->roi.empty() && truth->roi.size() != bgr.size())) continue;
            writeSmall(dir / thumbnailName(frame, "truth"), labels, true);
            writeSmall(dir / thumbnailName(frame, "errors"), errorPicture(bgr, mask, labels, truth->roi), true);
        }
    }
}

void writeRunThumbnails(const std::string &input, const CdnetVideo *truth, const std::string &outDir,
                        const RunFacts &run, const Curves &curves) {
    std::vector<int> scored;
    for (const ScoredFrame &f : curves.scored()) scored.push_back(f.frame);
    writeThumbnails(input, truth, outDir, run, thumbnailFrames(run.frames, run.trainingFrames, scored, kThumbnailFrames));
}

} // namespace backdrop::runner::report
