// Opens a plug-in file, finds its entry points and runs calls through the
// embedded host's call accounting.
#include "EmbeddedHost.h"

#include <dlfcn.h>

namespace backdrop::host {

void releaseFromCall(mxArray *array);

Plugin::Plugin(const std::string &path) : path_(path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char *why = dlerror();
        throw std::runtime_error("cannot load plug-in " + path + ": " + (why ? why : "unknown error"));
    }
    entry_ = reinterpret_cast<Entry>(dlsym(handle_, "mexFunction"));
    if (!entry_) {
        dlclose(handle_);
        throw std::runtime_error("plug-in " + path + " has no mexFunction");
    }
}

Plugin::~Plugin() {
    if (handle_) dlclose(handle_);
}

std::string Plugin::version() const {
    using VersionFn = const char *(*)();
    auto fn = reinterpret_cast<VersionFn>(dlsym(handle_, "mexVersion"));
    return fn ? std::string(fn()) : std::string();
}

std::vector<Array> Plugin::call(int nlhs, const std::vector<const mxArray *> &inputs) {
    // Spare slots guard against a plug-in that fills more outputs than asked
    // for; whatever lands there is reclaimed with the call.
    const int requested = nlhs > 0 ? nlhs : 0;
    std::vector<mxArray *> slots(static_cast<std::size_t>(requested) + 8, nullptr);
    std::vector<const mxArray *> in(inputs);
    std::vector<Array> outputs;
    CallReport report = hostCall([&] {
        entry_(nlhs, slots.data(), static_cast<int>(in.size()), in.empty() ? nullptr : in.data());
        for (int i = 0; i < requested; ++i) {
            if (slots[i]) releaseFromCall(slots[i]);
            outputs.emplace_back(slots[i]);
        }
    });
    if (report.failed) throw PluginError(report.message);
    return outputs;
}

} // namespace backdrop::host
