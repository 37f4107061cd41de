/*
 * Draws one status line on stderr that overwrites itself. Calls with the frame counts redraw it at
 * a limited rate, and clear() wipes it so that other output starts on an empty line.
 */
#include "cli/TerminalProgress.h"

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace backdrop::runner::cli {

namespace {
// Rounds before splitting, so 59.6 s gives 1:00 and not 0:60.
std::string clock(double seconds) {
    const long s = std::lround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}
} // namespace

TerminalProgress::TerminalProgress(std::string name, bool quiet) : name_(std::move(name)), on_(!quiet && isatty(2)) {}

void TerminalProgress::operator()(int done, int total) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    // Redraws at most every 200 ms, except for the first frame and the last.
    if (done > 1 && now - shown_ < std::chrono::milliseconds(200) && done != total) return;
    shown_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double fps = seconds > 0 ? done / seconds : 0;
    std::string line = "\r" + name_ + ": frame " + std::to_string(done);
    if (total > 0) line += "/" + std::to_string(total);
    char rate[32];
    std::snprintf(rate, sizeof rate, "  %.1f fps", fps);
    line += rate;
    // At 100 of 300 frames and 25 fps, 200 / 25 = 8 s shows as 0:08 left.
    if (total > 0 && fps > 0) line += "  " + clock((total - done) / fps) + " left";
    std::fprintf(stderr, "%s\033[K", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void TerminalProgress::clear() {
    if (drawn_) std::fprintf(stderr, "\r\033[K");
    drawn_ = false;
}

} // namespace backdrop::runner::cli
