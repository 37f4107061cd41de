/*
 * Fingerprints an input and its settings, keeps that record beside the results, and explains how
 * two such records differ. provenanceOf takes the files in name order and folds their names, sizes
 * and times into one hash; the contents are not read, so a long video costs no more than a short
 * one. writeProvenance and readProvenance carry the record through JSON under the same keys.
 * whyDifferent then compares a fresh record with one read back.
 */
#include "run/VideoProvenance.h"
#include "base/AtomicFile.h"
#include "settings/Settings.h"
#include "output/report/JsonText.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace backdrop::runner {

namespace {

// FNV-1a, 64 bits: enough to tell one listing of files from another.
void mix(std::uint64_t &h, const std::string &bytes) {
    // The bytes are taken as unsigned: a negative char would be sign-extended and change the upper
    // bits of h as well.
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    // Without it, "ab" followed by "c" would hash like "a" followed by "bc".
    h = (h ^ 0xff) * 1099511628211ull; // a separator no name holds
}

// Modification time in ns since 1970: the file clock of the C++ library has
// an epoch of its own, which puts today's times below zero.
std::int64_t modified(const fs::path &path) {
    struct stat st;
    // A file whose status cannot be read counts as time 0, so it does not raise the newest time.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

struct FileEntry {
    std::string name;
    std::uint64_t size;
    std::int64_t time;
};

std::vector<FileEntry> filesOf(const fs::path &input) {
    std::vector<FileEntry> files;
    std::error_code ec;
    // Anything but a directory gives one entry under its bare name. If its size cannot be read,
    // file_size returns the largest value instead of throwing.
    if (!fs::is_directory(input, ec)) {
        files.push_back({input.filename().string(), fs::file_size(input, ec), modified(input)});
        return files;
    }
    // With the error codes, a failure ends the walk and keeps the files found so far, rather than
    // throwing.
    for (fs::recursive_directory_iterator it(input, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (!it->is_regular_file(kind)) continue;
        // Names relative to the input keep files of the same name in different subfolders
        // distinct.
        files.push_back({it->path().lexically_relative(input).string(), it->file_size(kind), modified(it->path())});
    }
    // Directories are listed in no particular order, so without the sort an unchanged folder could
    // give another digest.
    std::sort(files.begin(), files.end(), [](const FileEntry &a, const FileEntry &b) { return a.name < b.name; });
    return files;
}

// Settings under their flags: --z 4.
std::string settingText(const std::string &keyword, const Json &value) {
    // A keyword that is not in the table is shown as it stands.
    std::string flag = keyword;
    for (const Setting &s : settingsTable())
        if (s.keyword == keyword) flag = s.flag;
    return flag + " " + (value.is_null() ? "fitted to the video" : value.dump());
}

} // namespace

VideoProvenance provenanceOf(const std::string &input, const RunSettings &settings) {
    VideoProvenance p;
    std::error_code ec;
    p.input = fs::absolute(input, ec).lexically_normal().string();
    std::uint64_t h = 14695981039346656037ull;
    const std::vector<FileEntry> files = filesOf(input);
    for (const FileEntry &f : files) {
        mix(h, f.name);
        mix(h, std::to_string(f.size));
        mix(h, std::to_string(f.time));
        p.bytes += f.size;
        p.newest = std::max(p.newest, f.time);
    }
    p.files = files.size();
    char digest[24];
    // Sixteen zero-padded hex digits and the terminator take 17 of the 24 bytes.
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(h));
    p.digest = digest;
    // Counts the entries directly inside input/, whatever their type. A folder without input/
    // gives 0, while a single file keeps the initial -1.
    if (fs::is_directory(input, ec)) {
        p.frames = 0;
        for (fs::directory_iterator it(fs::path(input) / "input", ec), end; !ec && it != end; it.increment(ec))
            ++p.frames;
    }
    p.settings = Json::parse(settingsJson(settings));
    p.settings.erase("threads"); // the masks do not depend on it
    return p;
}

// Tests run from the broadest difference to the finest and the first one found is returned, so
// another input path is not also reported as changed files.
std::string whyDifferent(const VideoProvenance &now, const VideoProvenance &was) {
    if (now.input != was.input) return "its results were computed from " + was.input + ", not " + now.input;
    if (now.frames != was.frames)
        return "its input holds " + std::to_string(now.frames) + " frames, its results were computed from " +
               std::to_string(was.frames);
    // The digest catches what the totals miss: two files of 10 and 20 bytes that swap sizes still
    // make 2 files and 30 bytes.
    if (now.files != was.files || now.bytes != was.bytes || now.newest != was.newest || now.digest != was.digest)
        return "its files changed since its results were computed (" + std::to_string(now.files) + " files, " +
               std::to_string(now.bytes) + " bytes; were " + std::to_string(was.files) + ", " +
               std::to_string(was.bytes) + ", or a file's size or modification time differs)";
    std::string changed;
    for (const auto &[key, value] : now.settings.items()) {
        // A setting the old record lacks is compared as the text (none), so it shows up as a
        // change.
        const Json old = was.settings.contains(key) ? was.settings[key] : Json("(none)");
        if (old != value) changed += (changed.empty() ? "" : ", ") + settingText(key, value) + " (was " + old.dump() + ")";
    }
    if (!changed.empty()) return "the settings differ: " + changed;
    return "";
}

void writeProvenance(const std::string &dir, const VideoProvenance &p) {
    Json j = Json::object();
    j["input"] = p.input;
    j["frames"] = p.frames;
    j["files"] = p.files;
    j["bytes"] = p.bytes;
    j["newest_ns"] = p.newest;
    j["digest"] = p.digest;
    j["settings"] = p.settings;
    writeFileAtomic((fs::path(dir) / kProvenanceFile).string(), jsonText(j, 2) + "\n");
}

bool readProvenance(const std::string &dir, VideoProvenance &p, std::string &why) {
    const fs::path file = fs::path(dir) / kProvenanceFile;
    std::ifstream in(file);
    if (!in) {
        why = "its results do not record what they were computed from (no " + std::string(kProvenanceFile) + ")";
        return false;
    }
    // A missing key or a value of the wrong type throws and becomes a false return with the
    // reason. The fields of p read before that are already overwritten, so p counts only when the
    // result is true.
    try {
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const Json j = parseJsonText(text);
        p.input = j.at("input").get<std::string>();
        p.frames = j.at("frames").get<int>();
        p.files = j.at("files").get<std::uint64_t>();
        p.bytes = j.at("bytes").get<std::uint64_t>();
        p.newest = j.at("newest_ns").get<std::int64_t>();
        p.digest = j.at("digest").get<std::string>();
        p.settings = j.at("settings");
        return true;
    } catch (const Json::exception &e) {
        why = file.string() + " is not readable (" + e.what() + ")";
        return false;
    }
}

} // namespace backdrop::runner
