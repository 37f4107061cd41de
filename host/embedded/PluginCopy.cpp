// A private copy of a plug-in file for one worker thread. A plug-in keeps
// module state between the calls of one frame (the updater's channel
// count), so plug-in calls on several threads at once need one loaded copy
// each. The loader maps a file once per path; a copy under a fresh name is
// a second, separate module, and its references to the host still bind to
// the one embedded host already loaded (a new link namespace would load a
// second host with its own call state instead).
#include "EmbeddedHost.h"

#include <fstream>
#include <stdexcept>

#include <stdlib.h>
#include <unistd.h>

namespace backdrop::host {

std::unique_ptr<Plugin> loadPrivateCopy(const std::string &path) {
    const char *tmp = getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/backdrop-plugin-XXXXXX";
    const int fd = mkstemp(&name[0]);
    if (fd < 0) throw std::runtime_error("cannot make a private copy of " + path);
    close(fd);
    {
        std::ifstream in(path, std::ios::binary);
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        if (!in) {
            unlink(name.c_str());
            throw std::runtime_error("cannot read plug-in " + path);
        }
        out << in.rdbuf();
        if (!out) {
            unlink(name.c_str());
            throw std::runtime_error("cannot make a private copy of " + path);
        }
    }
    try {
        auto plugin = std::make_unique<Plugin>(name);
        unlink(name.c_str()); // the loaded mapping outlives the name
        return plugin;
    } catch (...) {
        unlink(name.c_str());
        throw;
    }
}

} // namespace backdrop::host
