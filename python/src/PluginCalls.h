// Plug-ins as the Python module loads them: from one folder (build or
// install tree, found from the module's own place). A plug-in keeps its
// state per thread, so models and calls on different threads share the
// loaded files and still run side by side.
#ifndef BACKDROP_PYTHON_PLUGIN_CALLS_H
#define BACKDROP_PYTHON_PLUGIN_CALLS_H

#include "model/BackgroundModel.h"

#include <memory>
#include <string>

namespace backdrop::python {

const std::string &pluginDir();
// Mirosk, Veltrano and Quellant, for one model or one video.
std::unique_ptr<runner::Plugins> loadPlugins();
// Plug-in `name` for raw calls from any thread, loaded on the first call.
// Throws ValueError when there is no such file.
host::Plugin &sharedPlugin(const std::string &name);

} // namespace backdrop::python

#endif
