#include "output/report/JsonText.h"

#include <cstdint>
#include <cstdio>

namespace backdrop::runner {

using json = nlohmann::ordered_json;

namespace {

// The length of the well-formed UTF-8 sequence at s[i], 0 when there is none.
std::size_t utf8Length(const std::string &s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t b = byte(i);
    if (b < 0x80) return 1;
    std::size_t n;
    uint8_t low = 0x80, high = 0xbf; // the range of the second byte
    if (b >= 0xc2 && b <= 0xdf) n = 2;
    else if (b >= 0xe0 && b <= 0xef) {
        n = 3;
        if (b == 0xe0) low = 0xa0;        // no overlong forms
        else if (b == 0xed) high = 0x9f;  // no surrogates
    } else if (b >= 0xf0 && b <= 0xf4) {
        n = 4;
        if (b == 0xf0) low = 0x90;
        else if (b == 0xf4) high = 0x8f;  // nothing past U+10FFFF
    } else return 0;
    if (i + n > s.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
    return n;
}

const char *const kHex = "0123456789abcdef";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Inside the tree a stray byte is a NUL and two hex digits, a form file
// names never hold (they cannot contain NUL); the JSON text turns it into
// the surrogate escape and back.
std::string markBytes(const std::string &s) {
    if (isUtf8(s)) return s;
    std::string out;
    splitUtf8(
        s, [&](const std::string &text) { out += text; },
        [&](uint8_t b) {
            out += '\0';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        });
    return out;
}

std::string unmarkBytes(const std::string &s) {
    if (s.find('\0') == std::string::npos) return s;
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\0' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 8 && hexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

template <class Change> json mapStrings(const json &v, Change change) {
    if (v.is_string()) return change(v.get_ref<const std::string &>());
    if (v.is_array()) {
        json out = json::array();
        for (const json &e : v) out.push_back(mapStrings(e, change));
        return out;
    }
    if (v.is_object()) {
        json out = json::object();
        for (const auto &[key, e] : v.items()) out[change(key)] = mapStrings(e, change);
        return out;
    }
    return v;
}

// Rewrites the \u escapes of JSON text: `from` (a marked byte or a lone
// low surrogate) to the other form; every other character as it is.
std::string rewriteEscapes(const std::string &text, bool toSurrogates) {
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!inString) {
            inString = c == '"';
            out += c;
            continue;
        }
        if (c == '"') inString = false;
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        if (text[i + 1] != 'u' || i + 5 >= text.size()) {
            out.append(text, i, 2);
            ++i;
            continue;
        }
        const std::string code = text.substr(i + 2, 4);
        const bool high = (code[0] == 'd' || code[0] == 'D') && hexDigit(code[1]) >= 8 && hexDigit(code[1]) <= 11;
        const std::size_t next = i + 6;
        if (toSurrogates && code == "0000" && next + 1 < text.size() && hexDigit(text[next]) >= 8 &&
            hexDigit(text[next + 1]) >= 0) {
            out += "\\udc";
            out.append(text, next, 2);
            i = next + 1;
        } else if (!toSurrogates && (code[0] == 'd' || code[0] == 'D') && (code[1] == 'c' || code[1] == 'C') &&
                   hexDigit(code[2]) >= 8 && hexDigit(code[3]) >= 0) {
            out += "\\u0000";
            out += code.substr(2, 2);
            i = next - 1;
        } else if (high && next + 5 < text.size() && text[next] == '\\' && text[next + 1] == 'u') {
            out.append(text, i, 12); // a surrogate pair stays one character
            i = next + 5;
        } else {
            out.append(text, i, 6);
            i = next - 1;
        }
    }
    return out;
}

} // namespace

void splitUtf8(const std::string &bytes, const std::function<void(const std::string &)> &text,
               const std::function<void(uint8_t)> &stray) {
    std::size_t run = 0; // where the current run of text began
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8Length(bytes, i);
        if (n) {
            i += n;
            continue;
        }
        if (i > run) text(bytes.substr(run, i - run));
        stray(static_cast<uint8_t>(bytes[i]));
        run = ++i;
    }
    if (bytes.size() > run) text(bytes.substr(run));
}

bool isUtf8(const std::string &bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8Length(bytes, i);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string jsonText(const json &value, int indent) {
    return rewriteEscapes(mapStrings(value, markBytes).dump(indent), true);
}

json parseJsonText(const std::string &text) {
    return mapStrings(json::parse(rewriteEscapes(text, false)), unmarkBytes);
}

} // namespace backdrop::runner
