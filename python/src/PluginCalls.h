// Plug-ins as the Python module loads them: one folder (build or install
// tree, found from the module's own place), and one lock that plug-in calls
// take, since the embedded host runs one call at a time and Veltrano keeps
// module state.
#ifndef BACKDROP_PYTHON_PLUGIN_CALLS_H
#define BACKDROP_PYTHON_PLUGIN_CALLS_H

#include "BackgroundModel.h"

#include <mutex>
#include <string>

namespace backdrop::python {

const std::string &pluginDir();
// Taken around every plug-in call, with the GIL released.
std::mutex &pluginCallLock();
// The plug-ins of the models; loaded on first use.
runner::Plugins &modelPlugins();

} // namespace backdrop::python

#endif
