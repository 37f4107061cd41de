/*
 * Gathers the facts about a run that the report's Run section shows, partly from the caller's
 * RunFacts and settings and partly from the running process itself. The date, peak memory and
 * input size are measured when runDetails is called, so it belongs after the work is done. The
 * keys set here are the ones runSection in Report.cpp looks up.
 */
#include "output/report/RunDetails.h"
#include "base/Version.h"

#include <sys/resource.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace backdrop::runner::report {

using json = nlohmann::ordered_json;

namespace {

// The command line of this process, each argument quoted for a shell where it needs it.
std::string commandLine() {
    // Linux lists the arguments here, each ended by a NUL byte. If the file cannot be read, `all`
    // stays empty and so does the result.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string line;
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        std::string arg = all.substr(at, end - at);
        // `line` is empty only for the first argument: even an empty one is added as '' and makes
        // it non-empty.
        if (line.empty()) arg = fs::path(arg).filename().string(); // "backdrop", not where it is installed
        const bool plain = !arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                 "0123456789-_./=,:+%@") == std::string::npos;
        if (!plain) {
            std::string quoted = "'";
            // A single quote cannot be escaped inside single quotes, so it closes them, adds an
            // escaped quote and opens them again: it's becomes 'it'\''s'.
            for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            arg = quoted + "'";
        }
        line += (line.empty() ? "" : " ") + arg;
        at = end + 1;
    }
    return line;
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &t);
    return text;
}

// Bytes of the input: the video file, or the files of its frame folder.
uint64_t inputBytes(const std::string &input) {
    std::error_code ec;
    if (fs::is_regular_file(input, ec)) return fs::file_size(input, ec);
    // A folder with an "input" subfolder is measured by that subfolder. Only files directly inside
    // count, as the iteration is not recursive.
    const fs::path frames = fs::is_directory(fs::path(input) / "input", ec) ? fs::path(input) / "input" : fs::path(input);
    uint64_t bytes = 0;
    for (const auto &entry : fs::directory_iterator(frames, ec))
        if (entry.is_regular_file(ec)) bytes += entry.file_size(ec);
    return bytes;
}

// The highest resident memory since the process started, not that of a single run within it.
uint64_t peakMemoryBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024; // kilobytes on Linux
}

// `path` below `dir` as a path relative to it; empty when it is not below.
std::string below(const std::string &dir, const std::string &path) {
    if (path.empty()) return "";
    // Compares the paths as text without touching the disk. From "out", "out/masks/a.png" gives
    // "masks/a.png", while "other/a.png" gives "../other/a.png" and so an empty result.
    const fs::path relative = fs::path(path).lexically_relative(dir);
    return relative.empty() || *relative.begin() == ".." ? "" : relative.string();
}

} // namespace

std::string backdropVersion() { return version(); }

json runDetails(const std::string &input, const std::string &outDir, const RunFacts &r, const RunSettings &s) {
    json j;
    j["version"] = backdropVersion();
    j["command"] = commandLine();
    j["date"] = utcNow();
    j["seconds"] = r.seconds;
    // A run measured at zero seconds reports 0 frames a second instead of dividing by zero; 300
    // frames in 12 seconds give 25.
    j["fps"] = r.seconds > 0 ? r.frames / r.seconds : 0.0;
    // hardware_concurrency() may return 0 when the count is unknown, hence the minimum of 1.
    j["threads"] = s.threads > 0 ? s.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    j["peak_memory_bytes"] = peakMemoryBytes();
    j["input"] = {{"path", input}, {"bytes", inputBytes(input)}, {"frames", r.frames}, {"cols", r.cols}, {"rows", r.rows}};
    // Stored relative to the output folder, so the links still work after the folder is moved; an
    // empty string makes runSection leave the row out.
    j["masks"] = below(outDir, r.maskPattern);
    j["preview"] = below(outDir, r.previewPath);
    return j;
}

} // namespace backdrop::runner::report
