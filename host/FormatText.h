// printf-style formatting into a std::string, for the hosts' mexPrintf.
#ifndef BACKDROP_FORMAT_TEXT_H
#define BACKDROP_FORMAT_TEXT_H

#include <cstdarg>
#include <cstdio>
#include <string>

namespace backdrop::host {

// False when the format cannot be rendered (vsnprintf fails).
inline bool FormatText(std::string &text, const char *format, va_list args) {
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    if (length < 0) {
        va_end(again);
        return false;
    }
    text.assign(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, again);
    va_end(again);
    text.resize(static_cast<std::size_t>(length));
    return true;
}

} // namespace backdrop::host

#endif
