// Plug-ins as the Python module loads them: from one folder (build or
// install tree, found from the module's own place), and as private copies,
// so that models and calls on different threads never share a plug-in's
// module state (Veltrano's channel count) and run side by side.
#ifndef BACKDROP_PYTHON_PLUGIN_CALLS_H
#define BACKDROP_PYTHON_PLUGIN_CALLS_H

#include "BackgroundModel.h"

#include <memory>
#include <string>

namespace backdrop::python {

const std::string &pluginDir();
// Mirosk, Veltrano and Quellant loaded from copies of their files, for one
// model or one video.
std::unique_ptr<runner::Plugins> privatePlugins();
// Plug-in `name` for raw calls on the calling thread: its own copy, loaded
// on the thread's first call. Throws ValueError when there is no such file.
host::Plugin &threadPlugin(const std::string &name);

} // namespace backdrop::python

#endif
