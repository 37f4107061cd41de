/*
 * Works out where the running code lives, climbs from there to the plug-in folder and builds
 * plug-in file paths. findPluginDir starts at moduleDirectory unless told otherwise, and its
 * result serves as the folder given to pluginFile. pluginFile also checks and then changes the
 * process environment, so it must run before a plug-in reads its thread count.
 */
#include "model/PluginLocation.h"
#include "CpuDispatch.h"
#include "PixelThreads.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace backdrop::runner {

std::string moduleDirectory() {
    Dl_info info{};
    // The address of this very function names the object it was linked into, so a shared object
    // loaded by another program yields its own folder, not that program's.
    if (dladdr(reinterpret_cast<void *>(&moduleDirectory), &info) && info.dli_fname && info.dli_fname[0]) {
        std::error_code ec;
        fs::path file = fs::canonical(info.dli_fname, ec);
        if (!ec) return file.parent_path().string();
    }
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path().string() : self.parent_path().string();
}

std::string pluginFile(const std::string &dir, const std::string &name) {
    if (const char *simd = std::getenv("BACKDROP_SIMD"); simd && BackdropAskedLaneWidth(simd) == 0)
        throw std::invalid_argument("BACKDROP_SIMD must be " BACKDROP_SIMD_VALUES
                                    " (or unset: the widest the CPU has), got '" + std::string(simd) + "'");
    // Tested before the overwrite below: a refused value throws first, stays in the environment
    // and is refused again on the next call.
    if (const char *threads = std::getenv("BACKDROP_THREADS"); threads && BackdropAskedThreads(threads, 1) == 0)
        throw std::invalid_argument("BACKDROP_THREADS must be a whole number from 1 to " +
                                    std::to_string(BACKDROP_MOST_THREADS) + " (or unset: the CPU count), got '" +
                                    std::string(threads) + "'");
    // The engine spreads the plug-in calls over its own workers: each call
    // keeps to the thread it came on, so no core runs two threads.
    static std::once_flag oneThreadEach;
    std::call_once(oneThreadEach, [] { setenv("BACKDROP_THREADS", "1", 1); });
    return (fs::path(dir) / (name + ".mexa64")).string();
}

std::string findPluginDir(const std::string &start) {
    std::vector<std::string> tried;
    fs::path dir = start;
    // From /opt/x/bin, the second round tries /opt/x/plugins, then /opt/x/lib/backdrop/plugins.
    for (int up = 0; up <= 3; ++up) {
        for (const char *sub : {"plugins", "lib/backdrop/plugins"}) {
            const fs::path candidate = dir / sub;
            tried.push_back(candidate.string());
            std::error_code ec;
            if (fs::is_regular_file(candidate / "Veltrano.mexa64", ec)) return candidate.lexically_normal().string();
        }
        // The root is its own parent and a bare relative name has none; either ends the climb
        // early.
        if (!dir.has_parent_path() || dir.parent_path() == dir) break;
        dir = dir.parent_path();
    }
    std::string list;
    for (const std::string &t : tried) list += "\n  " + t;
    throw std::runtime_error("cannot find the plug-ins (Veltrano.mexa64); looked in:" + list);
}

} // namespace backdrop::runner
