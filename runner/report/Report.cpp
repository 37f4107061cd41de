/*
 * Builds an HTML page, with its chart code and pictures inside, from the result files of a folder.
 * writeReport picks the kind: curves.json makes a video's page, otherwise a metrics.json with
 * videos and categories makes a dataset's page. videoReport and datasetReport each fill two things
 * side by side, the HTML body and a JSON object of chart data, and page() joins them with the
 * script that draws. writeRunReport first stores curves.json and then takes the same path, so a
 * page can be made again from the files alone.
 */
#include "report/Report.h"
#include "AtomicFile.h"
#include "Settings.h"
#include "io/Preview.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace backdrop::runner::report {

// page() copies the whole text into the HTML, so the charts draw without fetching a library.
extern const char *const kChartJs; // Chart.js, generated at build time

namespace {

using json = nlohmann::ordered_json;

// Opened as binary because the contact sheet's PNG comes through here as well as text; a
// translated line ending would spoil it.
std::string readFile(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Adds the file's name to a parse error. A file that cannot be opened throws from readFile, and
// that error passes through unchanged.
json readJson(const fs::path &file) {
    try {
        return json::parse(readFile(file));
    } catch (const json::exception &e) {
        throw std::runtime_error(file.string() + " is not valid JSON: " + e.what());
    }
}

std::string base64(const std::string &bytes) {
    static const char *digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of three: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        // The cast to uint8_t matters where char is signed: a byte above 127 would otherwise
        // extend its sign over the other bytes of the group.
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (n > 1) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (n > 2) v |= static_cast<uint8_t>(bytes[i + 2]);
        // Splits the 24 bits into four groups of six, highest first. A lone "M" (77) gives the
        // values 19 and 16 and then two pads, so "TQ==".
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += n > 1 ? digits[(v >> 6) & 63] : '=';
        out += n > 2 ? digits[v & 63] : '=';
    }
    return out;
}

// Works on one character at a time, so the ampersands it writes are not escaped again. Single
// quotes pass through, so an attribute filled with the result must stand in double quotes.
std::string escapeHtml(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// JSON inside a <script> element: "</" would end the element.
std::string scriptJson(const json &j) {
    std::string text = j.dump();
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // In a JSON string "\/" means the same as "/", so the page's JSON.parse gets the original
        // text back. The slash itself is added by the next turn of the loop.
        if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') out += "<\\";
        else out += text[i];
    }
    return out;
}

// The page's script tests for null before it marks a point, and a null in a line leaves a gap.
json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// The metrics of a metrics.json object {name: value}, in table order.
json metricsRow(const json &metrics) {
    json row = json::object();
    // A name missing from the metrics becomes null here and a dash in the table, so every row has
    // the same columns.
    for (const std::string &name : metricNames()) row[name] = metrics.contains(name) ? metrics[name] : json(nullptr);
    return row;
}

json curveJson(const Curves &c, double threshold) {
    const std::vector<CurvePoint> curve = c.precisionRecall();
    // Without foreground pixels there is no curve; the callers test for this null before they add
    // the plot's section.
    if (curve.empty()) return nullptr;
    json recall = json::array(), precision = json::array(), thresholds = json::array();
    for (const CurvePoint &p : curve) {
        // Drops the steps below which no pixel lies, as they have no precision. All three lists
        // skip the same steps, because the tooltip looks a threshold up by the index of its point.
        if (std::isnan(p.precision)) continue;
        recall.push_back(p.recall);
        precision.push_back(p.precision);
        thresholds.push_back(p.threshold);
    }
    // The marked point sits on a step of the curve, so its threshold can be a little lower than
    // the setting.
    const CurvePoint at = c.pointAt(threshold);
    // The area is taken over the whole curve, including the steps dropped from the lists.
    return {{"recall", recall}, {"precision", precision}, {"threshold", thresholds},
            {"at", {{"threshold", at.threshold}, {"recall", number(at.recall)}, {"precision", number(at.precision)}}},
            {"average_precision", number(averagePrecision(curve))}};
}

// The page: styles, the data, Chart.js and the code that draws from the data.
std::string page(const std::string &title, const std::string &body, const json &data) {
    // The title is escaped here, but the body goes in as it is, so callers must escape any text
    // they put into it. The order of the scripts matters: the data and the chart library have to
    // stand before the code that uses them. That code skips a chart whose canvas is not on the
    // page, and the canvas ids in the body must match the names it draws.
    std::string html = R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)html" + escapeHtml(title) + R"html(</title>
<style>
:root { --ink: #1f2933; --muted: #616e7c; --line: #e4e7eb; --card: #ffffff; --accent: #2f6fde; }
* { box-sizing: border-box; }
body { margin: 0; background: #f3f5f8; color: var(--ink);
       font: 14px/1.45 -apple-system, "Segoe UI", "DejaVu Sans", Helvetica, Arial, sans-serif; }
header { background: #1f2a3c; color: #fff; padding: 22px 32px 18px; }
header h1 { margin: 0 0 4px; font-size: 21px; font-weight: 600; }
header p { margin: 0; color: #c6d0de; }
main { max-width: 1180px; margin: 0 auto; padding: 22px 24px 40px; }
section { background: var(--card); border: 1px solid var(--line); border-radius: 8px; padding: 16px 20px 18px;
          margin-bottom: 18px; }
h2 { font-size: 15px; font-weight: 600; margin: 0 0 10px; }
.grid { display: grid; grid-template-columns: 1fr 1fr; gap: 18px; margin-bottom: 18px; }
.grid section { margin-bottom: 0; }
.plot { position: relative; height: 260px; }
.plot.tall { height: 360px; }
table { border-collapse: collapse; width: 100%; font-variant-numeric: tabular-nums; }
th, td { padding: 5px 10px; border-bottom: 1px solid var(--line); text-align: right; white-space: nowrap; }
th:first-child, td:first-child { text-align: left; }
th { color: var(--muted); font-weight: 600; font-size: 12.5px; }
tr.sum td { font-weight: 600; background: #f7f9fc; }
table.settings td:first-child { font-family: "DejaVu Sans Mono", monospace; color: var(--muted); }
table.settings { width: 100%; }
table.settings td:last-child { text-align: left; }
.note { color: var(--muted); font-size: 12.5px; margin: 8px 0 0; }
.sheet img { max-width: 100%; max-height: 900px; border-radius: 4px; display: block; margin: 0 auto; }
a { color: var(--accent); text-decoration: none; }
#errors { color: #b42318; white-space: pre-wrap; }
</style></head>
<body>
)html" + body + R"html(
<p id="errors"></p>
<script type="application/json" id="data">)html" + scriptJson(data) + R"html(</script>
<script>)html" + std::string(kChartJs) + R"html(</script>
<script>
(function () {
  const shown = document.getElementById('errors');
  window.addEventListener('error', e => { shown.textContent += 'error: ' + e.message + '\n'; });
  const data = JSON.parse(document.getElementById('data').textContent);
  Chart.defaults.animation = false;
  Chart.defaults.font.family = getComputedStyle(document.body).fontFamily;
  Chart.defaults.color = '#52606d';
  Chart.defaults.maintainAspectRatio = false;
  const colours = { blue: '#2f6fde', red: '#d64545', orange: '#e8833a', green: '#2f9e6e', grey: '#9aa5b1' };
  let drawn = 0;
  function draw(id, config) {
    const canvas = document.getElementById(id);
    if (!canvas) return;
    new Chart(canvas, config);
    canvas.dataset.drawn = 'yes';
    drawn += 1;
  }
  function series(label, xs, ys, colour, extra) {
    return Object.assign({ label: label, data: xs.map((x, i) => ({ x: x, y: ys[i] })), borderColor: colour,
                           backgroundColor: colour, borderWidth: 1.5, pointRadius: 0, spanGaps: false }, extra || {});
  }
  function axes(x, y, more) {
    return Object.assign({
      x: { type: 'linear', title: { display: true, text: x }, grid: { color: '#eef0f3' } },
      y: { type: 'linear', title: { display: true, text: y }, grid: { color: '#eef0f3' }, beginAtZero: true } }, more || {});
  }
  const legend = { labels: { boxWidth: 12, boxHeight: 12 } };
  if (data.frames) {
    draw('fraction', { type: 'line', data: { datasets: [
        series('foreground fraction of the mask', data.frames, data.fraction, colours.blue,
               { fill: true, backgroundColor: 'rgba(47,111,222,0.12)' })] },
      options: { parsing: false, scales: axes('frame', 'share of pixels'), plugins: { legend: legend } } });
  }
  if (data.scored) {
    const s = data.scored;
    draw('errors-per-frame', { type: 'line', data: { datasets: [
        series('false positives', s.frame, s.fp, colours.red),
        series('false negatives', s.frame, s.fn, colours.orange)] },
      options: { parsing: false, scales: axes('frame', 'pixels'), plugins: { legend: legend } } });
    draw('f-per-frame', { type: 'line', data: { datasets: [series('F-measure', s.frame, s.f, colours.green)] },
      options: { parsing: false, scales: axes('frame', 'F-measure', { y: { min: 0, max: 1,
        title: { display: true, text: 'F-measure' }, grid: { color: '#eef0f3' } } }), plugins: { legend: legend } } });
  }
  if (data.curve) {
    const c = data.curve;
    const sets = [series('background map below the threshold', c.recall, c.precision, colours.blue,
                         { showLine: true, borderWidth: 2 })];
    if (c.recall.length && c.recall[0] > 0)
      sets.push({ label: 'below the lowest step', type: 'scatter', showLine: true, borderDash: [5, 4],
                  borderColor: colours.grey, backgroundColor: colours.grey, borderWidth: 1.5, pointRadius: 0,
                  data: [{ x: 0, y: c.precision[0] }, { x: c.recall[0], y: c.precision[0] }] });
    if (c.at.recall !== null && c.at.precision !== null)
      sets.push({ label: 'threshold ' + c.at.threshold, type: 'scatter',
                  data: [{ x: c.at.recall, y: c.at.precision }], pointRadius: 6, pointStyle: 'circle',
                  backgroundColor: colours.red, borderColor: '#fff', borderWidth: 2 });
    if (data.mask && data.mask.recall !== null && data.mask.precision !== null)
      sets.push({ label: 'the masks written (after post-processing)', type: 'scatter',
                  data: [{ x: data.mask.recall, y: data.mask.precision }], pointRadius: 7, pointStyle: 'rectRot',
                  backgroundColor: colours.green, borderColor: '#fff', borderWidth: 2 });
    const thresholds = c.threshold;
    draw('precision-recall', { type: 'scatter', data: { datasets: sets },
      options: { parsing: false, scales: {
          x: { type: 'linear', min: 0, max: 1, title: { display: true, text: 'recall' }, grid: { color: '#eef0f3' } },
          y: { type: 'linear', min: 0, max: 1, title: { display: true, text: 'precision' }, grid: { color: '#eef0f3' } } },
        plugins: { legend: { labels: { boxWidth: 12, boxHeight: 12,
                             filter: item => item.text !== 'below the lowest step' } },
                   tooltip: { callbacks: { label: item => item.datasetIndex === 0
            ? 'threshold ' + thresholds[item.dataIndex] + ': recall ' + item.parsed.x.toFixed(3) + ', precision ' +
              item.parsed.y.toFixed(3)
            : item.dataset.label + ': recall ' + item.parsed.x.toFixed(3) + ', precision ' + item.parsed.y.toFixed(3) } } } } });
  }
  if (data.categories) {
    draw('f-per-category', { type: 'bar', data: { labels: data.categories.map(c => c.name),
        datasets: [{ label: 'F-measure', data: data.categories.map(c => c.f), backgroundColor: colours.blue }] },
      options: { scales: { y: { min: 0, max: 1 } }, plugins: { legend: { display: false } } } });
  }
  document.body.dataset.charts = String(drawn);
})();
</script>
</body></html>
)html";
    return html;
}

// Shows four decimals and keeps the full value in the attribute: 17 significant digits bring a
// double back exactly, so 0.1 shows as 0.1000 and is stored as 0.10000000000000001. Anything but a
// number becomes a dash with an empty attribute.
std::string cell(const json &value) {
    if (!value.is_number()) return "<td data-value=\"\">-</td>";
    char text[32], full[32];
    std::snprintf(text, sizeof text, "%.4f", value.get<double>());
    std::snprintf(full, sizeof full, "%.17g", value.get<double>());
    return std::string("<td data-value=\"") + full + "\">" + text + "</td>";
}

// Both arguments go in unescaped, and `extra` must be whole header cells. For each one the rows
// need a cell of their own before metricsCells, as the dataset's frames column has.
std::string metricsHeader(const std::string &first, const std::string &extra = "") {
    std::string h = "<tr><th>" + first + "</th>" + extra;
    for (const std::string &name : metricNames()) h += "<th>" + name + "</th>";
    return h + "</tr>\n";
}

// Follows metricNames like the header, which keeps the values under their names whatever the order
// in the JSON.
std::string metricsCells(const json &metrics) {
    std::string row;
    for (const std::string &name : metricNames()) row += cell(metrics.contains(name) ? metrics[name] : json(nullptr));
    return row;
}

std::string settingsTable(const json &settings) {
    std::string t = "<table class=\"settings\">\n";
    for (const auto &[name, value] : settings.items())
        t += "<tr><td>" + escapeHtml(name) + "</td><td>" +
             escapeHtml(value.is_string() ? value.get<std::string>() : value.dump()) + "</td></tr>\n";
    return t + "</table>\n";
}

// Needs curves.json; metrics.json, the contact sheet and the preview video are optional, and their
// sections or links are left out when absent.
std::string videoReport(const fs::path &dir) {
    const Curves curves = Curves::fromJson(readFile(dir / "curves.json"), (dir / "curves.json").string());
    json metrics;
    if (fs::exists(dir / "metrics.json")) metrics = readJson(dir / "metrics.json");
    // Scores need both the totals from metrics.json and the scored frames from curves.json.
    // Without a metrics.json the value stays null, which is not an object, and the tests after it
    // are not reached.
    const bool scored = metrics.is_object() && metrics.contains("metrics") && !curves.scored().empty();
    // The key carries its dashes, as settingsJson stores it. The test comes first because
    // operator[] on a const JSON object must not be given a missing key.
    const double threshold = curves.settings.contains("--threshold") ? curves.settings["--threshold"].get<double>() : 0.5;

    json data;
    data["frames"] = curves.frames();
    json fraction = json::array();
    // Fractions go through number() so that one without a value breaks the line instead of
    // spoiling the JSON.
    for (double f : curves.foregroundFraction()) fraction.push_back(number(f));
    data["fraction"] = fraction;
    std::string body;
    // The number of the last frame recorded, not the length of the list.
    const int frames = curves.frames().empty() ? 0 : curves.frames().back();
    body += "<header><h1>backdrop: " + escapeHtml(curves.video) + "</h1><p>" + std::to_string(frames) + " frames, " +
            std::to_string(curves.cols) + " x " + std::to_string(curves.rows) + ", trained on " +
            std::to_string(curves.trainingFrames);
    if (scored)
        body += "; scored on frames " + std::to_string(curves.scored().front().frame) + " to " +
                std::to_string(curves.scored().back().frame);
    body += "</p></header>\n<main>\n";
    if (!curves.warnings.empty()) {
        body += "<section><h2>Warnings</h2>\n<ul id=\"warnings\">\n";
        for (const std::string &w : curves.warnings) body += "<li>" + escapeHtml(w) + "</li>\n";
        body += "</ul></section>\n";
    }
    if (scored) {
        // The table and the chart share this row. Its recall and precision place the marker of the
        // written masks, which can lie off the curve because the curve comes from the map before
        // post-processing.
        const json m = metricsRow(metrics["metrics"]);
        data["mask"] = {{"recall", m["Recall"]}, {"precision", m["Precision"]}};
        body += "<section><h2>Scores against the ground truth</h2>\n<table id=\"metrics\">\n" + metricsHeader("") +
                "<tr class=\"sum\"><td>all scored frames</td>" + metricsCells(m) + "</tr>\n</table>\n"
                "<p class=\"note\">From metrics.json: the masks written, over the scored frames; labels 85 and 170 "
                "and pixels outside the region of interest are not scored, shadow counts as background.</p>"
                "</section>\n";
        // Parallel lists, one entry for each scored frame. A frame without foreground or errors
        // has a null F-measure and so a gap in its plot.
        json s = {{"frame", json::array()}, {"fp", json::array()}, {"fn", json::array()}, {"f", json::array()}};
        for (const ScoredFrame &f : curves.scored()) {
            s["frame"].push_back(f.frame);
            s["fp"].push_back(f.counts.fp);
            s["fn"].push_back(f.counts.fn);
            s["f"].push_back(number(frameFMeasure(f.counts)));
        }
        data["scored"] = s;
        // Can still be null when no scored pixel is foreground, so the layout below tests it
        // again.
        data["curve"] = curveJson(curves, threshold);
    }
    // The settings take the left half of the grid in either case; beside them stands the curve if
    // there is one, else the foreground plot.
    const std::string settings = "<section><h2>Settings</h2>\n" + settingsTable(curves.settings) + "</section>\n";
    const std::string fractionPlot = "<section><h2>Foreground per frame</h2><div class=\"plot\"><canvas "
                                     "id=\"fraction\"></canvas></div></section>\n";
    // The order of the two tests matters: an unscored video has no "curve" key, and operator[] on
    // this object would add one.
    if (scored && !data["curve"].is_null()) {
        char ap[64];
        // number() stores a value that is not finite as null, and get<double>() would throw on
        // that, so null is turned into NAN for printing.
        std::snprintf(ap, sizeof ap, "%.4f", data["curve"]["average_precision"].is_number()
                                                 ? data["curve"]["average_precision"].get<double>() : NAN);
        body += "<div class=\"grid\">\n" + settings +
                "<section><h2>Precision and recall over the threshold: area <span id=\"average-precision\">" + ap +
                "</span></h2><div class=\"plot\"><canvas id=\"precision-recall\"></canvas></div>"
                "<p class=\"note\">Foreground where the background map (before post-processing) is below the "
                "threshold, from 0 to 1 in steps of 1/" + std::to_string(kMapBins) +
                ", exact at each step. The area is the average precision: recall gained times precision, summed "
                "over the steps (dashed: below the lowest step's recall).</p></section>\n</div>\n";
    } else {
        body += "<div class=\"grid\">\n" + settings + fractionPlot + "</div>\n";
    }
    if (scored) {
        body += "<div class=\"grid\">\n<section><h2>Errors per frame</h2><div "
                "class=\"plot\"><canvas id=\"errors-per-frame\"></canvas></div></section>\n<section><h2>F-measure "
                "per frame</h2><div class=\"plot\"><canvas id=\"f-per-frame\"></canvas></div></section>\n</div>\n" +
                fractionPlot;
    }
    if (fs::exists(dir / "contact.png"))
        body += "<section class=\"sheet\"><h2>Contact sheet</h2><img alt=\"contact sheet\" "
                "src=\"data:image/png;base64," + base64(readFile(dir / "contact.png")) +
                "\"><p class=\"note\">Each row a frame: the frame | the background map (white = background) | the "
                "mask (white = foreground).</p></section>\n";
    std::string files;
    // Whichever preview video the run wrote.
    const std::string video = fs::path(previewVideoIn(dir.string())).filename().string();
    // The first name is empty when there is no preview video. Without the test for it the name
    // would pass as existing, since the folder joined with an empty name is the folder itself.
    for (const std::string &name : {video, std::string("metrics.json"), std::string("curves.json")})
        if (!name.empty() && fs::exists(dir / name))
            files += std::string(files.empty() ? "" : " &middot; ") + "<a href=\"" + name + "\">" + name + "</a>";
    if (!files.empty()) body += "<p class=\"note\">Beside this page: " + files + "</p>\n";
    body += "</main>\n";
    return page("backdrop: " + curves.video, body, data);
}

// The rows for categories and the overall row come from the summary as they stand; only the rows
// for videos and the pooled curve are read from the videos' own folders. The caller has already
// checked that "videos" and "categories" are there.
std::string datasetReport(const fs::path &root, const json &summary) {
    json data;
    std::string body = "<header><h1>backdrop: " + escapeHtml(root.filename().string()) + "</h1><p>" +
                       std::to_string(summary["videos"].size()) +
                       " videos; categories average their videos, overall averages the categories</p></header>\n<main>\n";
    std::string table = "<section><h2>Scores</h2>\n<table id=\"metrics\">\n" + metricsHeader("", "<th>frames</th>");
    json categories = json::array();
    // Takes the histograms of all the videos with curves. Pixels are pooled, so a video with more
    // scored pixels weighs more here than in the table's averages.
    Curves pooled;
    json settings = json::object();
    bool anyCurves = false;
    double threshold = 0.5;
    // The outer loop sets the order of the table, each category's videos followed by its own row.
    // A video whose category is not among the categories gets no row.
    for (const auto &[category, metrics] : summary["categories"].items()) {
        for (const json &v : summary["videos"]) {
            if (v.value("category", "") != category) continue;
            const std::string video = v.value("video", "");
            const fs::path dir = root / category / video;
            // Stays empty without a metrics.json, and metricsCells then fills the row with dashes.
            json m = json::object();
            std::string frames = "";
            if (fs::exists(dir / "metrics.json")) {
                const json one = readJson(dir / "metrics.json");
                m = metricsRow(one.value("metrics", json::object()));
                frames = std::to_string(one.value("frames", 0));
            }
            // Relative to the dataset's folder, where this page is written, so the whole tree can
            // be moved together.
            const std::string link = (fs::path(category) / video / "report.html").string();
            const std::string name = escapeHtml(category + "/" + video);
            // Linked only if the video's report is already there, so the videos' pages have to be
            // written before this one.
            table += "<tr><td>" + (fs::exists(dir / "report.html") ? "<a href=\"" + escapeHtml(link) + "\">" + name + "</a>" : name) +
                     "</td><td>" + frames + "</td>" + metricsCells(m) + "</tr>\n";
            // A video without curves keeps its row in the table but adds nothing to the pooled
            // curve.
            if (fs::exists(dir / "curves.json")) {
                const Curves c = Curves::fromJson(readFile(dir / "curves.json"), (dir / "curves.json").string());
                if (c.settings.contains("--threshold")) threshold = c.settings["--threshold"].get<double>();
                // The table shows the first settings found, while the threshold is replaced by
                // each later video that has one.
                if (settings.empty()) settings = c.settings;
                pooled.addHistograms(c);
                anyCurves = true;
            }
        }
        table += "<tr class=\"sum\"><td>" + escapeHtml(category) + "</td><td></td>" + metricsCells(metrics) + "</tr>\n";
        // A category without an F-measure keeps its label, with null in place of a bar.
        categories.push_back({{"name", category}, {"f", metrics.contains("F-measure") ? metrics["F-measure"] : json(nullptr)}});
    }
    table += "<tr class=\"sum\"><td>overall</td><td></td>" + metricsCells(summary["overall"]) + "</tr>\n</table>\n"
             "<p class=\"note\">From the metrics.json files; each video's name links to its own report.</p></section>\n";
    body += table;
    data["categories"] = categories;
    body += "<div class=\"grid\">\n<section><h2>F-measure per category</h2><div class=\"plot\"><canvas "
            "id=\"f-per-category\"></canvas></div></section>\n";
    // With no curves at all the key is left out, and the script skips the plot. A curve can also
    // be null here, when none of the pooled pixels is foreground.
    if (anyCurves) data["curve"] = curveJson(pooled, threshold);
    if (anyCurves && !data["curve"].is_null()) {
        char ap[64];
        std::snprintf(ap, sizeof ap, "%.4f", data["curve"]["average_precision"].is_number()
                                                 ? data["curve"]["average_precision"].get<double>() : NAN);
        body += std::string("<section><h2>Precision and recall over the threshold, every video's pixels together: "
                            "area <span id=\"average-precision\">") + ap +
                "</span></h2><div class=\"plot\"><canvas id=\"precision-recall\"></canvas></div></section>\n";
    }
    body += "</div>\n";
    // Empty unless some video had curves with settings, as they come from there and not from the
    // summary.
    if (!settings.empty())
        body += "<section><h2>Settings (of every video)</h2>\n" + settingsTable(settings) + "</section>\n";
    body += "</main>\n";
    return page("backdrop: " + root.filename().string(), body, data);
}

} // namespace

// Keys are the settings' flags, which is how the reports find the threshold again.
// `trainingFrames` is the number used by the run and can differ from the one set.
json settingsJson(const RunSettings &s, int trainingFrames) {
    // Every setting of the run, as the settings table names and shows it.
    json j;
    for (const Setting &setting : backdrop::runner::settingsTable()) {
        std::string value = settingText(setting, s);
        if (setting.name == "train") {
            value = std::to_string(trainingFrames);
            // With 200 frames set and 150 used, the text reads "150 (half the video: fewer than
            // 400 frames)".
            if (s.fitTrainingToVideo && trainingFrames < s.trainingFrames)
                value += " (half the video: fewer than " + std::to_string(2 * s.trainingFrames) + " frames)";
        } else if (setting.name == "threads" && s.threads == 0) {
            value = "every core";
        } else if (setting.name == "max-frames" && s.maxFrames == 0) {
            value = "the whole input";
        }
        // A finite Number is stored from v[0] and ignores `value`, so the texts above serve the
        // other kinds. The threshold has to stay a number, because the reports read it with
        // get<double>(), which throws on a string.
        const std::vector<double> v = settingValues(setting, s);
        if (setting.kind == SettingKind::Number && std::isfinite(v[0]))
            j[setting.flag] = v[0]; // a number stays one: the report marks the threshold on its curve
        else
            j[setting.flag] = value;
    }
    return j;
}

// A curves.json left behind would matter beyond its own data: writeReport would take the folder
// for a video's and build the page from the old curves.
void removeReport(const std::string &outDir) {
    std::error_code ec;
    for (const char *name : {"report.html", "curves.json"}) {
        // A file that is not there is no error for this form of remove; `ec` is set only when one
        // exists and cannot be removed, or the path cannot be examined.
        fs::remove(fs::path(outDir) / name, ec);
        if (ec) throw std::runtime_error("cannot remove " + (fs::path(outDir) / name).string() + ": " + ec.message());
    }
}

// The file must be written first, because writeReport knows the curves only from disk. `curves`
// itself does not reach the page.
std::string writeRunReport(const std::string &outDir, const Curves &curves) {
    writeFileAtomic((fs::path(outDir) / "curves.json").string(), curves.toJson());
    return writeReport(outDir);
}

std::string writeReport(const std::string &outDir) {
    const fs::path dir(outDir);
    const fs::path file = dir / "report.html";
    std::string html;
    // Checked before metrics.json, which a video's folder may hold as well.
    if (fs::exists(dir / "curves.json")) {
        html = videoReport(dir);
    } else {
        json summary;
        // If the file is absent the summary stays null and fails the test below, so an empty
        // folder and a file of another shape end in the same message.
        if (fs::exists(dir / "metrics.json")) summary = readJson(dir / "metrics.json");
        if (!summary.is_object() || !summary.contains("videos") || !summary.contains("categories"))
            throw std::runtime_error(outDir + " holds no results of backdrop run to report on (curves.json of a "
                                              "video, or metrics.json of a dataset)");
        html = datasetReport(dir, summary);
    }
    // Written only once the whole page is built, so an error while reading the results leaves an
    // earlier report.html as it was.
    writeFileAtomic(file.string(), html);
    return file.string();
}

} // namespace backdrop::runner::report
