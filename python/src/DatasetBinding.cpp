// Names, paths and messages cross as bytes (os.fsencode / os.fsdecode on
// the Python side), so that a file name that is not UTF-8 arrives whole.
#include "DatasetBinding.h"
#include "PluginCalls.h"
#include "settings/Settings.h"
#include "run/DatasetExecutors.h"
#include "run/DatasetRun.h"
#include "run/DatasetVideos.h"

#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

namespace py = pybind11;

namespace backdrop::python {

namespace {

// ValueError(message), the message decoded as file names are; the GIL held.
[[noreturn]] void raiseValueError(const std::string &message) {
    // os.fsdecode turns bytes that are not UTF-8 into surrogate escapes on POSIX systems, so a
    // message quoting such a file name still becomes a str; building the error straight from the C
    // string would fail in decoding.
    const py::object text = py::module_::import("os").attr("fsdecode")(py::bytes(message));
    // The error must be pending before the next line, because error_already_set takes over
    // whatever Python error is set when it is constructed.
    PyErr_SetObject(PyExc_ValueError, text.ptr());
    throw py::error_already_set();
}

// The run's refusals (a bad root, output folder or setting) as ValueError.
template <class F> auto refusing(F &&f) {
    // Only these two types become ValueError; anything else passes through unchanged. The handlers
    // build Python objects, so f must come back here with the GIL held, and code that releases it
    // carries its message out as a string instead.
    try {
        return f();
    } catch (const runner::SettingError &e) {
        raiseValueError(e.what());
    } catch (const runner::RunError &e) {
        raiseValueError(e.what());
    }
}

// An automatic conversion of the strings would decode them as UTF-8 and throw on the first name
// that is not, so each is wrapped as bytes by hand.
py::list bytesList(const std::vector<std::string> &lines) {
    py::list l;
    for (const std::string &s : lines) l.append(py::bytes(s));
    return l;
}

// run_locally: the worker processes with the GIL released; Ctrl-C (and
// any Python signal handler) checked as they run.
py::object runLocally(runner::DatasetRun &r, int jobs, const std::vector<std::string> &command) {
    // Empty until a signal handler raises; it then owns that exception and doubles as the stop
    // flag.
    py::object interrupt;
    auto stop = [&] {
        // Testing the held pointer needs no GIL. Once an exception is held, later polls skip the
        // signal check, so the first one is kept.
        if (!interrupt) {
            py::gil_scoped_acquire gil;
            // Python signal handlers run inside this call, and only on the interpreter's main
            // thread; on another thread it returns 0. Nonzero means that a handler raised and its
            // exception is now pending.
            if (PyErr_CheckSignals() != 0) {
                PyObject *type, *value, *trace;
                // Fetching also clears the pending error, which must not stay set while the run
                // winds down and other Python code may execute.
                PyErr_Fetch(&type, &value, &trace);
                // Before this the value may be a bare argument or null; normalizing makes it a
                // real exception instance, which is what the caller receives.
                PyErr_NormalizeException(&type, &value, &trace);
                Py_XDECREF(type);
                Py_XDECREF(trace);
                // The fetch handed over three references: type and trace are dropped above, and
                // this one is taken without another increment.
                interrupt = py::reinterpret_steal<py::object>(value);
            }
        }
        return bool(interrupt);
    };
    std::string error;
    bool stopped = false;
    {
        // Other Python threads can run meanwhile; stop and the callback given to set_ended each
        // take the GIL for themselves.
        py::gil_scoped_release released;
        try {
            stopped = runner::runVideosInProcesses(r, jobs, command, stop);
        } catch (const runner::RunError &e) {
            error = e.what();
        }
    }
    // Raised only here, after the block has taken the GIL back. A refusal wins over an interrupt
    // held at the same time.
    if (!error.empty()) raiseValueError(error);
    // A worker stopped by a signal of its own stops the run too.
    if (stopped && !interrupt) interrupt = py::module_::import("builtins").attr("KeyboardInterrupt")();
    // The exception is returned rather than thrown, which leaves the caller free to call
    // finish(stopped) before raising it.
    return interrupt ? interrupt : py::none();
}

void bindDatasetRun(py::module_ &m) {
    py::class_<runner::DatasetRun>(m, "DatasetRun")
        .def(py::init([](const std::string &root, const std::string &out, const std::string &settingsJson, bool force,
                         bool resume) {
                 return refusing([&] {
                     runner::DatasetOptions o{root, out, runner::settingsFromJson(settingsJson), force, resume};
                     // The argument overrides whatever the JSON said about force, so the options
                     // and their settings agree.
                     o.settings.force = force;
                     return std::make_unique<runner::DatasetRun>(o);
                 });
             }),
             py::arg("root"), py::arg("out"), py::arg("settings"), py::arg("force"), py::arg("resume"),
             "Lists the videos of `root` and checks `out` (bytes), with the settings as JSON.")
        .def("videos",
             [](const runner::DatasetRun &r) {
                 py::list l;
                 for (const runner::DatasetVideo &v : r.videos())
                     l.append(py::make_tuple(py::bytes(v.category), py::bytes(v.video), py::bytes(v.dir)));
                 return l;
             })
        .def("todo", &runner::DatasetRun::todo)
        .def("reruns", [](const runner::DatasetRun &r) { return bytesList(r.reruns()); })
        .def("collect", &runner::DatasetRun::collect, py::arg("index"),
             "A video done elsewhere: its results read from its folder.")
        .def("failed", [](runner::DatasetRun &r, std::size_t i, const std::string &why) { r.failed(i, why); },
             py::arg("index"), py::arg("why"))
        .def(
            "set_ended",
            [](runner::DatasetRun &r, py::function ended) {
                // The lambda's copy of the function keeps the Python callable alive as long as the
                // run holds it.
                r.ended = [ended](const runner::DatasetVideo &v, const runner::VideoResult *record,
                                  const std::string &why) {
                    // run_locally works with the GIL released, while other calls arrive holding
                    // it; this acquire nests, so both cases work.
                    py::gil_scoped_acquire gil;
                    ended(py::bytes(runner::datasetName(v)), record ? py::object(py::int_(record->frames)) : py::none(),
                          py::bytes(why));
                };
            },
            py::arg("ended"), "ended(name, frames or None, why) as each video ends.")
        .def("run_locally", &runLocally, py::arg("jobs"), py::arg("command"),
             "Runs the videos to do in worker processes (command + a job's arguments); returns the exception that "
             "stopped it (KeyboardInterrupt) or None.")
        .def("finish",
             [](runner::DatasetRun &r, bool stopped) {
                 const runner::DatasetResult d = refusing([&] { return r.finish(stopped); });
                 py::dict out;
                 out["resumed"] = bytesList(d.resumed);
                 out["unfinished"] = bytesList(d.unfinished);
                 out["warnings"] = bytesList(d.warnings);
                 out["seconds"] = d.seconds;
                 return out;
             },
             py::arg("stopped"), "Writes the dataset's results; returns what the table does not hold.");
}

} // namespace

void bindDataset(py::module_ &m) {
    bindDatasetRun(m);
    m.def(
        "find_dataset_videos",
        [](const std::string &root) {
            std::vector<std::string> warnings;
            py::list videos;
            // The search fills warnings while the range is set up, so the list is complete by the
            // time the return reads it.
            for (const runner::DatasetVideo &v : runner::findDatasetVideos(root, warnings))
                videos.append(py::make_tuple(py::bytes(v.category), py::bytes(v.video), py::bytes(v.dir)));
            return py::make_tuple(videos, bytesList(warnings));
        },
        py::arg("root"), "The videos of a dataset root (category, video, path; bytes) and what was left out.");
    m.def(
        "run_dataset_video",
        [](const std::string &category, const std::string &video, const std::string &path, const std::string &out,
           const std::string &settingsJson) {
            // Parsed before the GIL is released, since a refused setting raises a Python error at
            // once.
            const runner::RunSettings settings = refusing([&] { return runner::settingsFromJson(settingsJson); });
            std::string error;
            {
                py::gil_scoped_release released;
                // This call gets its own set of plug-ins instead of the shared ones, freed when
                // the block ends. A failure to load lies outside the try and keeps its own
                // exception type.
                std::unique_ptr<runner::Plugins> plugins = loadPlugins();
                try {
                    runner::runDatasetVideo({category, video, path}, out, settings, *plugins);
                } catch (const host::PluginError &) {
                    // Rethrown so that the module's translator can build PluginError with its
                    // identifier; the general handler below would keep only the text.
                    throw;
                } catch (const std::exception &e) {
                    error = e.what();
                }
            }
            if (!error.empty()) raiseValueError(error);
        },
        py::arg("category"), py::arg("video"), py::arg("path"), py::arg("out"), py::arg("settings"),
        "One video of a dataset into out/category/video (bytes), as every executor runs it.");
    m.def(
        "run_video_job",
        [](const std::vector<std::string> &arguments) {
            // The arguments are already C++ strings by now, and the GIL is back before the status
            // becomes a Python int.
            py::gil_scoped_release released;
            return runner::runVideoJob(arguments);
        },
        py::arg("arguments"), "A worker process's job (bytes arguments); returns its exit status.");
}

} // namespace backdrop::python
