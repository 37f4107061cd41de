// The Python extension `backdrop._backdrop`: plug-in calls on NumPy arrays
// through the embedded host. The Python package around it (backdrop/) holds
// the user-facing functions.
#include "DatasetBinding.h"
#include "EmbeddedHost.h"
#include "MetricsBinding.h"
#include "ModelBinding.h"
#include "NumpyArrays.h"
#include "PluginCalls.h"
#include "model/PluginLocation.h"
#include "SettingsBinding.h"
#include "model/RecordBuilder.h"
#include "model/TiledModel.h"
#include "base/Version.h"

#include <pybind11/stl.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace py = pybind11;
using namespace backdrop;

namespace backdrop::python {

const std::string &pluginDir() {
    static const std::string dir = runner::findPluginDir();
    return dir;
}

std::unique_ptr<runner::Plugins> loadPlugins() { return std::make_unique<runner::Plugins>(pluginDir()); }

host::Plugin &sharedPlugin(const std::string &name) {
    // Loaded once for every thread: the plug-ins keep their state per thread.
    static std::mutex mutex;
    static auto *loaded = new std::map<std::string, std::unique_ptr<host::Plugin>>; // outlives every call
    std::lock_guard<std::mutex> lock(mutex);
    auto found = loaded->find(name);
    if (found != loaded->end()) return *found->second;
    const std::string path = runner::pluginFile(pluginDir(), name);
    if (!std::filesystem::is_regular_file(path))
        throw py::value_error("no plug-in named " + name + " (looked for " + path + ")");
    return *loaded->emplace(name, std::make_unique<host::Plugin>(path)).first->second;
}

} // namespace backdrop::python

namespace {

using python::pluginDir;

bool validName(const std::string &name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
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
    host::Plugin &plugin = python::sharedPlugin(name);
    std::vector<host::Array> out;
    {
        py::gil_scoped_release released;
        out = plugin.call(nargout, in);
    }
    std::vector<py::object> results;
    for (const host::Array &a : out) results.push_back(python::toNumpy(a.get()));
    return results;
}

} // namespace

PYBIND11_MODULE(_backdrop, m) {
    m.doc() = "Backdrop plug-ins on NumPy arrays, through the embedded host.";
    // FFmpeg's own log stays quiet (a preview that does not read back gets our message), unless the user set it.
    setenv("OPENCV_FFMPEG_LOGLEVEL", "0", 0);
    // A plug-in's refusal (wrong size, missing field, ...) is a ValueError
    // carrying the plug-in's message and identifier.
    // Kept for the life of the process: no reference is dropped after the
    // interpreter has gone.
    static auto *pluginError = new py::exception<host::PluginError>(m, "PluginError", PyExc_ValueError);
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const host::PluginError &e) {
            std::string message = e.what();
            while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
            // The error carries the plug-in's identifier ("Veltrano:wrongClass"; empty when it gave none).
            py::object error = py::reinterpret_borrow<py::object>(pluginError->ptr())(message);
            error.attr("identifier") = e.identifier();
            PyErr_SetObject(pluginError->ptr(), error.ptr());
        }
    });
    m.def("call_plugin", &callPlugin, py::arg("name"), py::arg("inputs"), py::arg("nargout"),
          "Calls plug-in `name` with `inputs` (arrays or dicts); returns `nargout` outputs.");
    m.attr("most_threads") = runner::TileWorkers::kMostThreads;
    m.attr("version") = runner::version();
    m.def("plugin_dir", &pluginDir, "The folder the plug-ins are loaded from.");
    m.def(
        "model_record",
        [](int rows, int cols, double epsilon, std::array<double, 3> noise, double z) {
            runner::ModelSettings s;
            s.epsilon = epsilon;
            for (int k = 0; k < 3; ++k) s.noise[k] = noise[k];
            s.z = z;
            host::Array record;
            try {
                record = runner::newModelRecord(rows, cols, s);
            } catch (const std::invalid_argument &e) {
                throw py::value_error(e.what());
            }
            return python::toNumpy(record.get());
        },
        py::arg("rows"), py::arg("cols"), py::arg("epsilon"), py::arg("noise"), py::arg("z"));
    python::bindModel(m);
    python::bindMetrics(m);
    python::bindSettings(m);
    python::bindDataset(m);
}
