// The Python extension `backdrop._backdrop`: plug-in calls on NumPy arrays
// through the embedded host. The Python package around it (backdrop/) holds
// the user-facing functions.
#include "EmbeddedHost.h"
#include "NumpyArrays.h"

#include <pybind11/stl.h>

#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace py = pybind11;
using namespace backdrop;

namespace {

// The embedded host keeps one call's bookkeeping at a time and Veltrano has
// module state, so plug-in calls run one after another.
std::mutex pluginCalls;
std::map<std::string, std::unique_ptr<host::Plugin>> loadedPlugins; // guarded by pluginCalls

bool isFile(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The build tree keeps plug-ins in build/plugins, two folders above the
// package in build/python/backdrop.
std::string pluginDir() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&pluginDir), &info) == 0 || info.dli_fname == nullptr)
        throw std::runtime_error("cannot tell where the backdrop module was loaded from");
    std::string here = info.dli_fname;
    here = here.substr(0, here.find_last_of('/'));
    return here + "/../../plugins";
}

bool validName(const std::string &name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// Caller holds pluginCalls.
host::Plugin &plugin(const std::string &name) {
    auto found = loadedPlugins.find(name);
    if (found != loadedPlugins.end()) return *found->second;
    const std::string path = pluginDir() + "/" + name + ".mexa64";
    if (!isFile(path)) throw py::value_error("no plug-in named " + name + " (looked for " + path + ")");
    auto loaded = std::make_unique<host::Plugin>(path);
    return *loadedPlugins.emplace(name, std::move(loaded)).first->second;
}

// One plug-in call: arrays converted with the GIL held, the call itself
// without it.
std::vector<py::object> callPlugin(const std::string &name, const py::list &inputs, int nargout) {
    if (!validName(name)) throw py::value_error("plug-in names are letters, digits and _, got '" + name + "'");
    if (nargout < 0 || nargout > 64) throw py::value_error("nargout must lie between 0 and 64");
    std::vector<host::Array> owned;
    std::vector<const mxArray *> in;
    for (py::size_t i = 0; i < inputs.size(); ++i) {
        try {
            owned.push_back(python::toHost(inputs[i]));
        } catch (const py::type_error &e) {
            throw py::type_error(name + ": input " + std::to_string(i + 1) + ": " + e.what());
        } catch (const py::value_error &e) {
            throw py::value_error(name + ": input " + std::to_string(i + 1) + ": " + e.what());
        }
        in.push_back(owned.back().get());
    }
    std::vector<host::Array> out;
    {
        py::gil_scoped_release released;
        std::lock_guard<std::mutex> lock(pluginCalls);
        out = plugin(name).call(nargout, in);
    }
    std::vector<py::object> results;
    for (const host::Array &a : out) results.push_back(python::toNumpy(a.get()));
    return results;
}

} // namespace

PYBIND11_MODULE(_backdrop, m) {
    m.doc() = "Backdrop plug-ins on NumPy arrays, through the embedded host.";
    // A plug-in's refusal (wrong size, missing field, ...) is a ValueError
    // carrying the plug-in's message.
    // Kept for the life of the process: no reference is dropped after the
    // interpreter has gone.
    static auto *pluginError = new py::exception<host::PluginError>(m, "PluginError", PyExc_ValueError);
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const host::PluginError &e) {
            std::string message = e.what();
            while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
            (*pluginError)(message.c_str());
        }
    });
    m.def("call_plugin", &callPlugin, py::arg("name"), py::arg("inputs"), py::arg("nargout"),
          "Calls plug-in `name` with `inputs` (arrays or dicts); returns `nargout` outputs.");
    m.def("plugin_dir", &pluginDir, "The folder the plug-ins are loaded from.");
}
