// Finding the plug-ins' folder from the binary's place: build and install trees, and
// the folders tried when none holds them.
#include "model/PluginLocation.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace backdrop;
using namespace backdrop::runner;
namespace fs = std::filesystem;

namespace {

fs::path freshDir(const std::string &name) { return backdrop::test::scratchDir("plugin_location_" + name); }

// Creates the missing parent folders first, since ofstream does not. The stream is a temporary, so
// the file is written and closed when the statement ends.
void touch(const fs::path &file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file).put('x');
}

TEST(PluginLocation, FindsBuildAndInstallTrees) {
    const fs::path root = freshDir("locate");
    touch(root / "build/plugins/Veltrano.mexa64");
    touch(root / "prefix/lib/backdrop/plugins/Veltrano.mexa64");
    fs::create_directories(root / "build/bin");
    fs::create_directories(root / "prefix/bin");
    fs::create_directories(root / "build/python/backdrop");
    // No start folder holds plug-ins itself. From build/bin they are found one level up, from
    // build/python/backdrop two levels up, and from prefix/bin under the prefix's lib/backdrop.
    struct Case {
        fs::path start, expected;
    } cases[] = {
        {root / "build/bin", root / "build/plugins"},
        {root / "prefix/bin", root / "prefix/lib/backdrop/plugins"},
        {root / "build/python/backdrop", root / "build/plugins"},
    };
    // Paths are compared as text, so the right folder spelled with ".." would fail.
    for (const Case &c : cases) EXPECT_EQ(findPluginDir(c.start.string()), c.expected.string()) << c.start;
    fs::remove_all(root);
}

TEST(PluginLocation, MissingPluginsNameTheFoldersTried) {
    const fs::path root = freshDir("nolocate");
    fs::create_directories(root / "a/b");
    try {
        findPluginDir((root / "a/b").string());
        FAIL() << "no plug-ins there";
    } catch (const std::runtime_error &e) {
        // Only the folder directly under the start is required in the message; the other places
        // tried are left open.
        EXPECT_NE(std::string(e.what()).find((root / "a/b/plugins").string()), std::string::npos) << e.what();
    }
    fs::remove_all(root);
}

TEST(PluginLocation, TheTestBinaryFindsTheBuiltPlugins) {
    // canonical resolves links and dots, so two spellings of one folder compare equal, and it
    // throws if the folder does not exist.
    EXPECT_EQ(fs::canonical(findPluginDir()), fs::canonical(BACKDROP_PLUGIN_DIR));
}

} // namespace
