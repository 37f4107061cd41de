#include "run/DatasetRun.h"
#include "output/OutputFolder.h"
#include "output/report/Report.h"
#include "run/DatasetVideos.h"
#include "run/ReportedRun.h"
#include "run/VideoProvenance.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace backdrop::runner {

namespace {

// Steady clock, so a change of the system time does not disturb durations; only differences
// between two calls mean anything.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The first of our result files in `dir`, or "".
std::string firstResultIn(const fs::path &dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (isResultFile(it->path().filename().string())) return it->path().filename().string();
    return "";
}

// The hidden sibling folder an attempt at a video writes into.
fs::path attemptDir(const fs::path &final) {
    // With the process id, the counter keeps attempts apart, both between threads and between
    // worker processes on one machine: ".road.attempt-4711-0", then ".road.attempt-4711-1". Being
    // a sibling of the final folder, an attempt can be moved into place by a rename.
    static std::atomic<unsigned> counter{0};
    return final.parent_path() /
           ("." + final.filename().string() + ".attempt-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
}

// The "." and ".attempt-" around the name keep "road" from matching an attempt of "road2". Folders
// that publish set aside with "-replaced" match too.
bool isAttemptOf(const std::string &name, const std::string &video) {
    const std::string prefix = "." + video + ".attempt-";
    return name.compare(0, prefix.size(), prefix) == 0;
}

// Moves a complete attempt into place. Earlier results there are replaced;
// files of other kinds stay.
void publish(const fs::path &attempt, const fs::path &final) {
    std::error_code ec;
    fs::rename(attempt, final, ec); // done when there is no folder there, or an empty one
    if (!ec) return;
    // A rename cannot replace a folder that has files in it, so the earlier one is first moved
    // aside under a hidden name of its own.
    const fs::path old = attemptDir(final).string() + "-replaced";
    fs::rename(final, old);
    fs::rename(attempt, final);
    for (fs::directory_iterator it(old, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code kept;
        // Brings back files that are not ours, unless the new results hold one of that name.
        // Earlier results, temporary files and provenance stay behind and go with the old folder.
        if (!isResultFile(name) && !isTemporaryResult(name) && name != kProvenanceFile &&
            !fs::exists(final / name, kept))
            fs::rename(it->path(), final / name, kept);
    }
    fs::remove_all(old, ec);
}

} // namespace

std::string datasetName(const DatasetVideo &v) { return v.category + "/" + v.video; }

std::string videoOutputDir(const std::string &output, const DatasetVideo &video) {
    return (fs::path(output) / video.category / video.video).string();
}

DatasetRun::DatasetRun(DatasetOptions options) : options_(std::move(options)), start_(now()) {
    std::error_code ec;
    // Each video's results name its input by absolute path, wherever the run started.
    fs::path root = fs::absolute(options_.root, ec).lexically_normal();
    // A path ending in a slash has an empty file name after normalising, so "/data/set/" becomes
    // "/data/set" through its parent.
    if (!ec) options_.root = (root.has_filename() ? root : root.parent_path()).string();
    if (!fs::is_directory(options_.root, ec)) throw RunError("dataset root " + options_.root + " is not a folder");
    videos_ = findDatasetVideos(options_.root, result_.warnings);
    if (videos_.empty())
        throw RunError("no videos in " + options_.root +
                       ": a dataset root holds category/video/input/ folders or video files");
    // Comes before checkOutput, which locks the output folder and clears results from it.
    checkOutputOutsideInput(options_.output, options_.root);
    // One empty slot per video; a slot still empty at finish means the video failed or never
    // finished.
    records_.resize(videos_.size());
    // Must come before planResume: with --force it removes the videos' earlier results, and
    // otherwise it leaves them for planResume to read.
    checkOutput();
    planResume();
}

void DatasetRun::checkOutput() {
    // Held before anything is looked at: a second run into the folder is refused at once.
    lock_ = lockOutputFolder(options_.output);
    if (!lock_.warning().empty()) result_.warnings.push_back(lock_.warning());
    // Entry 0 is the dataset's own folder and video i is at i + 1, which is why the loop under
    // --force starts at 1.
    std::vector<fs::path> folders = {options_.output};
    for (const DatasetVideo &v : videos_) folders.push_back(videoOutputDir(options_.output, v));
    if (!options_.force && !options_.resume)
        for (const fs::path &f : folders) {
            const std::string file = firstResultIn(f);
            if (!file.empty())
                throw RunError("output folder " + f.string() + " already holds results (" + file +
                               "); use --resume to continue that run or --force to start over");
        }
    // The dataset's own results are written again at the end. --force
    // removes the videos' too, so that one failing now leaves no earlier
    // result behind.
    auto prepare = [&](const fs::path &folder) {
        const PreparedOutput prepared = prepareOutputFolder(folder.string(), true);
        result_.warnings.insert(result_.warnings.end(), prepared.warnings.begin(), prepared.warnings.end());
    };
    prepare(options_.output);
    std::error_code ec;
    // With --resume alone the videos' folders are left as they are. Folders that do not exist yet
    // are skipped.
    if (options_.force)
        for (std::size_t i = 1; i < folders.size(); ++i)
            if (fs::is_directory(folders[i], ec)) prepare(folders[i]);
}

void DatasetRun::planResume() {
    for (std::size_t i = 0; i < videos_.size(); ++i) {
        const DatasetVideo &v = videos_[i];
        const std::string dir = videoOutputDir(options_.output, v);
        if (!options_.resume || firstResultIn(dir).empty()) {
            todo_.push_back(i);
            continue;
        }
        VideoProvenance was;
        // Decides the outcome: empty keeps the earlier results, any text means the video runs
        // again.
        std::string why;
        if (readProvenance(dir, was, why)) why = whyDifferent(provenanceOf(v.dir, options_.settings), was);
        if (why.empty()) {
            try {
                // Reading can still throw. Nothing has been recorded by then, so the video falls
                // through to the re-run with the exception's text as the reason.
                VideoResult r = readVideoResults((fs::path(dir) / "metrics.json").string());
                r.category = v.category;
                r.video = v.video;
                records_[i] = std::move(r);
                result_.resumed.push_back(datasetName(v));
                continue;
            } catch (const std::exception &e) {
                why = e.what();
            }
        }
        reruns_.push_back(datasetName(v) + " is run again: " + why);
        todo_.push_back(i);
    }
}

void DatasetRun::finished(std::size_t index, VideoResult record) {
    const DatasetVideo &v = videos_.at(index);
    record.category = v.category;
    record.video = v.video;
    // The callback sees the record before it is moved into records_ on the next line.
    if (ended) ended(v, &record, "");
    records_[index] = std::move(record);
}

// For a video that ran in another process, whose results come back only as files. An unreadable
// metrics.json makes it a failure even though the child exited with 0.
void DatasetRun::collect(std::size_t index) {
    const fs::path metrics = fs::path(videoOutputDir(options_.output, videos_.at(index))) / "metrics.json";
    try {
        finished(index, readVideoResults(metrics.string()));
    } catch (const std::exception &e) {
        failed(index, e.what());
    }
}

void DatasetRun::failed(std::size_t index, const std::string &why) {
    const DatasetVideo &v = videos_.at(index);
    if (ended) ended(v, nullptr, why);
    // Keyed by "category/video", the same name finish looks up to tell failed videos from
    // unfinished ones.
    result_.failed[datasetName(v)] = why;
}

DatasetResult DatasetRun::finish(bool stopped) {
    // Works on a copy, so the totals and lists gathered here are not added to result_ itself.
    DatasetResult r = result_;
    r.stopped = stopped;
    for (std::size_t i = 0; i < videos_.size(); ++i) {
        const std::string name = datasetName(videos_[i]);
        if (records_[i]) {
            r.videos.push_back(*records_[i]);
            r.frames += records_[i]->frames;
            for (const std::string &w : records_[i]->warnings) r.warnings.push_back(w);
        } else if (!r.failed.count(name)) {
            r.unfinished.push_back(name);
        }
        // Attempts that never completed (a worker killed, a stop).
        std::error_code ec;
        // The executor must be done by now: this removes attempts of the video whichever process
        // made them, including one still being written.
        const fs::path category = fs::path(options_.output) / videos_[i].category;
        for (fs::directory_iterator it(category, ec), end; !ec && it != end; it.increment(ec))
            if (isAttemptOf(it->path().filename().string(), videos_[i].video)) fs::remove_all(it->path(), ec);
    }
    // Also written after a stop, with the videos finished so far and the resumed ones.
    writeDatasetResults(options_.output, r.videos, r.failed);
    report::writeReport(options_.output);
    r.seconds = now() - start_;
    return r;
}

// Returns nothing when stopped and throws when the run fails; in both cases the attempt is removed
// and earlier results in the final folder stay untouched.
std::optional<VideoResult> runDatasetVideo(const DatasetVideo &video, const std::string &output,
                                           const RunSettings &settings, Plugins &plugins,
                                           const ProgressFn &progress) {
    const fs::path final = videoOutputDir(output, video);
    const fs::path attempt = attemptDir(final);
    // What the results are computed from, taken before the run reads it.
    const VideoProvenance provenance = provenanceOf(video.dir, settings);
    RunSettings one = settings;
    one.force = true; // a fresh folder of this attempt's own
    std::error_code ec;
    try {
        fs::create_directories(attempt);
        VideoResult result = runWithReport(video.dir, attempt.string(), one, plugins, progress);
        if (result.stopped) {
            fs::remove_all(attempt, ec);
            return std::nullopt;
        }
        result.category = video.category;
        result.video = video.video;
        // Every finished video has its metrics.json, scored or not.
        if (!result.scored) writeVideoResults(attempt.string(), video.dir, result);
        // Written into the attempt before it is published, so results and provenance appear
        // together and a later resume can compare them.
        writeProvenance(attempt.string(), provenance);
        publish(attempt, final);
        return result;
    } catch (...) {
        // The error code overload does not throw for file system errors, so the exception passed
        // on is the one that ended the run.
        fs::remove_all(attempt, ec);
        throw;
    }
}

} // namespace backdrop::runner
