/*
 * Runs the videos a DatasetRun still has to do, either in this process or in child processes, and
 * also holds the child's side of such a job. The parent appends jobArguments to a command;
 * runVideoJob in the child turns them back into a job, leaves results in the output folder and
 * answers with an exit status and, on failure, a prefixed line on stderr. The parent's loop starts
 * children, drains their pipes, reaps those that ended and reports each to the DatasetRun.
 */
#include "run/DatasetExecutors.h"
#include "model/PluginLocation.h"
#include "settings/Settings.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
namespace fs = std::filesystem;

namespace backdrop::runner {

// A video that throws is recorded as failed and the loop goes on. One that is stopped is recorded
// as neither finished nor failed, so DatasetRun::finish lists it as unfinished.
void runVideosHere(DatasetRun &run, Plugins &plugins, const std::atomic<bool> &stop,
                   const std::function<ProgressFn(const DatasetVideo &)> &progressFor) {
    // A copy, so that the pointer to `stop` does not stay behind in the run's own options.
    RunSettings settings = run.options().settings;
    settings.stop = &stop;
    for (std::size_t index : run.todo()) {
        if (stop) return;
        const DatasetVideo &v = run.videos()[index];
        try {
            const std::optional<VideoResult> r =
                runDatasetVideo(v, run.options().output, settings, plugins, progressFor ? progressFor(v) : ProgressFn{});
            if (!r) return; // stopped
            run.finished(index, *r);
        } catch (const std::exception &e) {
            run.failed(index, e.what());
        }
    }
}

// Strictly name and value in turn, which is how runVideoJob reads them back.
std::vector<std::string> jobArguments(const DatasetRun &run, std::size_t index) {
    const DatasetVideo &v = run.videos().at(index);
    return {"--input", v.dir, "--output", run.options().output, "--category", v.category, "--video", v.video,
            "--settings", settingsJson(run.options().settings)};
}

namespace {

// Written by runVideoJob and matched at the start of a line by drain, so both sides must keep
// using the same text.
constexpr const char *kErrorPrefix = "backdrop: error: ";

// `pending` holds the start of a line whose end has not arrived yet, `error` the last error line
// without its prefix. stderrFd is the pipe's read end, open until childEnded closes it.
struct Child {
    std::size_t index;
    int stderrFd;
    std::string pending, error;
};

pid_t spawnChild(const std::vector<std::string> &command, int &stderrFd) {
    int fds[2];
    // Close-on-exec keeps both ends out of the other children. The duplicate made on descriptor 2
    // does not carry the flag, so the child keeps its stderr.
    if (pipe2(fds, O_CLOEXEC) != 0) throw RunError(std::string("cannot make a pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<std::string> args = command;
    std::vector<char *> argv;
    // argv points into the strings of `args`, which must not change until the spawn is done.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, and does not search PATH, so
    // the command's first element must be a path.
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held the write end open, the pipe could never report end of file.
    close(fds[1]);
    if (failed != 0) {
        close(fds[0]);
        throw RunError("cannot start " + command.front() + ": " + std::strerror(failed));
    }
    // Lets drain return once the pipe is empty, instead of holding up the loop on one quiet child.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    stderrFd = fds[0];
    return pid;
}

// Passes on a child's complete lines, keeping its error line.
void drain(Child &c, bool all) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(c.stderrFd, buffer, sizeof buffer)) > 0) c.pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    // With "ab\ncd" pending, "ab" is handled and "cd" waits for its newline. With `all` set, `end`
    // is npos and the remainder is taken as a last line.
    while ((end = c.pending.find('\n')) != std::string::npos || (all && !c.pending.empty())) {
        const std::string line = c.pending.substr(0, end);
        c.pending.erase(0, end == std::string::npos ? std::string::npos : end + 1);
        if (line.compare(0, std::strlen(kErrorPrefix), kErrorPrefix) == 0) c.error = line.substr(std::strlen(kErrorPrefix));
        else if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
    }
}

std::string exitText(int status) {
    if (WIFSIGNALED(status)) {
        // Gives the name without "SIG", such as "KILL", or null for a signal it does not know,
        // where the number is used instead.
        const char *name = sigabbrev_np(WTERMSIG(status));
        return std::string("the process running it was killed by SIG") + (name ? name : std::to_string(WTERMSIG(status)).c_str());
    }
    return "its process ended with exit status " + std::to_string(WEXITSTATUS(status));
}

// Matches the status runVideoJob returns when stopped: 130 for SIGINT (2), 143 for SIGTERM (15).
bool stoppedBySignal(int status) {
    return WIFEXITED(status) && (WEXITSTATUS(status) == 128 + SIGINT || WEXITSTATUS(status) == 128 + SIGTERM);
}

// A child ended: its video finished, failed, or was stopped.
void childEnded(DatasetRun &run, Child &c, int status, bool stopping) {
    drain(c, true);
    close(c.stderrFd);
    // Tested before `stopping`, so a video that completed while the run was being stopped is still
    // collected.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        run.collect(c.index);
        return;
    }
    if (stopping) return; // unfinished, not failed
    run.failed(c.index, c.error.empty() ? exitText(status) : c.error);
}

} // namespace

bool runVideosInProcesses(DatasetRun &run, int jobs, const std::vector<std::string> &command,
                          const std::function<bool()> &stop) {
    std::map<pid_t, Child> running;
    std::size_t next = 0;
    bool stopping = false, signalled = false;
    while (true) {
        if (!stopping && stop()) stopping = true;
        // `signalled` limits this to one SIGTERM per child. No child can be added later, because
        // the loop below starts none once `stopping` is set.
        if (stopping && !signalled) {
            signalled = true;
            for (const auto &entry : running) kill(entry.first, SIGTERM);
        }
        while (!stopping && next < run.todo().size() && static_cast<int>(running.size()) < jobs) {
            const std::size_t index = run.todo()[next++];
            std::vector<std::string> argv = command;
            for (const std::string &a : jobArguments(run, index)) argv.push_back(a);
            Child c{index, -1, "", ""};
            const pid_t pid = spawnChild(argv, c.stderrFd);
            running.emplace(pid, std::move(c));
        }
        // The way out of the loop: nothing is running, and the loop above found nothing more to
        // start.
        if (running.empty()) return stopping;
        std::vector<pollfd> fds;
        for (const auto &entry : running) fds.push_back({entry.second.stderrFd, POLLIN, 0});
        // Wakes when a child writes or closes its pipe, and after 50 ms at the latest, so that
        // `stop` and ended children are looked at even when all are quiet.
        poll(fds.data(), fds.size(), 50);
        for (auto &entry : running) drain(entry.second, false);
        // Only our children: the caller (Python) may have others.
        for (auto it = running.begin(); it != running.end();) {
            int status = 0;
            if (waitpid(it->first, &status, WNOHANG) != it->first) {
                ++it;
                continue;
            }
            // A child stopped by Ctrl-C on the terminal may end before this process sees its own signal.
            stopping = stopping || stoppedBySignal(status) || stop();
            childEnded(run, it->second, status, stopping);
            it = running.erase(it);
        }
    }
}

namespace {
std::atomic<bool> jobStop{false};
std::atomic<int> jobSignal{0};
extern "C" void onJobSignal(int signal) {
    // Stored before jobStop, so whoever sees the stop also finds the signal's number.
    jobSignal = signal;
    jobStop = true;
}
} // namespace

int runVideoJob(const std::vector<std::string> &arguments, const std::string &pluginDir) {
    std::map<std::string, std::string> job;
    // An odd last argument is skipped here and refused by the size test below.
    for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) job[arguments[i]] = arguments[i + 1];
    for (const char *key : {"--input", "--output", "--category", "--video", "--settings"})
        if (!job.count(key) || arguments.size() % 2 != 0) {
            std::fprintf(stderr, "%sa video's job needs --input, --output, --category, --video and --settings\n",
                         kErrorPrefix);
            return 2;
        }
    std::signal(SIGINT, onJobSignal);
    std::signal(SIGTERM, onJobSignal);
    try {
        RunSettings settings = settingsFromJson(job["--settings"]);
        settings.stop = &jobStop;
        const std::string dir = job.count("--plugins") ? job["--plugins"] : pluginDir;
        Plugins plugins(dir.empty() ? findPluginDir() : dir);
        const DatasetVideo video{job["--category"], job["--video"], job["--input"]};
        if (!runDatasetVideo(video, job["--output"], settings, plugins)) return 128 + jobSignal;
        return 0;
    } catch (const std::exception &e) {
        std::string message = e.what();
        // The parent takes only one line as the error; text after a newline would be passed on as
        // ordinary output.
        for (char &c : message)
            if (c == '\n') c = ' ';
        std::fprintf(stderr, "%s%s\n", kErrorPrefix, message.c_str());
        return 1;
    }
}

} // namespace backdrop::runner
