#ifndef BACKDROP_PYTHON_SETTINGS_BINDING_H
#define BACKDROP_PYTHON_SETTINGS_BINDING_H

#include "settings/Settings.h"

#include <pybind11/pybind11.h>

namespace backdrop::python {

// The runner's settings table and output folder for the package:
// settings(), check_settings(dict),
// prepare_output_folder(dir, force).
void bindSettings(pybind11::module_ &m);

// Run settings from keyword arguments (Python keywords of the table), each
// range-checked: ValueError for a value out of range, TypeError for a
// keyword that is no setting or a flag that is not True or False.
runner::RunSettings runSettingsOf(const pybind11::dict &keywords);
pybind11::dict settingsDict(const runner::RunSettings &run);

} // namespace backdrop::python

#endif
