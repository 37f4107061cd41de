/*
 * Builds one HTML page that sets the results of several runs side by side. writeComparison reads
 * each output folder into a Run, checks that all are of the same kind, then hands the list to the
 * functions that make the tables and to chartData, which makes the JSON behind the plots. The
 * order of the folders given is kept throughout: it sets the columns of the tables, the colour of
 * each run and its place in the chart data. Page and data are joined and written in one step at
 * the end.
 */
#include "output/report/Comparison.h"
#include "base/AtomicFile.h"
#include "output/report/Page.h"
#include "output/report/ReportFiles.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace backdrop::runner::report {

namespace {

using json = nlohmann::ordered_json;



// One run's results as the comparison uses them.
struct Run {
    // The folder as given, and the short name the page shows for it; readRun sets both.
    std::string dir, label;
    bool dataset = false;
    json settings, metrics, curve; // curve: recall, precision, threshold or null
    // Filled for a video only. "frames" and "f" run in parallel over the scored frames; "fraction"
    // has a frame list of its own, since it covers the unscored frames as well.
    json frames, f, fraction;      // a video's per frame
    // Filled for a dataset only. The slash matters: rowsTable takes a name without one for a
    // category.
    std::vector<std::pair<std::string, json>> rows; // "category/video" or "category" -> metrics
    std::vector<std::string> categories;
};

Run readVideoRun(const std::string &dir) {
    const VideoFiles in = readVideoFiles(dir);
    Run run;
    run.settings = in.curves.settings;
    run.metrics = in.metrics;
    run.curve = curveData(in.curves, in.threshold);
    run.frames = json::array();
    run.f = json::array();
    for (const ScoredFrame &s : in.curves.scored()) {
        run.frames.push_back(s.frame);
        // A frame with no foreground in truth or mask has no F-measure. It becomes null instead of
        // being skipped, so that the values stay in step with the frame numbers.
        run.f.push_back(finiteOrNull(frameFMeasure(s.counts)));
    }
    run.fraction = {{"frame", in.curves.frames()}, {"value", json::array()}};
    for (double v : in.curves.foregroundFraction()) run.fraction["value"].push_back(finiteOrNull(v));
    return run;
}

Run readDatasetRun(const std::string &dir) {
    const DatasetFiles in = readDatasetFiles(dir);
    Run run;
    run.dataset = true;
    run.settings = in.settings;
    run.metrics = in.overall;
    // Null when no video of the dataset has curves; code that looks inside the curve must test for
    // that first.
    run.curve = in.anyCurves ? curveData(in.pooled, in.threshold) : json(nullptr);
    for (const DatasetCategory &c : in.categories) {
        // The videos go in before their category, so that its row closes the group in the table.
        for (const DatasetVideoFiles &v : c.videos) run.rows.emplace_back(c.name + "/" + v.name, v.metrics);
        run.rows.emplace_back(c.name, c.metrics);
        run.categories.push_back(c.name);
    }
    return run;
}

Run readRun(const std::string &dir) {
    Run run;
    // curves.json is looked for first because a video's folder holds a metrics.json too, and would
    // otherwise be taken for a dataset's.
    if (fs::exists(fs::path(dir) / "curves.json")) run = readVideoRun(dir);
    else if (fs::exists(fs::path(dir) / "metrics.json")) run = readDatasetRun(dir);
    else
        throw std::runtime_error(dir + " holds no results of backdrop run to compare (curves.json of a video, or "
                                       "metrics.json of a dataset)");
    // Set only now, since the assignments above replace the whole Run.
    run.dir = dir;
    // The label is the last folder name. "out/a" gives "a" at once; "out/a/" has an empty file
    // name after the slash, so the next line takes the parent's, again "a". A path with neither,
    // such as "/", is shown as given.
    run.label = fs::path(dir).lexically_normal().filename().string();
    if (run.label.empty()) run.label = fs::path(dir).lexically_normal().parent_path().filename().string();
    if (run.label.empty()) run.label = dir;
    return run;
}



// The runs, each linked to its own report, with its overall scores.
std::string runsTable(const std::vector<Run> &runs, const fs::path &out) {
    std::string t = "<table id=\"runs\">\n<tr><th>run</th><th>results</th>";
    for (const std::string &name : metricNames()) t += "<th>" + name + "</th>";
    t += "<th>area</th></tr>\n";
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run &r = runs[i];
        // The name becomes a link only when the run's report exists; otherwise it is plain text.
        const fs::path page = fs::path(r.dir) / "report.html";
        // Eight colour classes are used in turn, so a ninth run has the colour of the first.
        t += "<tr><td><span class=\"swatch c" + std::to_string(i % 8) + "\"></span>" +
             (fs::exists(page) ? linkBetween(out, page, r.label) : htmlName(r.label)) + "</td><td>" + htmlName(r.dir) +
             "</td>";
        for (const std::string &name : metricNames()) t += numberCell(metricOf(r.metrics, name));
        t += numberCell(r.curve.is_null() ? json(nullptr) : r.curve["average_precision"]) + "</tr>\n";
    }
    return t + "</table>\n<p class=\"note\">Overall scores of each run (a dataset's: the mean of its categories); "
               "area: the average precision of its curve.</p>";
}

// F-measure of each video and category (rows) by run (columns).
std::string rowsTable(const std::vector<Run> &runs) {
    // Names in the order they are first met: those of the first run, then what later runs add. A
    // linear search keeps that order, which a set would lose.
    std::vector<std::string> names;
    for (const Run &r : runs)
        for (const auto &row : r.rows)
            if (std::find(names.begin(), names.end(), row.first) == names.end()) names.push_back(row.first);
    std::string t = "<table id=\"f-by-video\">\n<tr><th>F-measure</th>";
    for (const Run &r : runs) t += "<th>" + htmlName(r.label) + "</th>";
    t += "</tr>\n";
    for (const std::string &name : names) {
        const bool category = name.find('/') == std::string::npos;
        t += std::string(category ? "<tr class=\"sum\">" : "<tr>") + "<td>" + htmlName(name) + "</td>";
        for (const Run &r : runs) {
            // Stays null for a run without this video or category, so its cell is still there and
            // the columns do not shift.
            json f = nullptr;
            for (const auto &row : r.rows)
                if (row.first == name) f = metricOf(row.second, "F-measure");
            t += numberCell(f);
        }
        t += "</tr>\n";
    }
    return t + "</table>\n";
}

// The settings whose values differ between the runs that have them, and the
// method when the runs are not all ours (a run without one is backdrop's).
std::string settingsThatDiffer(const std::vector<Run> &runs) {
    // Put in first so that the method heads the table and is compared even when just some of the
    // runs name one.
    std::vector<std::string> names = {"--method"};
    for (const Run &r : runs)
        for (const auto &[name, value] : r.settings.items())
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    std::string rows;
    for (const std::string &name : names) {
        std::vector<std::string> shown;
        std::vector<std::string> present; // the values of the runs that have the setting
        for (const Run &r : runs) {
            const auto it = r.settings.find(name);
            // Values are compared as text: strings as they are, others as their JSON. So the
            // string "5" equals the number 5, but 1.0 differs from 1.
            std::string value = it == r.settings.end() ? "" : it->is_string() ? it->get<std::string>() : it->dump();
            if (value.empty() && name == "--method") value = "backdrop";
            if (!value.empty()) present.push_back(value);
            shown.push_back(value.empty() ? "-" : value);
        }
        // Runs without the setting do not count here: 10, none, 10 gives no row, while 10, none,
        // 20 gives one showing 10, - and 20. With no value at all, all_of is true without calling
        // the lambda, so present[0] is not touched.
        if (std::all_of(present.begin(), present.end(), [&](const std::string &v) { return v == present[0]; })) continue;
        rows += "<tr><td>" + htmlName(name) + "</td>";
        for (const std::string &s : shown) rows += "<td>" + htmlName(s) + "</td>";
        rows += "</tr>\n";
    }
    if (rows.empty()) return "<p class=\"note\" id=\"settings-that-differ\">Every run has the same settings.</p>";
    std::string t = "<table class=\"settings\" id=\"settings-that-differ\">\n<tr><th>setting</th>";
    for (const Run &r : runs) t += "<th>" + htmlName(r.label) + "</th>";
    return t + "</tr>\n" + rows + "</table>\n<p class=\"note\">A setting one run does not have (-) is left out "
                                  "unless the runs that have it differ.</p>";
}

json chartData(const std::vector<Run> &runs) {
    json data;
    json list = json::array();
    for (const Run &r : runs) {
        json one = {{"label", r.label}, {"curve", r.curve},
                    {"mask", {{"recall", metricOf(r.metrics, "Recall")}, {"precision", metricOf(r.metrics, "Precision")}}}};
        // Only videos have values per frame; datasets get the categories below instead.
        if (!r.dataset) one.update({{"frame", r.frames}, {"f", r.f}, {"fraction", r.fraction}});
        list.push_back(one);
    }
    data["comparison"] = {{"runs", list}};
    if (runs.front().dataset) {
        // The union of all runs' categories, in the order first met, since runs may cover
        // different ones.
        std::vector<std::string> categories;
        for (const Run &r : runs)
            for (const std::string &c : r.categories)
                if (std::find(categories.begin(), categories.end(), c) == categories.end()) categories.push_back(c);
        json f = json::array();
        for (const Run &r : runs) {
            // One list per run, one entry per category in the order of "names". With names a and
            // b, a run that lacks b gives its score for a and then null.
            json one = json::array();
            for (const std::string &c : categories) {
                json v = nullptr;
                for (const auto &row : r.rows)
                    if (row.first == c) v = metricOf(row.second, "F-measure");
                one.push_back(v);
            }
            f.push_back(one);
        }
        data["comparison"]["categories"] = {{"names", categories}, {"f", f}};
    }
    return data;
}

} // namespace

std::string writeComparison(const std::vector<std::string> &outDirs, const std::string &comparisonDir) {
    // Comes first because the code below relies on runs.front() being there.
    if (outDirs.size() < 2) throw std::runtime_error("a comparison needs the output folders of two runs or more");
    std::vector<Run> runs;
    for (const std::string &dir : outDirs) {
        runs.push_back(readRun(dir));
        // Each run is held against the first, whose kind then decides which sections the page
        // gets.
        if (runs.back().dataset != runs.front().dataset)
            throw std::runtime_error(dir + " holds a " + (runs.back().dataset ? "dataset's" : "video's") + " results, " +
                                     outDirs.front() + " a " + (runs.front().dataset ? "dataset's" : "video's") +
                                     ": compare like with like");
    }
    // Reached only once every run has been read and matched, so bad input leaves no new folder
    // behind. A folder that exists already is no error.
    std::error_code ec;
    fs::create_directories(comparisonDir, ec);
    if (ec) throw WriteError("cannot create " + comparisonDir + ": " + ec.message());
    const fs::path out(comparisonDir);
    std::string body = "<header><h1>backdrop: " + std::to_string(runs.size()) + " runs compared</h1><p>" +
                       (runs.front().dataset ? "datasets" : "videos") + ": ";
    for (std::size_t i = 0; i < runs.size(); ++i) body += (i ? ", " : "") + htmlName(runs[i].label);
    body += "</p></header>\n<main>\n" + section("Runs", runsTable(runs, out));
    body += "<div class=\"grid\">\n" + section("Precision and recall over the threshold",
                    plot("compare-curves") + "<p class=\"note\">Lines: where each run's background map is below the "
                                             "threshold; diamonds: the masks each run wrote.</p>") +
            section("Settings that differ", settingsThatDiffer(runs)) + "</div>\n";
    if (runs.front().dataset)
        body += section("F-measure per category", plot("compare-categories")) +
                section("F-measure per video and category", rowsTable(runs));
    else
        body += section("F-measure per frame", plot("compare-f")) +
                section("Foreground per frame", plot("compare-fraction"));
    body += "</main>\n";
    const std::string file = (out / "report.html").string();
    writeFileAtomic(file, htmlPage("backdrop: runs compared", body, chartData(runs)));
    return file;
}

} // namespace backdrop::runner::report
