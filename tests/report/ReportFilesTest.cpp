// The report's files as untrusted input and its page as output: names that
// are bytes survive JSON, each broken results file is refused with its name
// and what is wrong, and names become links and text that mean nothing else.
#include "output/report/JsonText.h"
#include "output/report/Page.h"
#include "output/report/Report.h"

#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace backdrop::runner;
using namespace backdrop::runner::report;
using json = nlohmann::ordered_json;

namespace {

TEST(JsonText, NamesOfAnyBytesComeBackAsTheyWere) {
    const struct {
        std::string name, written; // the name and how its JSON string reads
    } cases[] = {
        {"plain.avi", "\"plain.avi\""},
        {"caf\xe9.avi", "\"caf\\udce9.avi\""},                      // Latin-1
        {"\xff\xfe", "\"\\udcff\\udcfe\""},
        {"\xf0\x9f\x93\xa9", "\"\xf0\x9f\x93\xa9\""},               // UTF-8 stays as it is
        {"\xc0\xaf", "\"\\udcc0\\udcaf\""},                         // an overlong '/'
        {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},              // a surrogate in UTF-8
        {"\xe2\x82", "\"\\udce2\\udc82\""},                         // cut short
        {"\\u0000e9 and \\udce9", "\"\\\\u0000e9 and \\\\udce9\""}, // text that looks like an escape
    };
    for (const auto &c : cases) {
        const std::string text = jsonText(json(c.name));
        EXPECT_EQ(text, c.written) << c.name;
        // The escapes are plain ASCII, so the JSON is valid UTF-8 even where the name is not.
        EXPECT_TRUE(isUtf8(text)) << text;
        EXPECT_EQ(parseJsonText(text).get<std::string>(), c.name) << text;
        // As a key too (a dataset's categories).
        EXPECT_EQ(parseJsonText(jsonText(json{{c.name, 1}})).begin().key(), c.name) << text;
    }
    // Written elsewhere (Python's json module): a surrogate pair is one character, a lone one a byte.
    EXPECT_EQ(parseJsonText("\"\\ud83d\\udce9 caf\\udce9\"").get<std::string>(), "\xf0\x9f\x93\xa9 caf\xe9");
}

// The stream is a temporary, closed at the end of its statement, so the text is on disk before a
// caller reads it. Binary mode keeps the bytes free of newline translation.
void write(const std::filesystem::path &file, const std::string &text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A curves.json as a run writes it, with one member replaced.
std::string curvesWith(const std::string &member, const std::string &value) {
    // The numbers agree with each other: 2 x 2 pixels, and the one scored frame has 1 + 0 + 0 + 3
    // = 4 counts. A case that replaces one member therefore breaks one thing.
    json j = parseJsonText(R"({"video": "v.avi", "rows": 2, "cols": 2, "training_frames": 1,
        "settings": {"--threshold": 0.5}, "warnings": [],
        "per_frame": {"frame": [1, 2], "foreground_fraction": [0, 0.25]},
        "scored_frames": {"frame": [2], "tp": [1], "fp": [0], "fn": [0], "tn": [3]},
        "map_bins": 1000, "map_histogram": {"foreground": [], "background": []}})");
    // One entry more than map_bins, as the last bin takes the values of 1 and above.
    j["map_histogram"]["foreground"] = std::vector<int>(1001, 0);
    j["map_histogram"]["background"] = std::vector<int>(1001, 0);
    // One foreground pixel matches tp + fn = 1, and the three background pixels below match fp +
    // tn = 3.
    j["map_histogram"]["foreground"][0] = 1;
    j["map_histogram"]["background"][999] = 3;
    // dump() without an indent puts no space after a colon. The offset below counts on that: the
    // member's length plus 3 for two quotes and the colon. The member must be present, and its
    // first occurrence is the one replaced.
    std::string text = j.dump();
    if (member.empty()) return text;
    // Replace the value of "member" (searched as "member": ) up to the next , or } at its level.
    const std::size_t at = text.find("\"" + member + "\":") + member.size() + 3;
    std::size_t end = at;
    // Commas inside a nested array or object are passed over because depth is above 0 there. For
    // "tn":[3] the brackets take depth to 1 and back to 0, and the } that follows at depth 0
    // belongs to the enclosing object and ends the value. Brackets inside strings would be counted
    // too.
    for (int depth = 0; end < text.size(); ++end) {
        if (text[end] == '[' || text[end] == '{') ++depth;
        else if (text[end] == ']' || text[end] == '}') {
            if (depth-- == 0) break;
        } else if (text[end] == ',' && depth == 0) break;
    }
    return text.substr(0, at) + value + text.substr(end);
}

TEST(ReportFiles, BrokenFilesAreRefusedWithTheFileAndWhatIsWrong) {
    const auto dir = backdrop::test::scratchDir("report_refusals");
    // Full paths, since the expected messages start with the file's path as the report names it.
    const std::string curves = (dir / "curves.json").string(), metrics = (dir / "metrics.json").string();
    const struct {
        std::string curves, metrics, message; // empty: no such file
    } cases[] = {
        {"", R"({"videos":[],"categories":{}})", metrics + ": the file has no \"overall\""},
        {"", "[1, 2]", metrics + ": the file must be an object, got an array"},
        {"", R"({"videos":[{"category":"c","video":1}],"categories":{"c":{}},"overall":null})",
         metrics + ": categories.c has no \"Recall\""},
        {"", R"({"videos":[{"category":"c","video":"../../etc"}],"categories":{"c":)"
             R"({"Recall":1,"Specificity":1,"FPR":0,"FNR":0,"PWC":0,"Precision":1,"F-measure":1}},"overall":null})",
         metrics + ": videos[0].video must name a folder, got \"../../etc\""},
        {"", "{\"videos\": [", metrics + ": not JSON: parse error at line 1, column 13: syntax error while parsing value - unexpected end of input; "
                                         "expected '[', '{', or a literal"},
        {curvesWith("--threshold", "\"0.5\""), "", curves + ": settings.--threshold must be a number, got a string"},
        {curvesWith("video", "null"), "", curves + ": video must be a string, got null"},
        {curvesWith("rows", "-2"), "", curves + ": rows must be a whole number from 0 to 2147483647, got a negative number (-2)"},
        {curvesWith("tp", "[-1]"), "", curves + ": scored_frames.tp[0] must be a whole number of at least 0, got a negative number (-1)"},
        {curvesWith("tn", "[3, 4]"), "", curves + ": scored_frames.tn must hold 1 counts, holds 2"},
        {curvesWith("foreground_fraction", "[0]"), "",
         curves + ": per_frame.foreground_fraction must hold a value for each of the 2 frames"},
        {curvesWith("map_bins", "256"), "", curves + ": map_bins must be 1000, got 256"},
        {curvesWith("settings", "{\"--size\": [1, 2]}"), "",
         curves + ": settings.--size must be a number, a string or true/false, got an array"},
        {curvesWith("", ""), R"({"video": "v.avi", "frames": 2, "scored_frames": 1, "metrics": {"Recall": "1"}})",
         metrics + ": metrics.Recall must be a number, got a string"},
    };
    for (const auto &c : cases) {
        // Starting from an empty folder keeps one case's files from deciding the outcome of the
        // next.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        if (!c.curves.empty()) write(curves, c.curves);
        if (!c.metrics.empty()) write(metrics, c.metrics);
        try {
            writeReport(dir.string());
            // Reached only when writeReport returns normally, which means the broken file was
            // accepted.
            ADD_FAILURE() << "reported on " << c.curves << c.metrics;
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // A refusal must not leave a page behind, not even a partial one.
        EXPECT_FALSE(std::filesystem::exists(dir / "report.html")) << c.message;
    }
    // The file as a run writes it is read.
    std::filesystem::remove_all(dir);
    // The folder was just removed; write() creates it again. Accepting the unchanged text shows
    // that the refusals above come from the replaced member and not from the base file.
    write(curves, curvesWith("", ""));
    EXPECT_NO_THROW(writeReport(dir.string()));
}

// Segments are encoded one by one and then joined, so a slash within a name becomes %2F and only
// the joining slashes separate folders. A # would otherwise start a fragment, a ? a query, and a
// colon could end a scheme. A % is encoded as well, so a name that already looks encoded still
// leads to itself.
TEST(ReportPage, NamesBecomeLinksThatOpenTheirOwnFile) {
    const struct {
        std::vector<std::string> segments;
        std::string link;
    } cases[] = {
        {{"a#b", "report.html"}, "a%23b/report.html"},
        {{"c?d"}, "c%3Fd"},
        {{"50%25off"}, "50%2525off"},
        {{"new\nline", "tab\there"}, "new%0Aline/tab%09here"},
        {{"javascript:void(0)"}, "javascript%3Avoid%280%29"},
        {{"a b/c"}, "a%20b%2Fc"},
        {{"..", "."}, "%2E./%2E"},
        {{"caf\xe9.avi", "\xc3\xa9t\xc3\xa9"}, "caf%E9.avi/%C3%A9t%C3%A9"},
        {{"\"><script>"}, "%22%3E%3Cscript%3E"},
        {{"plain-name_1.0~x"}, "plain-name_1.0~x"},
    };
    for (const auto &c : cases) EXPECT_EQ(relativeLink(c.segments), c.link);
}

TEST(ReportPage, NamesInTextAndScriptDataEndNothing) {
    EXPECT_EQ(htmlName("<b>&\"'"), "&lt;b&gt;&amp;&quot;&#39;");
    EXPECT_EQ(htmlName("caf\xe9.avi"), "caf<span class=\"byte\" title=\"byte E9, not UTF-8\">\\xE9</span>.avi");
    EXPECT_EQ(scriptJson(json{{"n", "</script><!--<script>&\xe2\x80\xa8\xe2\x80\xa9"}}),
              "{\"n\":\"\\u003c/script\\u003e\\u003c!--\\u003cscript\\u003e\\u0026\\u2028\\u2029\"}");
    const std::string page = htmlPage("t", "", json{{"n", "</script>"}});
    // Data copied in unescaped would show up as this exact text. The trailing quote and brace tell
    // it apart from the page's own closing script tags.
    EXPECT_EQ(page.find("</script>\"}"), std::string::npos);
    EXPECT_NE(page.find("Content-Security-Policy"), std::string::npos);
}

} // namespace
