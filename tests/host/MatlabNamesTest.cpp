// Plug-ins linked the way a MATLAB build on Linux links them (libmx.so,
// libmex.so, libmwlapack.so; BACKDROP_MATLAB_NAMES): which libraries they
// name, where each function they call comes from, and how a host finds
// their entry points.
#include "ElfSymbols.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <regex>
#include <set>
#include <string>

using namespace backdrop;
using namespace backdrop::test;

namespace {

// Builds a path in the directory the build passes in as BACKDROP_LIB_DIR, where the tests expect
// to find the three MATLAB-named libraries.
std::string libraryPath(const std::string &name) { return std::string(BACKDROP_LIB_DIR) + "/" + name; }

// The lapack flag decides more than the library list: it also says whether some symbol must come
// from libmwlapack.so and whether the plug-in exports mexVersion. A new entry needs all three to
// agree.
struct PluginCase {
    const char *name;
    bool lapack;
};
const PluginCase Plugins[] = {{"Veltrano", true}, {"Mirosk", true}, {"Quellant", false}};

bool contains(const std::set<std::string> &set, const std::string &name) { return set.count(name) > 0; }

} // namespace

TEST(MatlabNames, PluginsNameMatlabsLibrariesAndNotTheEmbeddedHost) {
    for (const PluginCase &p : Plugins) {
        const std::set<std::string> needed = neededLibraries(pluginPath(p.name));
        EXPECT_TRUE(contains(needed, "libmx.so")) << p.name;
        EXPECT_TRUE(contains(needed, "libmex.so")) << p.name;
        // Compares both ways: Quellant fails if it names libmwlapack.so, just as Mirosk fails if
        // it does not.
        EXPECT_EQ(contains(needed, "libmwlapack.so"), p.lapack) << p.name;
        // The name libmwlapack.so passes this filter because it contains neither "lapack64" nor
        // "blas".
        for (const std::string &lib : needed)
            EXPECT_TRUE(lib.find("Backdrop") == std::string::npos && lib.find("lapack64") == std::string::npos &&
                        lib.find("blas") == std::string::npos)
                << p.name << " needs " << lib;
    }
}

TEST(MatlabNames, EveryHostFunctionComesFromTheLibraryMatlabKeepsItIn) {
    const std::set<std::string> mx = definedDynamicSymbols(libraryPath("libmx.so"));
    const std::set<std::string> mex = definedDynamicSymbols(libraryPath("libmex.so"));
    const std::set<std::string> lapack = definedDynamicSymbols(libraryPath("libmwlapack.so"));
    // regex_match has to match the whole name, so mxGetData fits the first pattern, while a name
    // such as mexFunction fits only the second.
    const std::regex mxName("mx[A-Z].*"), mexName("mex[A-Z].*");
    for (const std::string &name : mx) EXPECT_TRUE(std::regex_match(name, mxName)) << "libmx.so defines " << name;
    for (const std::string &name : mex) EXPECT_TRUE(std::regex_match(name, mexName)) << "libmex.so defines " << name;

    for (const PluginCase &p : Plugins) {
        // The counts keep the loop from passing on an empty symbol list: the checks below want at
        // least one mx and one mex name per plug-in.
        size_t fromMx = 0, fromMex = 0, fromLapack = 0;
        for (const std::string &name : requiredDynamicSymbols(pluginPath(p.name))) {
            if (name.find('@') != std::string::npos) continue; // versioned: the C and C++ system libraries
            if (std::regex_match(name, mxName)) {
                EXPECT_TRUE(contains(mx, name)) << p.name << ": " << name << " is not in libmx.so";
                ++fromMx;
            } else if (std::regex_match(name, mexName)) {
                EXPECT_TRUE(contains(mex, name)) << p.name << ": " << name << " is not in libmex.so";
                ++fromMex;
            } else {
                // Anything else would have to come from the embedded host, which MATLAB is not.
                EXPECT_TRUE(p.lapack && contains(lapack, name)) << p.name << " needs " << name;
                ++fromLapack;
            }
        }
        EXPECT_GT(fromMx, 0u) << p.name;
        EXPECT_GT(fromMex, 0u) << p.name;
        EXPECT_EQ(fromLapack > 0, p.lapack) << p.name;
    }
}

TEST(MatlabNames, HostFindsTheEntryPointsByNameAndByVersionMex) {
    for (const PluginCase &p : Plugins) {
        // RTLD_NOW resolves every function while loading, so a host function that no library
        // supplies fails here and not at a later call. RTLD_LOCAL keeps one plug-in's mexFunction
        // from serving libraries loaded after it.
        void *handle = dlopen(pluginPath(p.name).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        void *entry = dlsym(handle, "mexFunction");
        EXPECT_NE(entry, nullptr) << p.name;
        EXPECT_EQ(dlvsym(handle, "mexFunction", "MEX"), entry) << p.name;
        // Without this lookup, the one above would also pass if the version name were ignored.
        EXPECT_EQ(dlvsym(handle, "mexFunction", "MEX_OTHER"), nullptr) << p.name << ": the version is checked";
        using VersionFn = const char *(*)();
        auto version = reinterpret_cast<VersionFn>(dlsym(handle, "mexVersion"));
        if (p.lapack) {
            // An ASSERT, because the pointer is called two lines down. That call must also come
            // before dlclose, which may unmap the function.
            ASSERT_NE(version, nullptr) << p.name;
            EXPECT_EQ(reinterpret_cast<void *>(version), dlvsym(handle, "mexVersion", "MEX")) << p.name;
            EXPECT_STREQ(version(), "MATLAB R14 native") << p.name;
        } else {
            EXPECT_EQ(version, nullptr) << p.name;
        }
        dlclose(handle);
    }
}
