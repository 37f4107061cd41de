// Runs a command line in a shell and collects its exit status and output,
// for tests of command-line programs.
#ifndef BACKDROP_COMMAND_SUPPORT_H
#define BACKDROP_COMMAND_SUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace backdrop::test {

struct CommandResult {
    int status = -1; // exit status; -1 when the command did not exit normally
    std::string out, err;
};

// One shell word: 'text' with embedded quotes escaped.
inline std::string quoted(const std::string &text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string readText(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `words` (quoted one by one, `prefix` put before them unquoted).
inline CommandResult runCommand(const std::vector<std::string> &words, const std::string &prefix = "") {
    static int serial = 0;
    const auto base = std::filesystem::temp_directory_path() /
                      ("backdrop_cmd_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    std::string line = prefix;
    for (const std::string &w : words) line += " " + quoted(w);
    line += " >" + quoted(base.string() + ".out") + " 2>" + quoted(base.string() + ".err") + " </dev/null";
    const int raw = std::system(line.c_str());
    CommandResult r;
    r.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readText(base.string() + ".out");
    r.err = readText(base.string() + ".err");
    std::filesystem::remove(base.string() + ".out");
    std::filesystem::remove(base.string() + ".err");
    return r;
}

} // namespace backdrop::test

#endif
