/*
 * Builds report.html as strings: small helpers each return an HTML fragment, videoReport or
 * datasetReport joins the fragments in page order, and htmlPage wraps the result together with a
 * JSON object of plot data. writeReport chooses between the two by which results file the folder
 * holds. writeRunReport first puts curves.json on disk and then goes through writeReport, so a
 * fresh run and a later rebuild read the same files. Fragments are inserted as they are, so text
 * from settings, paths or JSON has to be escaped before it is handed to a helper that takes HTML.
 */
#include "output/report/Report.h"
#include "base/AtomicFile.h"
#include "settings/Settings.h"
#include "output/Preview.h"
#include "output/report/JsonField.h"
#include "output/report/Page.h"
#include "output/report/ReportFiles.h"
#include "output/report/Thumbnails.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace backdrop::runner::report {

namespace {

using json = nlohmann::ordered_json;



// Walks metricNames() just as metricsCells does, which is what keeps headings and cells in the
// same columns. `extra` is ready-made HTML for columns between the first and the metrics; each row
// must then supply a matching cell itself.
std::string metricsHeader(const std::string &first, const std::string &extra = "") {
    std::string h = "<tr><th>" + first + "</th>" + extra;
    for (const std::string &name : metricNames()) h += "<th>" + name + "</th>";
    return h + "</tr>\n";
}

// Looks metrics up by name in the order of metricNames(), not in the order of the object, so a row
// fits under metricsHeader whatever order its JSON has.
std::string metricsCells(const json &metrics) {
    std::string row;
    for (const std::string &name : metricNames()) row += numberCell(metricOf(metrics, name));
    return row;
}

// The settings in columns across the page: each its option and value.
std::string settingsTable(const json &settings) {
    std::string t = "<div class=\"settings-list\" id=\"settings\">\n";
    // ordered_json keeps insertion order, so settings appear as they were stored. Strings are
    // shown bare, while other values go through dump(), since dump() on a string would add quotes.
    for (const auto &[name, value] : settings.items())
        t += "<div class=\"setting\"><span class=\"name\">" + htmlName(name) + "</span><span>" +
             (value.is_string() ? htmlName(value.get<std::string>()) : escapeHtml(value.dump())) + "</span></div>\n";
    return t + "</div>\n";
}



// Anything that is not a number is formatted as NaN instead of throwing in get<double>(). This
// happens when curveData stored null for an average precision that was not finite.
std::string fourPlaces(const json &value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value.is_number() ? value.get<double>() : NAN);
    return text;
}

// `curve` must be the object form of curveData's result, not null: the key is read from a const
// json, where operator[] requires it to be present. Both callers test is_null() first. `note` is
// HTML placed under the plot and may be empty.
std::string curveSection(const std::string &title, const json &curve, const std::string &note) {
    return section(title + ": area <span id=\"average-precision\">" + fourPlaces(curve["average_precision"]) +
                       "</span><button type=\"button\" class=\"toggle\" id=\"precision-recall-full\" "
                       "aria-pressed=\"false\">show the full curve</button>",
                   plot("precision-recall") + note);
}

// Opens <main> and leaves it open; the caller has to append </main> after its last section. The
// title is escaped here but `line` is not, so callers escape what they put into it.
std::string header(const std::string &title, const std::string &line) {
    return "<header><h1>backdrop: " + htmlName(title) + "</h1><p>" + line + "</p></header>\n<main>\n";
}

std::string videoHeader(const Curves &curves, bool scored) {
    // The count shown is the number of the last frame, not the length of the list; without frames
    // it is 0.
    const int frames = curves.frames().empty() ? 0 : curves.frames().back();
    std::string line = std::to_string(frames) + " frames, " + std::to_string(curves.cols) + " x " +
                       std::to_string(curves.rows);
    // A method of OpenCV's learns as it goes: no training frames to name.
    const auto method = curves.settings.find("--method");
    if (method != curves.settings.end() && method->is_string()) line += ", " + htmlName(method->get<std::string>());
    else line += ", trained on " + std::to_string(curves.trainingFrames);
    // front() and back() need a non-empty list. `scored` guarantees that, because readVideoFiles
    // sets it only when curves.scored() has entries.
    if (scored)
        line += "; scored on frames " + std::to_string(curves.scored().front().frame) + " to " +
                std::to_string(curves.scored().back().frame);
    return header(curves.video, line);
}

// Without warnings the result is an empty string, so the heading disappears along with the list.
std::string warningsSection(const std::vector<std::string> &warnings) {
    if (warnings.empty()) return "";
    std::string list = "<ul id=\"warnings\">\n";
    for (const std::string &w : warnings) list += "<li>" + htmlName(w) + "</li>\n";
    return section("Warnings", list + "</ul>");
}

// Four parallel arrays: index i is the same scored frame in each, so nothing may be skipped in
// just one of them. An F-measure that is not finite is stored as null to hold its place, as JSON
// has no NaN.
json scoredSeries(const Curves &curves) {
    json s = {{"frame", json::array()}, {"fp", json::array()}, {"fn", json::array()}, {"f", json::array()}};
    for (const ScoredFrame &f : curves.scored()) {
        s["frame"].push_back(f.frame);
        s["fp"].push_back(f.counts.fp);
        s["fn"].push_back(f.counts.fn);
        s["f"].push_back(finiteOrNull(frameFMeasure(f.counts)));
    }
    return s;
}

// Decimal megabytes, not units of 1024 x 1024: 1500000 bytes are shown as "1.5 MB".
std::string megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

// Both arguments are taken as HTML, which lets runSection pass links and code elements; plain text
// must be escaped by the caller.
std::string detailRow(const std::string &name, const std::string &value) {
    return "<tr><td>" + name + "</td><td>" + value + "</td></tr>\n";
}

// How the run was made, from curves.json's "run" (checked when read).
std::string runSection(const json &run) {
    // Curves without run details give no section at all. Below, each row depends on its own key,
    // so details with only some of the keys still give a table.
    if (run.empty()) return "";
    char text[96];
    std::string rows;
    if (run.contains("version")) rows += detailRow("version", "backdrop " + htmlName(run["version"].get<std::string>()));
    if (run.contains("command"))
        rows += detailRow("command", "<code id=\"command\">" + htmlName(run["command"].get<std::string>()) + "</code>");
    if (run.contains("date")) rows += detailRow("finished", htmlName(run["date"].get<std::string>()));
    // The row needs both values, as a single format string prints them together.
    if (run.contains("seconds") && run.contains("fps")) {
        std::snprintf(text, sizeof text, "%.1f s, %.1f frames a second", run["seconds"].get<double>(),
                      run["fps"].get<double>());
        rows += detailRow("run time", text);
    }
    if (run.contains("threads")) rows += detailRow("threads", std::to_string(run["threads"].get<long>()));
    if (run.contains("peak_memory_bytes"))
        rows += detailRow("peak memory", megabytes(run["peak_memory_bytes"].get<double>()));
    if (run.contains("input")) {
        const json &in = run["input"];
        rows += detailRow("input", htmlName(in["path"].get<std::string>()) + ": " + megabytes(in["bytes"].get<double>()) +
                                       ", " + std::to_string(in["frames"].get<long>()) + " frames of " +
                                       std::to_string(in["cols"].get<long>()) + " x " +
                                       std::to_string(in["rows"].get<long>()));
    }
    // runDetails stores an empty path when the masks were not written or lie outside the output
    // folder; neither case gets a row.
    if (run.contains("masks") && !run["masks"].get<std::string>().empty()) {
        // The link opens the folder, not a file. The path "masks/a.png" splits into the folder
        // "masks" and the text "a.png in masks"; a bare "a.png" has no parent, so it links to "./"
        // and reads "a.png in this folder".
        const fs::path masks(run["masks"].get<std::string>());
        std::vector<std::string> folder;
        for (const fs::path &part : masks.parent_path()) folder.push_back(part.string());
        rows += detailRow("masks", "<a id=\"masks\" href=\"" + (folder.empty() ? "./" : relativeLink(folder) + "/") +
                                       "\">" + htmlName(masks.filename().string()) +
                                       (folder.empty() ? " in this folder" : " in " + htmlName(masks.parent_path().string())) +
                                       "</a>");
    }
    if (run.contains("preview") && !run["preview"].get<std::string>().empty())
        rows += detailRow("preview", linkTo({run["preview"].get<std::string>()}, run["preview"].get<std::string>()));
    return section("Run", "<table class=\"settings\" id=\"run\">\n" + rows + "</table>\n", " id=\"run-details\"");
}

// Where a frame's pictures appear: the frame view, filled and stepped by the
// page's script from data.thumbnails.
std::string frameView(const VideoFiles &in) {
    if (in.thumbnailFrames.empty()) return "";
    std::string pictures;
    // The truth and errors figures are included once a single thumbnail frame has them. Frames
    // without them can still be selected, so the page cannot assume that each frame fills all four
    // images.
    const bool anyTruth = std::find(in.thumbnailTruth.begin(), in.thumbnailTruth.end(), true) != in.thumbnailTruth.end();
    for (const char *kind : {"input", "truth", "mask", "errors"}) {
        const std::string k = kind;
        if ((k == "truth" || k == "errors") && !anyTruth) continue;
        const std::string caption = k == "input" ? "the frame" : k == "truth" ? "ground truth" : k == "mask" ? "mask"
                                  : "errors: <span class=\"fp\">false positive</span>, <span class=\"fn\">false "
                                    "negative</span>, white: hit";
        // The ids are built from the kind ("frame-input", "frame-mask" and so on), and the images
        // get no src here. Renaming a kind changes the id by which the page's script can find its
        // image.
        pictures += "<figure><img id=\"frame-" + k + "\" alt=\"" + k + "\"><figcaption>" + caption +
                    "</figcaption></figure>";
    }
    return section("Frame <span id=\"frame-number\"></span> <span id=\"frame-scores\" class=\"note\"></span>"
                   "<span class=\"steps\"><button type=\"button\" class=\"toggle\" id=\"frame-next\">next "
                   "&rarr;</button><button type=\"button\" class=\"toggle\" id=\"frame-previous\">&larr; "
                   "previous</button></span>",
                   "<div class=\"frame-pictures\">" + pictures + "</div>\n<div class=\"strip\" id=\"frame-strip\"></div>\n"
                   "<p class=\"note\">Click a frame in any chart to see it here; the strip holds the frames with "
                   "pictures (" + std::to_string(in.thumbnailFrames.size()) + ", evenly spaced).</p>",
                   " id=\"frame-view\"");
}

// The contact sheet: with ground truth, four frames of the thumbnails with
// their ground truth and errors; without, contact.png of the run.
std::string contactSheet(const VideoFiles &in) {
    // Holds indices into thumbnailFrames, not frame numbers, for the frames that have ground truth
    // pictures.
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < in.thumbnailFrames.size(); ++i)
        if (in.thumbnailTruth[i]) rows.push_back(i);
    // A single such frame is not enough for a sheet; it falls through to contact.png below, as
    // does a run without ground truth.
    if (rows.size() >= 2) {
        std::string table = "<table class=\"sheet\" id=\"contact-sheet\"><tr><th>frame</th><th>input</th><th>ground "
                            "truth</th><th>mask</th><th>errors</th></tr>\n";
        for (int k = 0; k < 4; ++k) {
            // Spreads four picks from the first index to the last using integer division. With 10
            // rows they are 0, 3, 6 and 9; with 2 rows they are 0, 0, 0 and 1.
            const int frame = in.thumbnailFrames[rows[k * (rows.size() - 1) / 3]];
            // Drops the repeats that short lists produce, so 2 rows give two lines. The picks
            // never decrease, so comparing with the previous one is enough; the k > 0 test must
            // come first because k - 1 would be negative.
            if (k > 0 && frame == in.thumbnailFrames[rows[(k - 1) * (rows.size() - 1) / 3]]) continue;
            table += "<tr><td>" + std::to_string(frame) + "</td>";
            for (const char *kind : {"input", "truth", "mask", "errors"})
                table += "<td><img alt=\"" + std::string(kind) + "\" src=\"" +
                         relativeLink({kThumbnailDir, thumbnailName(frame, kind)}) + "\"></td>";
            table += "</tr>\n";
        }
        return section("Contact sheet", table + "</table><p class=\"note\">Errors: false positives red, false "
                                                 "negatives blue, hits white, over the dimmed frame.</p>");
    }
    // The picture is embedded as base64, so this sheet shows without contact.png beside the page,
    // whereas the table above refers to the thumbnail files by relative link.
    if (in.contactSheet.empty()) return "";
    return section("Contact sheet", "<img alt=\"contact sheet\" src=\"data:image/png;base64," + in.contactSheet +
                                        "\"><p class=\"note\">Each row a frame: the frame | the background map "
                                        "(white = background) | the mask (white = foreground).</p>",
                   " class=\"sheet\"");
}

// The links to the files beside a video's report that are there.
std::string filesLine(const fs::path &dir) {
    std::string files;
    // An empty path has an empty filename, which the loop must skip: joining an empty name to
    // `dir` gives the folder itself, and that exists.
    const std::string video = fs::path(previewVideoIn(dir.string())).filename().string();
    for (const std::string &name : {video, std::string("metrics.json"), std::string("curves.json")})
        if (!name.empty() && fs::exists(dir / name)) files += std::string(files.empty() ? "" : " &middot; ") + linkTo({name}, name);
    return files.empty() ? "" : "<p class=\"note\">Beside this page: " + files + "</p>\n";
}

// Fills two things side by side: `body`, the HTML in reading order, and `data`, the values for the
// plots. A plot placed in the body needs its values in `data`, so the conditions that add sections
// and those that add keys have to change together.
std::string videoReport(const fs::path &dir) {
    const VideoFiles in = readVideoFiles(dir);
    const Curves &curves = in.curves;
    const bool scored = in.scored;
    json data;
    data["frames"] = curves.frames();
    json fraction = json::array();
    // Non-finite fractions become null rather than being dropped, so the list keeps its length.
    for (double f : curves.foregroundFraction()) fraction.push_back(finiteOrNull(f));
    data["fraction"] = fraction;
    std::string body = videoHeader(curves, scored) + warningsSection(curves.warnings);
    if (scored) {
        // The recall and precision of the masks as written, taken from metrics.json. They are kept
        // apart from the curve, which describes the background map before post-processing.
        data["mask"] = {{"recall", metricOf(in.metrics, "Recall")}, {"precision", metricOf(in.metrics, "Precision")}};
        body += section("Scores against the ground truth",
                        "<table id=\"metrics\">\n" + metricsHeader("") + "<tr class=\"sum\"><td>all scored frames</td>" +
                            metricsCells(in.metrics) + "</tr>\n</table>\n"
                            "<p class=\"note\">From metrics.json: the masks written, over the scored frames; labels 85 "
                            "and 170 and pixels outside the region of interest are not scored, shadow counts as "
                            "background.</p>");
        data["scored"] = scoredSeries(curves);
        // This can be null even for a scored video, when precisionRecall() gives no points; the
        // layout below checks for that.
        data["curve"] = curveData(curves, in.threshold);
    }
    const std::string fractionPlot = section("Foreground per frame", plot("fraction"));
    const std::string fPlot = section("F-measure per frame", plot("f-per-frame"));
    const std::string errorsPlot = section("Errors per frame", plot("errors-per-frame"));
    // `scored` is tested first on purpose: operator[] on this non-const object would otherwise add
    // a null "curve" entry for an unscored video. The three branches are plots in two pairs, one
    // pair with the foreground plot below it, and the foreground plot alone.
    if (scored && !data["curve"].is_null())
        body += "<div class=\"grid\">\n" +
                curveSection("Precision and recall over the threshold", data["curve"],
                             "<p class=\"note\">Foreground where the background map (before post-processing) is below "
                             "the threshold, from 0 to 1 in steps of 1/" + std::to_string(kMapBins) +
                                 ", exact at each step. The area is the average precision: recall gained times "
                                 "precision, summed over the steps (dashed: below the lowest step's recall).</p>") +
                fPlot + "</div>\n<div class=\"grid\">\n" + errorsPlot + fractionPlot + "</div>\n";
    else if (scored)
        body += "<div class=\"grid\">\n" + fPlot + errorsPlot + "</div>\n" + fractionPlot;
    else
        body += fractionPlot;
    body += frameView(in) + contactSheet(in);
    // "frames" and "truth" are parallel lists. The key is left out when there are no thumbnails,
    // the same condition under which frameView returns nothing.
    if (!in.thumbnailFrames.empty())
        data["thumbnails"] = {{"folder", kThumbnailDir}, {"frames", in.thumbnailFrames}, {"truth", in.thumbnailTruth}};
    // Closes the <main> that header() opened, so new sections belong before this point.
    body += section("Settings", settingsTable(curves.settings)) + runSection(curves.run) + filesLine(dir) + "</main>\n";
    return htmlPage("backdrop: " + curves.video, body, data);
}

// Lists each category's videos and then its average, with the overall row last. All numbers come
// from the metrics files as read; nothing is averaged here.
std::string datasetReport(const fs::path &root) {
    const DatasetFiles in = readDatasetFiles(root);
    json data;
    std::string table = "<table id=\"metrics\">\n" + metricsHeader("", "<th>frames</th>");
    json categories = json::array();
    for (const DatasetCategory &category : in.categories) {
        for (const DatasetVideoFiles &v : category.videos) {
            const std::string name = category.name + "/" + v.name;
            // The name is linked only if that video's report.html was there when the files were
            // read, so a report written afterwards stays unlinked until this page is built again.
            table += "<tr><td>" + (v.hasReport ? linkTo({category.name, v.name, "report.html"}, name) : htmlName(name)) +
                     "</td><td>" + v.frames + "</td>" + metricsCells(v.metrics) + "</tr>\n";
        }
        // The blank second cell stands in for the frames column; without it the metrics would
        // shift one column to the left.
        table += "<tr class=\"sum\"><td>" + htmlName(category.name) + "</td><td></td>" + metricsCells(category.metrics) +
                 "</tr>\n";
        categories.push_back({{"name", category.name}, {"f", metricOf(category.metrics, "F-measure")}});
    }
    table += "<tr class=\"sum\"><td>overall</td><td></td>" + metricsCells(in.overall) + "</tr>\n</table>\n"
             "<p class=\"note\">From the metrics.json files; each video's name links to its own report.</p>";
    std::string body = header(root.filename().string(), std::to_string(in.videoCount) +
                                                            " videos; categories average their videos, overall "
                                                            "averages the categories") +
                       section("Scores", table);
    data["categories"] = categories;
    body += "<div class=\"grid\">\n" + section("F-measure per category", plot("f-per-category"));
    if (in.anyCurves) data["curve"] = curveData(in.pooled, in.threshold);
    // Testing anyCurves first keeps operator[] from adding a null "curve" key when no video had
    // curves. The grid opened above is closed after this in either case.
    if (in.anyCurves && !data["curve"].is_null())
        body += curveSection("Precision and recall over the threshold, every video's pixels together", data["curve"], "");
    body += "</div>\n";
    if (!in.settings.empty()) body += section("Settings (of every video)", settingsTable(in.settings));
    body += "</main>\n";
    return htmlPage("backdrop: " + root.filename().string(), body, data);
}

} // namespace

json settingsJson(const RunSettings &s, int trainingFrames) {
    // Every setting of the run, as the settings table names and shows it.
    json j;
    // The qualified name is needed: plain settingsTable would find the HTML helper of the same
    // name in this file.
    for (const Setting &setting : backdrop::runner::settingsTable()) {
        std::string value = settingText(setting, s);
        // Shows the frames actually trained on instead of the number asked for. If 200 were asked
        // for and fitting to the video left 150, the text is "150 (half the video: fewer than 400
        // frames)".
        if (setting.name == "train") {
            value = std::to_string(trainingFrames);
            if (s.fitTrainingToVideo && trainingFrames < s.trainingFrames)
                value += " (half the video: fewer than " + std::to_string(2 * s.trainingFrames) + " frames)";
        } else if (setting.name == "threads" && s.threads == 0) {
            value = "every core";
        } else if (setting.name == "max-frames" && s.maxFrames == 0) {
            value = "the whole input";
        }
        const std::vector<double> v = settingValues(setting, s);
        // v[0] is read only after the kind is known to be Number. A value that is not finite is
        // kept as its text, since JSON cannot hold it as a number. Keys are the option flags,
        // which is how thresholdOf and videoHeader find "--threshold" and "--method".
        if (setting.kind == SettingKind::Number && std::isfinite(v[0]))
            j[setting.flag] = v[0]; // a number stays one: the report marks the threshold on its curve
        else
            j[setting.flag] = value;
    }
    return j;
}

// A file that is not there is no error for fs::remove, so clearing a fresh folder succeeds. Any
// other failure throws at once, and curves.json is then left alone if report.html was the one that
// failed.
void removeReport(const std::string &outDir) {
    std::error_code ec;
    for (const char *name : {"report.html", "curves.json"}) {
        fs::remove(fs::path(outDir) / name, ec);
        if (ec) throw std::runtime_error("cannot remove " + (fs::path(outDir) / name).string() + ": " + ec.message());
    }
}

// The order matters: writeReport takes nothing from `curves` directly but reads curves.json back
// from disk, and also uses its presence to recognise a video's folder.
std::string writeRunReport(const std::string &outDir, const Curves &curves) {
    writeFileAtomic((fs::path(outDir) / "curves.json").string(), curves.toJson());
    return writeReport(outDir);
}

std::string writeReport(const std::string &outDir) {
    const fs::path dir(outDir);
    const fs::path file = dir / "report.html";
    std::string html;
    // curves.json is tested first because a scored video's folder has metrics.json as well and
    // would otherwise be taken for a dataset root.
    if (fs::exists(dir / "curves.json")) html = videoReport(dir);
    else if (fs::exists(dir / "metrics.json")) html = datasetReport(dir);
    else
        throw std::runtime_error(outDir + " holds no results of backdrop run to report on (curves.json of a "
                                          "video, or metrics.json of a dataset)");
    // Reached only once the whole page has been built, so an exception while reading the results
    // leaves an existing report.html as it was.
    writeFileAtomic(file.string(), html);
    return file.string();
}

} // namespace backdrop::runner::report
