/*
 * Loads what a report needs from an output folder into VideoFiles or DatasetFiles, and turns
 * curves into the JSON the page plots. Both readers need one file, curves.json for a video and
 * metrics.json for a dataset root; the other files are looked for first, and the defaults of the
 * structs stay when they are absent. JSON values pass through JsonField, which carries the file
 * name along. curveData serves both kinds of report, with one video's curves or with the
 * histograms of many added together.
 */
#include "output/report/ReportFiles.h"
#include "output/report/Page.h"
#include "output/report/Thumbnails.h"

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace backdrop::runner::report {

using json = nlohmann::ordered_json;

namespace {

std::string readBytes(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    // Tests the input stream, not `s`: a file that could not be opened throws, while an empty one
    // returns "" because inserting nothing sets the fail bit on `s` only.
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return s.str();
}

std::string base64(const std::string &bytes) {
    static const char *digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        // The cast to uint8_t matters where char is signed: a byte above 127 would be
        // sign-extended and overwrite the other bits. Three bytes form 24 bits, read out as four
        // 6-bit digits, with '=' for missing bytes; the single byte "A" gives "QQ==".
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (n > 1) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (n > 2) v |= static_cast<uint8_t>(bytes[i + 2]);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += n > 1 ? digits[(v >> 6) & 63] : '=';
        out += n > 2 ? digits[v & 63] : '=';
    }
    return out;
}

// A category or video name from metrics.json names a folder below the root.
std::string folderName(const JsonField &field) {
    // Keeps a name to a single path component, because readDatasetFiles joins it to the root. A
    // slash could lead to another folder, and "." and ".." are the folder itself and its parent.
    const std::string name = field.text();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        field.fail("must name a folder, got \"" + name + "\"");
    return name;
}

// The frames whose input thumbnail is there, in order.
void readThumbnails(const fs::path &dir, VideoFiles &in) {
    std::error_code ec;
    std::set<int> frames;
    // With the error code, a missing thumbnail folder gives an empty loop instead of an exception.
    for (const auto &entry : fs::directory_iterator(dir / kThumbnailDir, ec)) {
        const std::string name = entry.path().filename().string();
        const std::size_t dash = name.find('-');
        // Accepts one to nine digits followed by "-input.jpg". At most nine digits means at most
        // 999999999, so stoi below cannot overflow an int.
        if (dash == 0 || dash > 9 || dash == std::string::npos || name.substr(dash) != "-input.jpg" ||
            name.find_first_not_of("0123456789") != dash)
            continue;
        const int frame = std::stoi(name.substr(0, dash));
        // Builds the name again from the number, so a file with different zero padding is ignored.
        // The set removes duplicates and sorts, as directory order is unspecified.
        if (name == thumbnailName(frame, "input")) frames.insert(frame);
    }
    for (int frame : frames) {
        in.thumbnailFrames.push_back(frame);
        // The errors picture alone decides the flag. Both lists grow together, so index i is the
        // same frame in each.
        in.thumbnailTruth.push_back(fs::exists(dir / kThumbnailDir / thumbnailName(frame, "errors")));
    }
}

} // namespace

// Copies only the metrics in metricNames(), in that order; other keys are left behind and null
// stays null.
json checkedMetrics(const JsonField &metrics) {
    json row = json::object();
    for (const std::string &name : metricNames()) {
        const JsonField value = metrics[name];
        row[name] = value.isNull() ? json(nullptr) : json(value.number());
    }
    return row;
}

json curveData(const Curves &c, double threshold) {
    const std::vector<CurvePoint> curve = c.precisionRecall();
    if (curve.empty()) return nullptr;
    json recall = json::array(), precision = json::array(), thresholds = json::array();
    for (const CurvePoint &p : curve) {
        // Points without a precision are left out of all three lists together, which keeps them
        // parallel. The average precision below is still computed from the full curve.
        if (std::isnan(p.precision)) continue;
        recall.push_back(p.recall);
        precision.push_back(p.precision);
        thresholds.push_back(p.threshold);
    }
    const CurvePoint at = c.pointAt(threshold);
    return {{"recall", recall}, {"precision", precision}, {"threshold", thresholds},
            {"at", {{"threshold", at.threshold}, {"recall", finiteOrNull(at.recall)}, {"precision", finiteOrNull(at.precision)}}},
            {"average_precision", finiteOrNull(averagePrecision(curve))}};
}

double thresholdOf(const Curves &curves, const std::string &curvesFile) {
    const JsonField settings(curves.settings, curvesFile, "settings");
    return settings.has("--threshold") ? settings["--threshold"].number() : 0.5;
}

VideoFiles readVideoFiles(const fs::path &dir) {
    VideoFiles in;
    const std::string curvesFile = (dir / "curves.json").string();
    in.curves = Curves::read(curvesFile);
    in.threshold = thresholdOf(in.curves, curvesFile);
    if (fs::exists(dir / "metrics.json")) {
        const JsonField metrics = JsonField::read((dir / "metrics.json").string());
        if (!metrics["metrics"].isNull()) {
            in.metrics = checkedMetrics(metrics["metrics"]);
            // Needs both metrics and scored frames; videoHeader relies on this when it takes the
            // first and last scored frame.
            in.scored = !in.curves.scored().empty();
        }
    }
    if (fs::exists(dir / "contact.png")) in.contactSheet = base64(readBytes(dir / "contact.png"));
    readThumbnails(dir, in);
    return in;
}

DatasetFiles readDatasetFiles(const fs::path &root) {
    DatasetFiles in;
    const JsonField summary = JsonField::read((root / "metrics.json").string());
    const std::vector<JsonField> videos = summary["videos"].elements();
    in.videoCount = videos.size();
    in.overall = summary["overall"].isNull() ? json::object() : checkedMetrics(summary["overall"]);
    for (const auto &[name, metrics] : summary["categories"].members()) {
        DatasetCategory category{name, checkedMetrics(metrics), {}};
        for (const JsonField &v : videos) {
            // A category name from the summary reaches a path only after it equals a name that
            // folderName has checked. Videos of categories not listed in the summary get no row,
            // though videoCount includes them.
            if (folderName(v["category"]) != name) continue;
            DatasetVideoFiles video;
            video.name = folderName(v["video"]);
            const fs::path dir = root / name / video.name;
            if (fs::exists(dir / "metrics.json")) {
                const JsonField one = JsonField::read((dir / "metrics.json").string());
                if (!one["metrics"].isNull()) video.metrics = checkedMetrics(one["metrics"]);
                video.frames = std::to_string(one["frames"].integer(0, 2147483647));
            }
            video.hasReport = fs::exists(dir / "report.html");
            if (fs::exists(dir / "curves.json")) {
                const Curves c = Curves::read((dir / "curves.json").string());
                // The first video with curves, in category order, supplies the settings and
                // threshold for the whole dataset; later ones only add their histograms.
                if (!in.anyCurves) {
                    in.settings = c.settings;
                    in.threshold = thresholdOf(c, (dir / "curves.json").string());
                }
                in.pooled.addHistograms(c);
                in.anyCurves = true;
            }
            category.videos.push_back(std::move(video));
        }
        in.categories.push_back(std::move(category));
    }
    return in;
}

} // namespace backdrop::runner::report
