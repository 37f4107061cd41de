/*
 * Turns the confusion counts of videos into the text of metrics.json and results.csv, writes both
 * files, and reads a video's metrics.json back. The counts are the source: metricsOf derives the
 * metrics from them anew for each output, and summarise averages them per category and overall for
 * the JSON and the CSV alike, so the two agree. Text is built whole in memory before
 * writeFileAtomic gets it. A metric that is not a number becomes null in JSON, an empty field in
 * CSV and a dash in the plain table.
 */
#include "output/Results.h"
#include "base/AtomicFile.h"
#include "base/Version.h"
#include "output/report/JsonField.h"
#include "output/report/JsonText.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace backdrop::runner {

namespace {

// Not-a-number metrics are null in JSON.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Names and values are paired by position, so metricNames() and metricValues() must keep the same
// order and length. The ordered JSON type keeps that order in the file too.
Json metricsObject(const Metrics &m) {
    Json j = Json::object();
    const std::vector<double> values = metricValues(m);
    for (std::size_t i = 0; i < values.size(); ++i) j[metricNames()[i]] = number(values[i]);
    return j;
}

// Shared by the file of one video and the list of a dataset, so both have the same keys. An
// unscored video keeps "confusion" and "metrics" as null rather than leaving them out;
// readVideoResults tells scored from unscored by that null.
Json videoObject(const VideoResult &v) {
    Json j = Json::object();
    j["frames"] = v.frames;
    j["scored_frames"] = v.scoredFrames;
    if (v.scored) {
        j["confusion"] = {{"tp", v.counts.tp}, {"fp", v.counts.fp}, {"fn", v.counts.fn}, {"tn", v.counts.tn},
                          {"shadow_errors", v.counts.shadowErrors}};
        j["metrics"] = metricsObject(metricsOf(v.counts));
    } else {
        j["confusion"] = nullptr;
        j["metrics"] = nullptr;
    }
    j["warnings"] = v.warnings;
    return j;
}

// Names are bytes: JsonText.h keeps those that are not UTF-8.
std::string text(const Json &j) { return jsonText(j, 2) + "\n"; }

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a,"b" becomes "a,""b""".
std::string csvField(const std::string &s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// With 17 significant digits a double reads back as the same value, at the price of looks: 0.1 is
// written as 0.10000000000000001. The longest such text has 24 characters, so it fits the buffer.
std::string csvNumber(double v) {
    if (!std::isfinite(v)) return "";
    char t[32];
    std::snprintf(t, sizeof t, "%.17g", v);
    return t;
}

} // namespace

std::string videoResultsJson(const std::string &name, const VideoResult &video) {
    Json j = Json::object();
    j["version"] = version(); // of the backdrop that wrote the results
    j["video"] = name;
    j.update(videoObject(video));
    return text(j);
}

// Restores frames, counts and warnings. The stored metrics are not read, since they follow from
// the counts, and category, video name and the details of the run keep their defaults, for the
// caller to fill in.
VideoResult readVideoResults(const std::string &metricsFile) {
    const JsonField j = JsonField::read(metricsFile);
    VideoResult v;
    v.frames = static_cast<int>(j["frames"].integer(0, 2147483647));
    // The upper limit is the frame count just read, so "frames" has to be read first.
    v.scoredFrames = static_cast<int>(j["scored_frames"].integer(0, v.frames));
    const JsonField k = j["confusion"];
    v.scored = !k.isNull();
    if (v.scored) {
        v.counts.tp = k["tp"].count();
        v.counts.fp = k["fp"].count();
        v.counts.fn = k["fn"].count();
        v.counts.tn = k["tn"].count();
        v.counts.shadowErrors = k["shadow_errors"].count();
    }
    if (j.has("warnings"))
        for (const JsonField &w : j["warnings"].elements()) v.warnings.push_back(w.text());
    return v;
}

std::string datasetResultsJson(const std::vector<VideoResult> &videos, const std::map<std::string, std::string> &failed) {
    Json list = Json::array();
    for (const VideoResult &v : videos) {
        Json one = Json::object();
        one["category"] = v.category;
        one["video"] = v.video;
        one.update(videoObject(v));
        list.push_back(std::move(one));
    }
    // Means come from the scored videos alone, while the list above holds the unscored ones as
    // well.
    const DatasetSummary s = summarise(videos);
    const bool anyScored = std::any_of(videos.begin(), videos.end(), [](const VideoResult &v) { return v.scored; });
    Json categories = Json::object();
    for (const auto &c : s.categories) categories[c.first] = metricsObject(c.second);
    Json j = Json::object();
    j["version"] = version();
    j["videos"] = std::move(list);
    j["categories"] = std::move(categories);
    // Without a scored video the whole entry is null, not an object of seven nulls.
    j["overall"] = !anyScored ? Json(nullptr) : metricsObject(s.overall);
    // Set before the loop so that the key is there, as an empty object, when no video failed.
    j["failed"] = Json::object();
    for (const auto &f : failed) j["failed"][f.first] = f.second;
    return text(j);
}

std::string resultsCsv(const std::vector<VideoResult> &videos) {
    std::ostringstream t;
    t << "level,category,video,frames,scored_frames,tp,fp,fn,tn,shadow_errors";
    for (const std::string &n : metricNames()) t << "," << csvField(n);
    t << "\n";
    // Writes one line in the column order of the header above; a column added to one must be added
    // to the other. A null k or m still yields its commas, so each line has the same number of
    // fields.
    auto row = [&](const std::string &level, const std::string &category, const std::string &video, long frames,
                   long scoredFrames, const Confusion *k, const Metrics *m) {
        t << level << "," << csvField(category) << "," << csvField(video) << "," << frames << "," << scoredFrames;
        if (k) t << "," << k->tp << "," << k->fp << "," << k->fn << "," << k->tn << "," << k->shadowErrors;
        else t << ",,,,,";
        const Metrics none{NAN, NAN, NAN, NAN, NAN, NAN, NAN};
        for (double v : metricValues(m ? *m : none)) t << "," << csvNumber(v);
        t << "\n";
    };
    const DatasetSummary s = summarise(videos);
    // Frames are summed over all videos of a category, scored or not, whereas the summary knows
    // only categories with a scored video.
    std::map<std::string, std::pair<long, long>> categoryFrames;
    long frames = 0, scoredFrames = 0;
    for (const VideoResult &v : videos) {
        const Metrics m = metricsOf(v.counts);
        row("video", v.category, v.video, v.frames, v.scoredFrames, v.scored ? &v.counts : nullptr,
            v.scored ? &m : nullptr);
        categoryFrames[v.category].first += v.frames;
        categoryFrames[v.category].second += v.scoredFrames;
        frames += v.frames;
        scoredFrames += v.scoredFrames;
    }
    // A video run on its own has no category or overall rows.
    if (videos.size() == 1 && videos.front().category.empty()) return t.str();
    // Goes over the frame sums rather than the summary, so a category without a scored video still
    // gets its row, with empty metrics.
    for (const auto &c : categoryFrames) {
        const auto found = s.categories.find(c.first);
        row("category", c.first, "", c.second.first, c.second.second, nullptr,
            found == s.categories.end() ? nullptr : &found->second);
    }
    row("overall", "", "", frames, scoredFrames, nullptr, s.categories.empty() ? nullptr : &s.overall);
    return t.str();
}

void writeDatasetResults(const std::string &outDir, const std::vector<VideoResult> &videos,
                         const std::map<std::string, std::string> &failed) {
    writeFileAtomic((fs::path(outDir) / "metrics.json").string(), datasetResultsJson(videos, failed));
    writeFileAtomic((fs::path(outDir) / "results.csv").string(), resultsCsv(videos));
}

void writeVideoResults(const std::string &outDir, const std::string &name, const VideoResult &video) {
    writeFileAtomic((fs::path(outDir) / "metrics.json").string(), videoResultsJson(name, video));
    // resultsCsv takes the name from the result itself, so a copy is given it. With an empty
    // category the CSV ends after that one video row.
    VideoResult named = video;
    named.video = name;
    writeFileAtomic((fs::path(outDir) / "results.csv").string(), resultsCsv({named}));
}

// The first pass finds the longest name, at least 5 characters wide, and the second pads each name
// to it. Every metric column takes a space and 11 characters, in the heading as in the rows, which
// keeps them aligned.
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

// Averages in two steps, so a category weighs the same however many videos it has. With scores of
// 0.8 and 0.6 in one category and 0.9 in another, the means are 0.7 and 0.9 and the overall is
// 0.8, not the 0.77 of all three videos.
DatasetSummary summarise(const std::vector<VideoResult> &videos) {
    std::map<std::string, std::vector<Metrics>> byCategory;
    for (const VideoResult &v : videos)
        if (v.scored) byCategory[v.category].push_back(metricsOf(v.counts));
    DatasetSummary s;
    std::vector<Metrics> categories;
    for (const auto &entry : byCategory) {
        s.categories[entry.first] = meanOf(entry.second);
        categories.push_back(s.categories[entry.first]);
    }
    s.overall = meanOf(categories);
    return s;
}

} // namespace backdrop::runner
