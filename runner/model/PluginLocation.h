// Finds the folder that holds the plug-in files (Mirosk.mexa64, ...) from
// the place of the running binary or shared object, in the build tree
// (build/bin/backdrop -> build/plugins) or an install tree
// (PREFIX/bin/backdrop -> PREFIX/lib/backdrop/plugins).
#ifndef BACKDROP_RUNNER_MODEL_PLUGIN_LOCATION_H
#define BACKDROP_RUNNER_MODEL_PLUGIN_LOCATION_H

#include <string>

namespace backdrop::runner {

// Folder of the executable or shared object that holds this library's code.
std::string moduleDirectory();

// Looks from `start` and up to three folders above it for plugins/ or
// lib/backdrop/plugins/ holding Veltrano.mexa64. Throws std::runtime_error
// naming the folders tried when none does.
std::string findPluginDir(const std::string &start = moduleDirectory());

// Path of one plug-in file in `dir`, e.g. pluginFile(dir, "Veltrano").
// Every plug-in this process loads is found through here, so it first
// checks the plug-ins' environment: a value of BACKDROP_SIMD or
// BACKDROP_THREADS they do not take is refused (std::invalid_argument),
// where they would warn and fall back. Then it sets BACKDROP_THREADS=1 for
// the plug-ins of this process: the engine's workers call them, one thread
// each.
std::string pluginFile(const std::string &dir, const std::string &name);

} // namespace backdrop::runner

#endif
