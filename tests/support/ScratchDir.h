// Fresh folders for tests that write files, removed when the test program ends.
#ifndef BACKDROP_SCRATCH_DIR_H
#define BACKDROP_SCRATCH_DIR_H

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace backdrop::test {

// An empty folder "backdrop_<name>_<pid>" in the system's temporary folder.
// Asking again for the same name empties it.
inline std::filesystem::path scratchDir(const std::string &name) {
    struct Made {
        std::vector<std::filesystem::path> dirs;
        ~Made() {
            std::error_code ignored;
            for (const auto &d : dirs) std::filesystem::remove_all(d, ignored);
        }
    };
    static Made made;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("backdrop_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    made.dirs.push_back(dir);
    return dir;
}

} // namespace backdrop::test

#endif
