// The pieces of report.html: its names made safe for HTML, links to files
// beside it, the data its script draws from, and the page around them.
#ifndef BACKDROP_RUNNER_OUTPUT_REPORT_PAGE_H
#define BACKDROP_RUNNER_OUTPUT_REPORT_PAGE_H

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace backdrop::runner::report {

// Text for HTML text and attribute values: & < > " ' as references.
std::string escapeHtml(const std::string &text);
// A name (bytes, perhaps not UTF-8) as HTML text: escaped as above, each
// byte that is not UTF-8 shown as a marked \xHH.
std::string htmlName(const std::string &name);
// A relative link to the file at `segments` (folders, then the file) below
// the page: each segment percent-encoded byte by byte except letters,
// digits and - . _ ~, so no name turns into a scheme, query or fragment.
// The result is safe in an attribute as it is.
std::string relativeLink(const std::vector<std::string> &segments);
// A relative link from a page in folder `from` to the file `to`, through
// parent folders where it must (both made absolute first).
std::string linkBetween(const std::filesystem::path &from, const std::filesystem::path &to, const std::string &name);
// <a href="link">name</a>, the name as htmlName.
std::string linkTo(const std::vector<std::string> &segments, const std::string &name);

// JSON inside a <script> element: < > & U+2028 U+2029 as \u escapes, so
// no text of the data ends the element or opens a comment.
std::string scriptJson(const nlohmann::ordered_json &data);

// The whole page: `body` is HTML, `data` what the script draws.
std::string htmlPage(const std::string &title, const std::string &body, const nlohmann::ordered_json &data);

// A table cell of a number shown to four places, the full value in
// data-value; "-" for anything else.
std::string numberCell(const nlohmann::ordered_json &value);

// A section of the page with its title (HTML) and content.
std::string section(const std::string &title, const std::string &content, const std::string &attributes = "");
// The canvas of a chart the script draws.
std::string plot(const std::string &id);
// A number for the page's data: null where it is not finite.
nlohmann::ordered_json finiteOrNull(double v);
// The metric `name` of a checked metrics object; null where it has none.
nlohmann::ordered_json metricOf(const nlohmann::ordered_json &metrics, const std::string &name);

} // namespace backdrop::runner::report

#endif
