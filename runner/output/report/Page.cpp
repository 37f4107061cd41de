/*
 * Builds the HTML of a report page from strings. Small helpers escape names, encode links and
 * format cells, sections and canvases; the caller joins their results into a body, and htmlPage
 * sets that body, the title and the data into the page template. Names may hold bytes that are not
 * UTF-8, so splitUtf8 separates those and they are shown as \xHH. Escaping happens once, at the
 * point where a text enters the HTML, and pieces described as HTML are inserted as they come.
 */
#include "output/report/Page.h"
#include "output/report/JsonText.h"
#include "output/report/PageText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace backdrop::runner::report {

using json = nlohmann::ordered_json;

// Works byte by byte, which leaves UTF-8 intact because the five characters are ASCII and do not
// occur inside longer sequences. Apply it once: a second pass would turn "&lt;" into "&amp;lt;".
std::string escapeHtml(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string htmlName(const std::string &name) {
    std::string out;
    splitUtf8(
        name, [&](const std::string &text) { out += escapeHtml(text); },
        [&](uint8_t byte) {
            // The markup is fixed apart from two hex digits, so it fits the buffer and needs no
            // escaping.
            char text[80];
            std::snprintf(text, sizeof text, "<span class=\"byte\" title=\"byte %02X, not UTF-8\">\\x%02X</span>", byte,
                          byte);
            out += text;
        });
    return out;
}

std::string relativeLink(const std::vector<std::string> &segments) {
    static const char *hex = "0123456789ABCDEF";
    std::string link;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i) link += '/';
        for (char c : segments[i]) {
            // Unsigned, because a negative char would give a negative index into hex. A name "a
            // b#1" becomes "a%20b%231", and a slash inside a segment becomes %2F.
            const auto b = static_cast<uint8_t>(c);
            if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
                b == '_' || b == '~') {
                link += c;
            } else {
                link += '%';
                link += hex[b >> 4];
                link += hex[b & 15];
            }
        }
        // "." and ".." would climb instead of naming a folder.
        if (segments[i] == "." || segments[i] == "..") link.replace(link.size() - segments[i].size(), 1, "%2E");
    }
    return link;
}

// The link skips escapeHtml: relativeLink puts out nothing that is special in a quoted attribute.
std::string linkTo(const std::vector<std::string> &segments, const std::string &name) {
    return "<a href=\"" + relativeLink(segments) + "\">" + htmlName(name) + "</a>";
}

std::string linkBetween(const std::filesystem::path &from, const std::filesystem::path &to, const std::string &name) {
    // lexically_relative compares paths part by part as text, so both must be absolute and
    // normalised first. Symbolic links are not resolved.
    const auto absolute = [](const std::filesystem::path &p) { return std::filesystem::absolute(p).lexically_normal(); };
    const std::filesystem::path relative = absolute(to).lexically_relative(absolute(from));
    std::string up;
    std::vector<std::string> down;
    for (const std::filesystem::path &part : relative) {
        // Leading ".." parts become steps up, the rest are names to encode: from /out/report to
        // /out/a b/x.png gives "../a%20b/x.png".
        if (part == ".." && down.empty()) up += "../";
        else down.push_back(part.string());
    }
    return "<a href=\"" + up + relativeLink(down) + "\">" + htmlName(name) + "</a>";
}

std::string scriptJson(const json &data) {
    const std::string text = jsonText(data);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else if (c == '&') out += "\\u0026";
        else if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
            // E2 80 A8 and E2 80 A9 are the UTF-8 forms of U+2028 and U+2029, which older
            // JavaScript takes as line ends inside a string literal.
            out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else out += c;
    }
    return out;
}

namespace {

// Page.html with each {{slot}} replaced by its text; the texts are not searched again.
std::string fillSlots(const std::string &page, const std::vector<std::pair<std::string, std::string>> &slots) {
    std::string out;
    // Everything before this position has been dealt with; the search runs over the template, not
    // over the output.
    std::size_t at = 0;
    while (true) {
        const std::size_t open = page.find("{{", at);
        if (open == std::string::npos) break;
        const std::size_t close = page.find("}}", open);
        const std::string name = page.substr(open + 2, close - open - 2);
        out.append(page, at, open - at);
        // A slot name without an entry in the list leaves nothing in its place.
        for (const auto &slot : slots)
            if (slot.first == name) out += slot.second;
        at = close + 2;
    }
    return out + page.substr(at);
}

} // namespace

// The title comes in raw and is escaped here, whereas body must already be escaped by the caller.
// Style and scripts go in unaltered, since the policy admits exactly those texts.
std::string htmlPage(const std::string &title, const std::string &body, const json &data) {
    std::string plainTitle; // a <title> holds text only: stray bytes as \xHH
    splitUtf8(
        title, [&](const std::string &text) { plainTitle += text; },
        [&](uint8_t byte) {
            char text[8];
            std::snprintf(text, sizeof text, "\\x%02X", byte);
            plainTitle += text;
        });
    return fillSlots(kPageHtml, {{"policy", kPagePolicy}, {"title", escapeHtml(plainTitle)}, {"style", kPageStyle},
                                 {"body", body}, {"data", scriptJson(data)}, {"chart", kChartJs},
                                 {"script", kPageScript}});
}

std::string numberCell(const json &value) {
    if (!value.is_number()) return "<td data-value=\"\">-</td>";
    char text[32], full[32];
    std::snprintf(text, sizeof text, "%.4f", value.get<double>());
    // Seventeen significant digits are enough to read the same double back. For 0.5 the cell shows
    // 0.5000 and data-value holds 0.5.
    std::snprintf(full, sizeof full, "%.17g", value.get<double>());
    return std::string("<td data-value=\"") + full + "\">" + text + "</td>";
}

// Nothing is escaped here. Attributes must begin with a space, as they directly follow the tag
// name.
std::string section(const std::string &title, const std::string &content, const std::string &attributes) {
    return "<section" + attributes + "><h2>" + title + "</h2>\n" + content + "</section>\n";
}

std::string plot(const std::string &id) { return "<div class=\"plot\"><canvas id=\"" + id + "\"></canvas></div>"; }

// A NaN stored as a json number would still pass is_number(); as null it makes numberCell show
// "-".
json finiteOrNull(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Returns a copy, so the result does not depend on the lifetime of metrics.
json metricOf(const json &metrics, const std::string &name) {
    const auto it = metrics.find(name);
    return it == metrics.end() ? json(nullptr) : *it;
}

} // namespace backdrop::runner::report
