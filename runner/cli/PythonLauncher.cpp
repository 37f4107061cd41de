/*
 * Replaces this process with the Python package's dataset runner. It tries folders around the
 * binary in a fixed order, tests each by importing the extension module in a child interpreter,
 * and puts the first that works at the head of PYTHONPATH. The checked options then travel as
 * command-line arguments through execv. When no folder works or the interpreter cannot be started,
 * the process exits with status 1.
 */
#include "cli/PythonLauncher.h"
#include "model/PluginLocation.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;
namespace fs = std::filesystem;

namespace backdrop::runner::cli {

namespace {

// Whether `python` imports the package's extension module with `pythonPath`
// first on its path (an empty build/python/backdrop folder does not).
bool importsBackdrop(const std::string &python, const std::string &pythonPath) {
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    // The child gets the environment without its old PYTHONPATH, because two entries of that name
    // would leave it open which one Python reads.
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "PYTHONPATH=", 11) != 0) env.push_back(*e);
    env.push_back("PYTHONPATH=" + pythonPath);
    // These pointers lead into env's strings, so env must not grow from here on.
    std::vector<char *> rawEnv;
    for (std::string &e : env) rawEnv.push_back(e.data());
    rawEnv.push_back(nullptr);
    std::string a0 = python, a1 = "-c", a2 = "import backdrop._backdrop";
    char *args[] = {a0.data(), a1.data(), a2.data(), nullptr};
    pid_t pid;
    const bool started = posix_spawn(&pid, python.c_str(), &quiet, nullptr, args, rawEnv.data()) == 0;
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    // A failed spawn, a child killed by a signal and a nonzero import status all count as no.
    return started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

[[noreturn]] void runDatasetInPython(const Options &d, int jobs, const std::string &scheduler) {
    const fs::path bin = moduleDirectory();
    const char *chosen = std::getenv("BACKDROP_PYTHON");
    const std::string python = chosen && *chosen ? chosen : "/usr/bin/python3";
    const char *old = std::getenv("PYTHONPATH");
    std::string pythonPath, tried;
    for (const fs::path &candidate : {bin / ".." / "python", bin / ".." / "lib" / "backdrop" / "python", bin / ".." / ".."}) {
        std::error_code ec;
        const fs::path dir = fs::weakly_canonical(candidate, ec);
        if (ec || !fs::is_directory(dir / "backdrop", ec)) continue;
        // The user's own PYTHONPATH stays behind ours: with /a set and dir /x/python, this gives
        // /x/python:/a.
        const std::string path = old && *old ? dir.string() + ":" + old : dir.string();
        if (importsBackdrop(python, path)) {
            pythonPath = path;
            break;
        }
        tried += " " + dir.string();
    }
    if (pythonPath.empty()) {
        std::fprintf(stderr, "backdrop: error: run-dataset needs the Python package (make python, or pip install .); "
                             "%s cannot import it from beside %s%s%s\n", python.c_str(), bin.c_str(),
                     tried.empty() ? "" : " (tried:", tried.empty() ? "" : (tried + ")").c_str());
        std::exit(1);
    }
    setenv("PYTHONPATH", pythonPath.c_str(), 1);
    std::vector<std::string> args = {python, "-m", "backdrop", "run-dataset", d.input, "-o", d.output,
                                     "--settings", settingsJson(d.run)};
    // Zero means that -j was not given, so none is passed on.
    if (jobs > 0) args.insert(args.end(), {"-j", std::to_string(jobs)});
    if (!scheduler.empty()) args.insert(args.end(), {"--scheduler", scheduler});
    if (d.run.force) args.push_back("--force");
    if (d.resume) args.push_back("--resume");
    if (d.quiet) args.push_back("--quiet");
    std::vector<char *> raw;
    for (std::string &a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    // execv returns only when it fails, so errno below tells why.
    execv(raw[0], raw.data());
    std::fprintf(stderr, "backdrop: error: cannot start %s: %s\n", raw[0], std::strerror(errno));
    std::exit(1);
}

} // namespace backdrop::runner::cli

