#include "Pipeline.h"
#include "AtomicFile.h"
#include "Channel.h"
#include "FrameConversion.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace backdrop::runner {

namespace {

bool isResultFile(const std::string &name) {
    auto numbered = [&](const char *prefix) {
        const std::size_t n = std::char_traits<char>::length(prefix);
        return name.size() == n + 10 && name.compare(0, n, prefix) == 0 && name.compare(n + 6, 4, ".png") == 0;
    };
    return numbered("bin") || numbered("mask") || numbered("bg") || name == "metrics.json" ||
           name == "preview.avi" || name == "contact.png";
}

} // namespace

int trainingFramesFor(const RunSettings &settings, int frameCount) {
    const int T = settings.trainingFrames;
    if (settings.fitTrainingToVideo && frameCount > 0 && frameCount < 2 * T) return std::max(1, frameCount / 2);
    return T;
}

void prepareOutputFolder(const std::string &dir, bool force) {
    std::error_code ec;
    if (fs::exists(dir, ec)) {
        if (!fs::is_directory(dir, ec)) throw RunError("output " + dir + " exists and is not a folder");
        if (!force)
            for (const auto &entry : fs::directory_iterator(dir, ec))
                if (isResultFile(entry.path().filename().string()))
                    throw RunError("output folder " + dir + " already holds results (" +
                                   entry.path().filename().string() + "); use --force to overwrite them");
    }
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) throw WriteError("cannot create output folder " + dir + ": " + ec.message());
    }
    // Find a read-only folder before any work is done.
    writeFileAtomic((fs::path(dir) / ".backdrop-probe").string(), "");
    fs::remove(fs::path(dir) / ".backdrop-probe", ec);
}

std::string jsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string metricsJson(const std::string &name, const RunResult &r) {
    std::ostringstream j;
    std::string escaped;
    for (char c : name) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    j << "{\n  \"video\": \"" << escaped << "\",\n  \"frames\": " << r.frames
      << ",\n  \"scored_frames\": " << r.scoredFrames << ",\n  \"confusion\": {\"tp\": " << r.counts.tp
      << ", \"fp\": " << r.counts.fp << ", \"fn\": " << r.counts.fn << ", \"tn\": " << r.counts.tn
      << ", \"shadow_errors\": " << r.counts.shadowErrors << "},\n  \"metrics\": {";
    const Metrics m = metricsOf(r.counts);
    const auto values = metricValues(m);
    for (std::size_t i = 0; i < values.size(); ++i)
        j << (i ? ", " : "") << "\"" << metricNames()[i] << "\": " << jsonNumber(values[i]);
    j << "}\n}\n";
    return j.str();
}

RunResult readMetricsFile(const std::string &metricsFile) {
    std::ifstream in(metricsFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty()) throw std::runtime_error("cannot read " + metricsFile);
    auto count = [&](const char *key) -> uint64_t {
        const std::string tag = std::string("\"") + key + "\": ";
        const std::size_t at = text.find(tag);
        if (at == std::string::npos) throw std::runtime_error(metricsFile + ": no " + key + " count");
        return std::stoull(text.substr(at + tag.size()));
    };
    RunResult r;
    r.frames = static_cast<int>(count("frames"));
    r.scoredFrames = static_cast<int>(count("scored_frames"));
    r.scored = r.scoredFrames > 0;
    r.counts.tp = count("tp");
    r.counts.fp = count("fp");
    r.counts.fn = count("fn");
    r.counts.tn = count("tn");
    r.counts.shadowErrors = count("shadow_errors");
    r.metricsPath = metricsFile;
    return r;
}

std::string metricsTable(const std::vector<std::pair<std::string, Metrics>> &rows) {
    std::size_t width = 5;
    for (const auto &r : rows) width = std::max(width, r.first.size());
    std::ostringstream t;
    char cell[32];
    t << std::string(width, ' ');
    for (const std::string &n : metricNames()) {
        std::snprintf(cell, sizeof cell, " %11s", n.c_str());
        t << cell;
    }
    t << "\n";
    for (const auto &r : rows) {
        t << r.first << std::string(width - r.first.size(), ' ');
        for (double v : metricValues(r.second)) {
            if (std::isnan(v)) std::snprintf(cell, sizeof cell, " %11s", "-");
            else std::snprintf(cell, sizeof cell, " %11.4f", v);
            t << cell;
        }
        t << "\n";
    }
    return t.str();
}

} // namespace backdrop::runner
