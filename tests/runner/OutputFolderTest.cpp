// The output folder of a run: locked for the run against a second run at
// the same time, and the temporaries a killed run left removed and named.
#include "FolderHolder.h"
#include "base/Errors.h"
#include "ScratchDir.h"
#include "output/OutputFolder.h"
#include "output/OutputLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace backdrop::runner;
namespace fs = std::filesystem;

namespace {

fs::path freshDir(const std::string &name) { return backdrop::test::scratchDir("outfolder_" + name); }

// The message of the RunError `take` throws; empty when it throws none.
template <class Take> std::string refusal(Take take) {
    // Only RunError is turned into text. Another exception type passes through and fails the test
    // instead of looking like a refusal.
    try {
        take();
    } catch (const RunError &e) {
        return e.what();
    }
    return {};
}

// Tests compare the whole message, so a refusal that names the wrong pid fails too.
std::string inUse(const fs::path &dir, long pid) {
    return dir.string() + " is in use by another backdrop run (pid " + std::to_string(pid) + ")";
}

TEST(OutputLock, AnotherProcessIsNamedAndItsEndFreesTheFolder) {
    const fs::path dir = freshDir("process");
    const pid_t holder = backdrop::test::folderHolder(dir);
    ASSERT_GT(holder, 0);
    EXPECT_EQ(refusal([&] { OutputLock lock(dir.string()); }), inUse(dir, holder));
    // Preparing the folder must meet the same lock, and force, which clears earlier results, does
    // not override it.
    EXPECT_EQ(refusal([&] { (void)prepareOutputFolder(dir.string(), true); }), inUse(dir, holder));
    // Killed outright: the kernel drops its lock.
    kill(holder, SIGKILL);
    // kill returns before the process has ended. Waiting for its end makes sure its descriptors
    // are closed and the lock is gone before the next line tries to take it.
    waitpid(holder, nullptr, 0);
    OutputLock lock(dir.string());
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(flockHolder(dir.string()), getpid());
}

TEST(OutputLock, TheHoldingThreadTakesItAgainAnotherThreadIsRefused) {
    const fs::path dir = freshDir("threads");
    auto fromAnotherThread = [&] {
        std::string message;
        // The join comes before the return, so message is complete when it is read.
        std::thread([&] { message = refusal([&] { OutputLock lock(dir.string()); }); }).join();
        return message;
    };
    OutputLock run(dir.string());
    OutputLock report(dir.string()); // the same run, writing its report
    EXPECT_TRUE(report.held());
    EXPECT_EQ(fromAnotherThread(), inUse(dir, getpid()));
    // The first lock taken is the first released, which shows that the folder does not depend on
    // the lock that opened it: report still holds it.
    run.release();
    EXPECT_EQ(fromAnotherThread(), inUse(dir, getpid())) << "the folder goes with its last holder";
    report.release();
    EXPECT_EQ(fromAnotherThread(), "");
    // 0 means that nobody holds the folder.
    EXPECT_EQ(flockHolder(dir.string()), 0);
}

TEST(OutputFolder, LeftoverTemporariesAreRemovedAndNamedEverythingElseStays) {
    // The list in left must be written in sorted order, since the listing is sorted before the
    // comparison; a leading dot sorts before letters.
    struct Case {
        std::vector<std::string> files;
        bool force;
        std::vector<std::string> left;
        std::string warning; // after "DIR: "; empty: none
    };
    const std::string killed = " of an earlier backdrop run that was stopped before it finished";
    // The second case gives the names out of order and expects them sorted in the warning. The
    // third uses force: the earlier mask goes as well, but only the temporary is named. In the
    // last, names that merely resemble temporaries stay and cause no warning.
    const std::vector<Case> cases = {
        {{".preview.tmp.mp4"}, false, {}, "found and removed a leftover temporary" + killed + " (.preview.tmp.mp4)"},
        {{".preview.tmp.avi", ".mask000003.png.tmp", "notes.txt"}, false, {"notes.txt"},
         "found and removed 2 leftover temporaries" + killed + " (.mask000003.png.tmp, .preview.tmp.avi)"},
        {{".metrics.json.tmp", "mask000001.png"}, true, {},
         "found and removed a leftover temporary" + killed + " (.metrics.json.tmp)"},
        {{"notes.txt", ".preview.mp4", ".video.avi.tmp"}, false, {".preview.mp4", ".video.avi.tmp", "notes.txt"}, ""},
    };
    for (const Case &c : cases) {
        // The remaining files are compared exactly, so each case needs a folder that starts empty.
        const fs::path dir = freshDir("leftovers");
        for (const std::string &f : c.files) std::ofstream(dir / f) << "x";
        const PreparedOutput prepared = prepareOutputFolder(dir.string(), c.force);
        std::vector<std::string> left;
        // Directory iteration has no defined order, hence the sort.
        for (const auto &entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left) << c.files.front();
        EXPECT_EQ(prepared.warnings, c.warning.empty() ? std::vector<std::string>{}
                                                       : std::vector<std::string>{dir.string() + ": " + c.warning})
            << c.files.front();
    }
}

} // namespace
