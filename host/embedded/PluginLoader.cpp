// Opens a plug-in file, finds its entry points and runs calls through the
// embedded host's call accounting.
#include "EmbeddedHost.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace backdrop::host {

void releaseFromCall(mxArray *array);

namespace {

#ifdef _WIN32
void *openLibrary(const std::string &path) { return LoadLibraryA(path.c_str()); }
void *findSymbol(void *handle, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeLibrary(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
std::string loadError() { return "Windows error " + std::to_string(GetLastError()); }
#else
// RTLD_NOW makes an unresolved reference fail here, at load, instead of in the middle of a call.
// RTLD_LOCAL keeps one plug-in's symbols from satisfying the references of libraries loaded later.
void *openLibrary(const std::string &path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void *findSymbol(void *handle, const char *name) { return dlsym(handle, name); }
void closeLibrary(void *handle) { dlclose(handle); }
std::string loadError() {
    // Reading the message also clears it, so it is fetched once; null means no error is pending.
    const char *why = dlerror();
    return why ? why : "unknown error";
}
#endif

} // namespace

Plugin::Plugin(const std::string &path) : path_(path) {
    handle_ = openLibrary(path);
    if (!handle_) throw std::runtime_error("cannot load plug-in " + path + ": " + loadError());
    entry_ = reinterpret_cast<Entry>(findSymbol(handle_, "mexFunction"));
    if (!entry_) {
        // A throwing constructor never reaches the destructor, so the library is closed by hand.
        closeLibrary(handle_);
        throw std::runtime_error("plug-in " + path + " has no mexFunction");
    }
}

namespace {
// The plug-in whose call runs on this thread, for mexAtExit.
thread_local Plugin *callingPlugin = nullptr;
} // namespace

Plugin::~Plugin() {
    // The handler's code normally lies in the library, so it must run before the unmapping.
    if (atExit_) atExit_();
    if (handle_) closeLibrary(handle_);
}

// Gives an empty string when the plug-in exports no mexVersion.
std::string Plugin::version() const {
    using VersionFn = const char *(*)();
    auto fn = reinterpret_cast<VersionFn>(findSymbol(handle_, "mexVersion"));
    return fn ? std::string(fn()) : std::string();
}

// Returns exactly the requested number of outputs, with a null Array wherever the plug-in assigned
// nothing. For nlhs = 2 there are 10 slots, and only the first 2 are returned.
std::vector<Array> Plugin::call(int nlhs, const std::vector<const mxArray *> &inputs) {
    // Spare slots guard against a plug-in that fills more outputs than asked
    // for; whatever lands there is reclaimed with the call.
    const int requested = nlhs > 0 ? nlhs : 0;
    std::vector<mxArray *> slots(static_cast<std::size_t>(requested) + 8, nullptr);
    std::vector<const mxArray *> in(inputs);
    std::vector<Array> outputs;
    CallReport report = hostCall([&] {
        struct Calling {
            Plugin *previous;
            explicit Calling(Plugin *p) : previous(callingPlugin) { callingPlugin = p; }
            // Puts back the outer plug-in after a nested call, also when an exception unwinds.
            ~Calling() { callingPlugin = previous; }
        } calling(this);
        entry_(nlhs, slots.data(), static_cast<int>(in.size()), in.empty() ? nullptr : in.data());
        for (int i = 0; i < requested; ++i) {
            if (slots[i]) releaseFromCall(slots[i]);
            outputs.emplace_back(slots[i]);
        }
    });
    // Thrown only after hostCall has returned; outputs gathered so far are dropped.
    if (report.failed) throw PluginError(report.message, report.identifier);
    return outputs;
}

} // namespace backdrop::host

int mexAtExit(void (*atExit)(void)) {
    // Outside a call there is no plug-in to attach to, and the handler is ignored. A second
    // registration replaces the first.
    if (backdrop::host::callingPlugin) backdrop::host::callingPlugin->atExit_ = atExit;
    return 0;
}
