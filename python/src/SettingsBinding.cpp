/*
 * Moves settings between Python and the runner, with the runner's settings table deciding names,
 * kinds and limits in both directions. Incoming keywords pass through numbersOf, which turns a
 * Python object into doubles, and then through runner::setSetting into a RunSettings; outgoing
 * ones are read back as doubles and given a Python type by valueOf. The training length is special
 * both ways: None stands for fitting it to the video. Errors the runner throws become ValueError
 * here, and values of the wrong kind mostly TypeError. The output folder lock is bound here too,
 * so that Python can own it for the length of a run.
 */
#include "SettingsBinding.h"
#include "output/OutputFolder.h"

#include <pybind11/stl.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace py = pybind11;

namespace backdrop::python {

namespace {

// Matches the Python keyword exactly, not the setting's name or flag. The result points into the
// table, so it must not outlive it; null means no such keyword.
const runner::Setting *byKeyword(const std::string &keyword) {
    for (const runner::Setting &s : runner::settingsTable())
        if (s.keyword == keyword) return &s;
    return nullptr;
}

const char *kindName(runner::SettingKind k) {
    switch (k) {
    case runner::SettingKind::Flag: return "flag";
    case runner::SettingKind::Count: return "count";
    case runner::SettingKind::Number: return "number";
    case runner::SettingKind::Numbers: return "numbers";
    case runner::SettingKind::Size: return "size";
    case runner::SettingKind::Choice: return "choice";
    }
    // Reached only by a value outside the enumerators. With no default case above, compilers that
    // check switches can point out a kind added later.
    return "";
}

// Scalar kinds use the first number alone. A choice is stored as an index into its words, so 1
// gives the second word, and at() throws for an index past the end.
py::object valueOf(const runner::Setting &s, const runner::RunSettings &run) {
    const std::vector<double> v = runner::settingValues(s, run);
    switch (s.kind) {
    case runner::SettingKind::Flag: return py::bool_(v[0] != 0);
    case runner::SettingKind::Count: return py::int_(static_cast<long long>(v[0]));
    case runner::SettingKind::Number: return py::float_(v[0]);
    // Casting the vector gives a list; the tuple around it keeps callers from changing the value
    // in place.
    case runner::SettingKind::Numbers: return py::tuple(py::cast(v));
    case runner::SettingKind::Size: return py::int_(static_cast<long long>(v[0]));
    case runner::SettingKind::Choice: return py::str(s.choices.at(static_cast<std::size_t>(v[0])));
    }
    return py::none();
}

// Works like Python's float(), so integers and objects with __float__ pass. A failure surfaces as
// error_already_set, which numbersOf relies on.
double toDouble(const py::handle &x) { return py::float_(py::reinterpret_borrow<py::object>(x)).cast<double>(); }

// A Python value as the table's numbers; TypeError for the wrong kind.
std::vector<double> numbersOf(const runner::Setting &s, const py::handle &value) {
    const std::string got = py::str(py::repr(value));
    if (s.kind == runner::SettingKind::Flag) {
        // The type is compared by name as well, which needs no NumPy import. Integers such as 0
        // and 1 are refused even though they have a truth value.
        if (!py::isinstance<py::bool_>(value) && std::string(py::str(value.get_type().attr("__name__"))) != "bool_")
            throw py::type_error(s.keyword + " must be True or False, got " + got);
        return {value.cast<bool>() ? 1.0 : 0.0};
    }
    // A choice is one of its words; anything else is a value it does not take.
    if (s.kind == runner::SettingKind::Choice) {
        if (!py::isinstance<py::str>(value)) throw py::value_error(s.keyword + " " + s.requirement() + ", got " + got);
        try {
            return runner::parseSetting(s, value.cast<std::string>(), s.keyword);
        } catch (const runner::SettingError &e) {
            throw py::value_error(e.what());
        }
    }
    // A size as text, "4G", the way the command line takes it.
    if (s.kind == runner::SettingKind::Size && py::isinstance<py::str>(value)) {
        try {
            return runner::parseSetting(s, value.cast<std::string>(), s.keyword);
        } catch (const runner::SettingError &e) {
            throw py::value_error(e.what());
        }
    }
    // Must come before the conversion: float() takes True as 1.0 and parses "3" as 3.0, so both
    // would slip through as numbers.
    if (py::isinstance<py::bool_>(value) || py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value))
        throw py::type_error(s.keyword + " " + s.requirement() + ", got " + got);
    std::vector<double> v;
    try {
        if (s.kind == runner::SettingKind::Numbers && py::isinstance<py::sequence>(value))
            for (const py::handle &x : value.cast<py::sequence>()) v.push_back(toDouble(x));
        else if (s.kind == runner::SettingKind::Numbers && py::hasattr(value, "__len__"))
            for (const py::handle &x : value) v.push_back(toDouble(x));
        else
            v.push_back(toDouble(value));
    } catch (const py::error_already_set &) {
        // Replaces whatever Python raised, an OverflowError from a huge integer included, with one
        // message that names the setting.
        throw py::type_error(s.keyword + " " + s.requirement() + ", got " + got);
    }
    return v;
}

} // namespace

// Starts from a default RunSettings and overwrites only the given keywords, so an empty dict
// yields the defaults. The first bad keyword throws and no partly filled result gets out.
runner::RunSettings runSettingsOf(const py::dict &keywords) {
    runner::RunSettings run;
    for (const auto &[key, value] : keywords) {
        const std::string name = py::str(key);
        const runner::Setting *s = byKeyword(name);
        if (!s) throw py::type_error("no setting named " + name);
        // Skipping None keeps the default, so a dict from settingsDict that holds None here can be
        // passed back in. None for another setting goes on to numbersOf and is refused there.
        if (s->name == "train" && value.is_none()) continue;
        try {
            runner::setSetting(*s, run, numbersOf(*s, value), name);
        } catch (const runner::SettingError &e) {
            throw py::value_error(e.what());
        }
    }
    return run;
}

// Holds an entry for every setting in the table, given or not. Both arms of the conditional must
// be py::object, hence the wrapped None.
py::dict settingsDict(const runner::RunSettings &run) {
    py::dict d;
    for (const runner::Setting &s : runner::settingsTable())
        d[py::str(s.keyword)] = s.name == "train" && run.fitTrainingToVideo ? py::object(py::none()) : valueOf(s, run);
    return d;
}

void bindSettings(py::module_ &m) {
    m.def(
        "settings",
        [] {
            py::list table;
            // Defaults are read from a fresh RunSettings, so this list follows the runner when a
            // default changes there.
            const runner::RunSettings defaults;
            for (const runner::Setting &s : runner::settingsTable()) {
                py::dict e;
                e["name"] = s.name;
                e["flag"] = s.flag;
                e["keyword"] = s.keyword;
                e["kind"] = kindName(s.kind);
                e["scope"] = s.scope == runner::SettingScope::Model ? "model" : "run";
                // The default of the training length is to fit it to the video.
                e["default"] = s.name == "train" && defaults.fitTrainingToVideo ? py::object(py::none())
                                                                                : valueOf(s, defaults);
                e["help"] = s.help;
                e["requirement"] = s.requirement();
                // The key is absent for other kinds, so callers have to test for it. Turning the
                // words into a Python list depends on pybind11/stl.h.
                if (s.kind == runner::SettingKind::Choice) e["choices"] = s.choices;
                table.append(e);
            }
            return table;
        },
        "The run settings: name, flag, keyword, kind, scope, default, help and requirement of each (and the "
        "words a choice takes).");
    m.def(
        "check_settings", [](const py::dict &keywords) { return settingsDict(runSettingsOf(keywords)); },
        py::arg("keywords"),
        "Every setting under its keyword, the given ones checked (ValueError, TypeError), the others at their "
        "defaults; training_frames None: fitted to each video as backdrop run does.");
    m.def(
        "settings_from_json",
        [](const std::string &json) {
            try {
                return settingsDict(runner::settingsFromJson(json));
            } catch (const runner::SettingError &e) {
                throw py::value_error(e.what());
            }
        },
        py::arg("json"), "Settings as backdrop run-dataset hands them over, checked.");
    // There is no constructor for Python: a lock comes only from lock_output_folder or
    // prepare_output_folder.
    py::class_<runner::OutputLock>(m, "OutputLock",
                                   "An output folder locked for a run (a second run into it is refused); released "
                                   "by release(), at the end of a with block, or when the process ends.")
        .def_property_readonly("held", &runner::OutputLock::held)
        .def("release", &runner::OutputLock::release)
        .def("__enter__", [](runner::OutputLock &lock) -> runner::OutputLock & { return lock; },
             py::return_value_policy::reference)
        .def("__exit__", [](runner::OutputLock &lock, const py::args &) {
            lock.release();
            // False lets an exception raised inside the with block carry on after the release.
            return false;
        });
    m.def(
        "lock_output_folder",
        [](const std::string &dir) {
            try {
                return runner::OutputLock(dir);
            } catch (const std::runtime_error &e) {
                throw py::value_error(e.what());
            }
        },
        py::arg("dir"), "Locks the existing folder `dir` for this thread's run: ValueError when another run holds it.");
    m.def(
        "prepare_output_folder",
        [](const std::string &dir, bool force) {
            try {
                runner::PreparedOutput prepared = runner::prepareOutputFolder(dir, force);
                // The lock is moved, not copied, so ownership passes to the Python object before
                // the local result goes out of scope.
                return py::make_tuple(std::move(prepared.lock), prepared.warnings);
            } catch (const std::runtime_error &e) {
                throw py::value_error(e.what());
            }
        },
        py::arg("dir"), py::arg("force"),
        "Creates and locks `dir`; refuses one holding results unless `force`, which removes those results first; "
        "removes the temporaries a killed run left. Returns (the lock, held until released, and the warnings).");
}

} // namespace backdrop::python
