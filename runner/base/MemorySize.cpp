/*
 * Converts between byte counts and text with binary units, and asks the system for its physical
 * memory. Parsing is strict and returns nothing on malformed text. Of the two formatters, one
 * writes an exact setting for the parser to read back and the other a rounded figure for people.
 */
#include "base/MemorySize.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace backdrop::runner {

std::optional<double> parseMemorySize(const std::string &text) {
    // strtod would skip leading blanks and take a sign, so the first character must be a digit or
    // a point.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) return std::nullopt;
    char *end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    std::string unit(end);
    if (!unit.empty() && (unit.back() == 'B' || unit.back() == 'b')) unit.pop_back(); // "4GB", "512MB", "100B"
    double scale = 1;
    if (unit.size() == 1) {
        switch (std::toupper(static_cast<unsigned char>(unit[0]))) {
        case 'K': scale = 1024.0; break;
        case 'M': scale = 1024.0 * 1024; break;
        case 'G': scale = 1024.0 * 1024 * 1024; break;
        case 'T': scale = 1024.0 * 1024 * 1024 * 1024; break;
        default: return std::nullopt;
        }
    } else if (!unit.empty()) {
        return std::nullopt;
    }
    // strtod also reads "inf", "nan" and hexadecimal: a size is a plain decimal number.
    for (const char *c = text.c_str(); c != end; ++c)
        if (!std::isdigit(static_cast<unsigned char>(*c)) && *c != '.') return std::nullopt;
    // "0.5" is refused, while "0.5K" passes as 512.
    if (scale == 1 && number != std::floor(number)) return std::nullopt; // a part of a byte
    const double bytes = std::round(number * scale);
    // Too many digits give infinity and are refused. "0.0001K" rounds to 0 bytes and is refused
    // too, but a written 0 is kept.
    if (!std::isfinite(bytes) || (bytes < 1 && number != 0)) return std::nullopt;
    return bytes;
}

std::string memorySizeSetting(double bytes) {
    static const char *units[] = {"", "K", "M", "G", "T"};
    int u = 0;
    double v = bytes;
    // Divides only while nothing is lost: 1610612736 becomes 1572864, then 1536, which 1024 does
    // not divide, giving "1536M".
    while (u < 4 && v >= 1024 && std::fmod(v, 1024) == 0) {
        v /= 1024;
        ++u;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.0f%s", v, units[u]);
    return text;
}

std::string memorySizeText(double bytes) {
    static const char *units[] = {"KB", "MB", "GB", "TB"};
    char text[48];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%.0f bytes", bytes);
        return text;
    }
    int u = 0;
    double v = bytes / 1024;
    while (v >= 1024 && u < 3) {
        v /= 1024;
        ++u;
    }
    std::snprintf(text, sizeof text, "%.1f %s", v, units[u]);
    return text;
}

std::uint64_t physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure. Both factors are widened before multiplying so the product is
    // formed in 64 bits.
    return pages > 0 && size > 0 ? std::uint64_t(pages) * std::uint64_t(size) : 0;
}

} // namespace backdrop::runner
