// backdrop: background subtraction of videos from the command line.
//   backdrop run INPUT -o OUT [options]   masks, preview, contact sheet, scores
//   backdrop synth OUT [--category NAME]  a synthetic scene in the CDnet layout
#include "AtomicFile.h"
#include "Cdnet.h"
#include "Pipeline.h"
#include "PluginLocation.h"
#include "SyntheticScene.h"
#include "VideoInput.h"
#include "io/Preview.h"

#include <CLI/CLI.hpp>
#include <opencv2/core/utils/logger.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Parses the command line, fills one Options record and runs one of three jobs: a single video, a
// dataset of videos, or the writing of synthetic scenes. A single video goes straight through
// runOne; a dataset goes video by video through runOne, or through child processes of this same
// program that hand their scores back in metrics.json files. A signal handler and the work share a
// stop flag, which leads to exit code 130. Errors are thrown as exceptions up to main, which
// prints them and returns 1. The run-dataset command leaves before parsing, replacing the process
// with Python.
extern char **environ;
namespace fs = std::filesystem;
using namespace backdrop::runner;

namespace {

// Ctrl-C (or SIGTERM) once: finish the current frame and the outputs, then
// exit with 130. A second one ends the program at once.
std::atomic<bool> stopRequested{false};

// Installed for both signals by main.
extern "C" void onInterrupt(int signal) {
    // exchange returns the value from before, so the first signal sees false and just leaves the
    // flag set for the loops to poll, while the next one sees true.
    if (stopRequested.exchange(true)) {
        // With the default action back in place, the raised signal ends the process as a death by
        // signal, which a parent can tell from an ordinary exit.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

// 17 significant digits are enough for a double to survive the trip through text: 0.1 becomes
// 0.10000000000000001 and parses back to the same value. runArguments relies on this so that a
// child process computes with exactly the parent's settings.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Rounds to whole seconds before splitting, so 59.7 gives 1:00 and not 0:60. Minutes are not
// folded into hours: 3725 seconds give 62:05.
std::string clock(double seconds) {
    const long s = std::lround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// Progress on a terminal, rewritten in place; nothing when stderr is not one.
class TerminalProgress {
  public:
    TerminalProgress(std::string name, bool quiet) : name_(std::move(name)), on_(!quiet && isatty(2)) {}
    ~TerminalProgress() { clear(); }
    // Called after frames are done, with a total of zero or less when the length is unknown; the
    // count then stands without a total and no time left is shown.
    void operator()(int done, int total) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        // Redraws at most five times a second, but lets the first and the final frame through, so
        // that a short run still shows a line and a complete one ends on its full count.
        if (done > 1 && now - shown_ < std::chrono::milliseconds(200) && done != total) return;
        shown_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        // The rate is the average since this object was built, not the speed of the latest frames.
        // With 100 of 300 frames done in 10 s it is 10 fps, which leaves 200 / 10 = 20 s, shown as
        // 0:20.
        const double fps = seconds > 0 ? done / seconds : 0;
        std::string line = "\r" + name_ + ": frame " + std::to_string(done);
        if (total > 0) line += "/" + std::to_string(total);
        char rate[32];
        std::snprintf(rate, sizeof rate, "  %.1f fps", fps);
        line += rate;
        if (total > 0 && fps > 0) line += "  " + clock((total - done) / fps) + " left";
        // The carriage return goes back over the old line and the escape sequence erases to its
        // end, so no tail of a longer previous line stays behind.
        std::fprintf(stderr, "%s\033[K", line.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }
    // Does nothing unless a line is on screen, so runOne can call it before results are printed
    // and the destructor can call it again. The destructor's call covers the case of an exception
    // leaving runOne.
    void clear() {
        if (drawn_) std::fprintf(stderr, "\r\033[K");
        drawn_ = false;
    }

  private:
    std::string name_;
    bool on_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), shown_{};
};

// What the command line says. Most options are parsed straight into run; noise and shadowRatio
// arrive as lists whose length is not yet known to be right, and runCommand checks them and copies
// them into run.
struct Options {
    std::string input, output, plugins;
    RunSettings run;
    std::vector<double> noise;
    std::vector<double> shadowRatio;
    int jobs = 1;
    bool quiet = false;
};

// The options that reproduce `o.run` in a child `backdrop run`.
std::vector<std::string> runArguments(const Options &o) {
    const RunSettings &r = o.run;
    const MaskSettings &m = r.mask;
    // Noise goes out as three values even when the user gave one, since runCommand has spread it
    // by then. The jobs option is left out because a child handles one video, and --quiet is added
    // so that children do not draw over each other's progress lines; the parent reports their
    // scores.
    std::vector<std::string> a = {"--epsilon", number(r.model.epsilon),
                                  "--noise", number(r.model.noise[0]) + "," + number(r.model.noise[1]) + "," +
                                                 number(r.model.noise[2]),
                                  "--z", number(r.model.z), "--threshold", number(m.threshold),
                                  m.smoothing.enabled ? "--smooth" : "--no-smooth", "--smooth-window",
                                  std::to_string(m.smoothing.window), "--smooth-h", number(m.smoothing.h),
                                  m.cleanup ? "--cleanup" : "--no-cleanup", m.shadow.enabled ? "--shadows" : "--no-shadows",
                                  "--shadow-ratio", number(m.shadow.minRatio) + "," + number(m.shadow.maxRatio),
                                  "--shadow-chroma", number(m.shadow.chroma), "--shadow-texture",
                                  number(m.shadow.texture), "--contact-rows",
                                  std::to_string(r.contactRows), "--max-frames", std::to_string(r.maxFrames),
                                  "--quiet"};
    // The mere presence of --train switches off the fitting of the training length to the video
    // (see the count() test in main), so it is passed on only when the user chose a number.
    if (!r.fitTrainingToVideo) a.insert(a.end(), {"--train", std::to_string(r.trainingFrames)});
    if (r.writeMaps) a.push_back("--maps");
    if (!r.preview) a.push_back("--no-preview");
    if (!r.contactSheet) a.push_back("--no-contact");
    if (r.force) a.push_back("--force");
    // For parallel jobs runCommand has already divided the cores, so this is the child's share and
    // not the whole machine.
    a.insert(a.end(), {"--threads", std::to_string(r.threads)});
    if (!o.plugins.empty()) a.insert(a.end(), {"--plugins", o.plugins});
    return a;
}

void printResult(const std::string &name, const RunResult &r) {
    std::printf("backdrop: %s: %d frames (%d x %d, trained on %d) in %.1f s, %.1f fps; masks %s\n", name.c_str(),
                r.frames, r.cols, r.rows, r.trainingFrames, r.seconds, r.seconds > 0 ? r.frames / r.seconds : 0.0,
                r.maskPattern.c_str());
    if (r.scored) {
        std::printf("\n%s\n", metricsTable({{name, metricsOf(r.counts)}}).c_str());
        std::printf("metrics: %s\n", r.metricsPath.c_str());
    }
    if (!r.previewPath.empty()) std::printf("preview: %s\n", r.previewPath.c_str());
    if (!r.contactPath.empty()) std::printf("contact sheet: %s\n", r.contactPath.c_str());
}

// Runs one input from opening to finished outputs, for the single run and for the serial dataset
// loop alike. The input is opened and its ground truth read before the output folder is prepared,
// so an unusable input fails first.
RunResult runOne(const Options &o, const std::string &input, const std::string &outDir, Plugins &plugins,
                 const std::string &label) {
    std::unique_ptr<FrameSource> source = openInput(input);
    std::optional<CdnetVideo> truth;
    if (source->isCdnet()) truth = readCdnetVideo(input);
    prepareOutputFolder(outDir, o.run.force);
    TerminalProgress progress(label, o.quiet);
    // A copy, so that hooking up the stop flag does not alter the caller's options.
    RunSettings settings = o.run;
    settings.stop = &stopRequested;
    // Ground truth is passed as a pointer that is null for inputs other than CDnet videos. It
    // points into the local optional and therefore holds only for this call.
    RunResult r = runVideo(*source, outDir, settings, plugins, truth ? &*truth : nullptr,
                           [&](int done, int total) { progress(done, total); });
    progress.clear();
    return r;
}

// Runs each video of a dataset root; `jobs` at a time in child processes.
int runDataset(const Options &o, const std::vector<DatasetVideo> &videos, Plugins &plugins) {
    const auto start = std::chrono::steady_clock::now();
    // All folders are prepared before the first video runs, so one that is refused stops the
    // command before any time is spent on the others.
    for (const DatasetVideo &v : videos) prepareOutputFolder((fs::path(o.output) / v.category / v.video).string(), o.run.force);
    if (!o.run.force && fs::exists(fs::path(o.output) / "metrics.json"))
        throw RunError("output folder " + o.output + " already holds results (metrics.json); use --force to overwrite them");
    std::vector<VideoResult> results;
    int frames = 0;
    // Prints one line per finished video and stores its confusion counts for the summary. r is
    // null for videos run in child processes, and the frame count and time are then left off. The
    // flush makes each line appear at once even when stdout is a pipe or a file.
    auto report = [&](const DatasetVideo &v, const RunResult *r, const Confusion &k) {
        const Metrics m = metricsOf(k);
        std::printf("  %s/%s: F-measure %.4f", v.category.c_str(), v.video.c_str(), m.fMeasure);
        if (r) std::printf(" (%d frames, %.1f s)", r->frames, r->seconds);
        std::printf("\n");
        std::fflush(stdout);
        results.push_back({v.category, v.video, k});
    };
    if (o.jobs <= 1) {
        for (const DatasetVideo &v : videos) {
            if (stopRequested) break;
            const std::string out = (fs::path(o.output) / v.category / v.video).string();
            Options one = o;
            one.run.force = true; // checked above for every video
            const RunResult r = runOne(one, v.dir, out, plugins, v.category + "/" + v.video);
            frames += r.frames;
            // The frames of a stopped video count towards the total, but its partial score never
            // reaches the results.
            if (r.stopped) break;
            if (!r.scored) throw RunError(v.dir + " has no ground truth to score against");
            report(v, &r, r.counts);
        }
    } else {
        // The path of the running binary itself, so children are the same program whatever name or
        // PATH it was started with.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        // Maps each child to its entry in videos; the pointers stay valid because that vector is
        // not changed during the loop.
        std::map<pid_t, const DatasetVideo *> running;
        std::size_t next = 0;
        std::string failure;
        // Each round fills the free places and then waits for one child to end. With 10 videos and
        // 4 jobs, four start at once and the fifth starts when the first of them is reaped. After
        // a failure or an interrupt nothing new starts, but the children already running are still
        // waited for.
        while (next < videos.size() || !running.empty()) {
            while (failure.empty() && !stopRequested && next < videos.size() &&
                   static_cast<int>(running.size()) < o.jobs) {
                const DatasetVideo &v = videos[next++];
                std::vector<std::string> args = {self, "run", v.dir, "-o",
                                                 (fs::path(o.output) / v.category / v.video).string()};
                Options child = o;
                child.run.force = true;
                for (const std::string &a : runArguments(child)) args.push_back(a);
                // posix_spawn wants a null-terminated array of mutable char pointers. They point
                // into the strings of args, so args must not grow or change once this array is
                // being filled.
                std::vector<char *> argv;
                for (std::string &a : args) argv.push_back(a.data());
                argv.push_back(nullptr);
                pid_t pid;
                if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
                    throw RunError("cannot start a process for " + v.dir);
                running[pid] = &v;
            }
            // Reached with videos left over when a failure or an interrupt has stopped new starts
            // and the last child is gone; without this the outer condition would stay true with
            // nothing to wait for.
            if (running.empty()) break;
            int status = 0;
            // Waits for whichever child ends first, so a long video does not hold up the places
            // freed by short ones.
            const pid_t done = waitpid(-1, &status, 0);
            if (done < 0) {
                // A wait cut short by a signal is no error: the next round sees the stop flag and
                // waits again for the rest.
                if (errno == EINTR) continue;
                break;
            }
            auto it = running.find(done);
            if (it == running.end()) continue;
            const DatasetVideo &v = *it->second;
            running.erase(it);
            // Ctrl-C in a terminal reaches the children as well, and they exit with 130. Once a
            // stop is asked for, their status is therefore neither reported as a failure nor
            // scored.
            if (stopRequested) continue;
            // Death by a signal and a nonzero exit code both count as failure. The first message
            // is kept and thrown after the loop, when the remaining children have ended.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                if (failure.empty()) failure = "processing " + v.dir + " failed (see the message above)";
                continue;
            }
            const fs::path metrics = fs::path(o.output) / v.category / v.video / "metrics.json";
            // A child that succeeds without leaving a metrics file had nothing to score against;
            // the serial branch refuses the same case through r.scored.
            if (!fs::exists(metrics)) {
                if (failure.empty()) failure = v.dir + " has no ground truth to score against";
                continue;
            }
            // The counts come back through the file the child wrote, so the summary works from the
            // same kind of data in both branches.
            const RunResult r = readMetricsFile(metrics.string());
            frames += r.frames;
            report(v, nullptr, r.counts);
        }
        if (!failure.empty()) throw RunError(failure);
    }
    // Checked before anything is summarised, so averages over only part of the dataset are not
    // written as if they were the whole. 130 is the shell's convention for an end by SIGINT, 128 +
    // 2.
    if (stopRequested) {
        std::fprintf(stderr, "backdrop: interrupted after %zu of %zu videos; no summary written\n", results.size(),
                     videos.size());
        return 130;
    }
    // Parallel videos are reported in the order they finish. Sorting by category and then by video
    // makes the table and the JSON independent of the number of jobs.
    std::sort(results.begin(), results.end(), [](const VideoResult &a, const VideoResult &b) {
        return a.category != b.category ? a.category < b.category : a.video < b.video;
    });
    const DatasetSummary s = summarise(results);
    std::vector<std::pair<std::string, Metrics>> rows(s.categories.begin(), s.categories.end());
    rows.push_back({"overall", s.overall});
    std::printf("\n%s\n", metricsTable(rows).c_str());

    std::ostringstream j;
    j << "{\n  \"videos\": [";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Metrics m = metricsOf(results[i].counts);
        // The separator goes in front of an entry, a bare line break for the first and a comma for
        // later ones, so no comma trails the last. The categories below do the same with
        // firstCategory.
        j << (i ? ",\n" : "\n") << "    {\"category\": \"" << results[i].category << "\", \"video\": \""
          << results[i].video << "\", \"F-measure\": " << jsonNumber(m.fMeasure) << "}";
    }
    auto metricsObject = [](const Metrics &m) {
        std::string t = "{";
        const auto v = metricValues(m);
        // Names and values are paired by index, so metricNames() and metricValues() must keep the
        // same order and length.
        for (std::size_t i = 0; i < v.size(); ++i)
            t += (i ? ", \"" : "\"") + metricNames()[i] + "\": " + jsonNumber(v[i]);
        return t + "}";
    };
    j << "\n  ],\n  \"categories\": {";
    bool firstCategory = true;
    for (const auto &c : s.categories) {
        j << (firstCategory ? "\n" : ",\n") << "    \"" << c.first << "\": " << metricsObject(c.second);
        firstCategory = false;
    }
    j << "\n  },\n  \"overall\": " << metricsObject(s.overall) << "\n}\n";
    const std::string summary = (fs::path(o.output) / "metrics.json").string();
    // Written after the videos are done; a failed or interrupted run has left this function before
    // here. The check at the top takes this file as the sign of earlier results.
    writeFileAtomic(summary, j.str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("metrics: %s\n", summary.c_str());
    if (o.run.preview || o.run.contactSheet) {
        std::printf("previews and contact sheets (frame | background map | mask):\n");
        for (const DatasetVideo &v : videos) {
            const fs::path dir = fs::path(o.output) / v.category / v.video;
            std::printf(" ");
            // Looked up on disk because the file name depends on which encoder opened in that
            // video's run, and a child process does not report it. The contact sheet has one fixed
            // name.
            const std::string video = previewVideoIn(dir.string());
            if (o.run.preview && !video.empty()) std::printf(" %s", video.c_str());
            if (o.run.contactSheet) std::printf(" %s", (dir / "contact.png").c_str());
            std::printf("\n");
        }
    }
    std::printf("backdrop: %zu videos, %d frames in %.1f s; masks in %s/CATEGORY/VIDEO/bin%%06d.png\n", videos.size(),
                frames, seconds, o.output.c_str());
    return 0;
}

// Turns the parsed options into final settings, then decides between a dataset and a single input.
// Bad combinations are thrown as RunError and printed by main.
int runCommand(Options &o) {
    // A single variance applies to all three channels: 16 becomes 16, 16, 16. An empty list leaves
    // the model's defaults alone.
    if (o.noise.size() == 1) o.noise = {o.noise[0], o.noise[0], o.noise[0]};
    if (!o.noise.empty()) {
        if (o.noise.size() != 3) throw RunError("--noise takes one variance or three (red, green, blue)");
        for (int k = 0; k < 3; ++k) o.run.model.noise[k] = o.noise[k];
    }
    if (!o.shadowRatio.empty()) {
        // Written as a negated comparison so that equal ratios and NaN are refused along with
        // reversed ones.
        if (o.shadowRatio.size() != 2 || !(o.shadowRatio[0] < o.shadowRatio[1]))
            throw RunError("--shadow-ratio takes two ratios, low < high");
        o.run.mask.shadow.minRatio = o.shadowRatio[0];
        o.run.mask.shadow.maxRatio = o.shadowRatio[1];
    }
    // Built once and shared by the videos run in this process; child processes build their own
    // from the --plugins value passed to them.
    Plugins plugins(o.plugins.empty() ? findPluginDir() : o.plugins);
    const std::vector<DatasetVideo> videos = listDataset(o.input);
    // An empty list means the input is not a dataset root and is run as one video. With several
    // jobs and no thread count given, the cores are divided: 16 cores and 5 jobs give 3 threads
    // each. The lower bound of 1 matters because 0 would tell a child to use the full core count.
    if (!videos.empty()) {
        // Videos in parallel share the cores.
        if (o.run.threads == 0 && o.jobs > 1)
            o.run.threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / o.jobs);
        return runDataset(o, videos, plugins);
    }
    const RunResult r = runOne(o, o.input, o.output, plugins, o.input);
    if (!o.quiet) printResult(o.input, r);
    if (r.stopped) {
        std::fprintf(stderr, "backdrop: interrupted after frame %d; the outputs so far are complete\n", r.frames);
        return 130;
    }
    return 0;
}

// Writes one scene directly into the given folder, or for "all" one per category under
// CATEGORY/street, which makes the folder a dataset root.
int synthCommand(const std::string &out, const std::string &category, const SceneOptions &scene, bool force) {
    std::vector<std::pair<std::string, std::string>> todo; // (category, folder)
    if (category == "all") {
        for (const std::string &c : syntheticCategories()) todo.push_back({c, (fs::path(out) / c / "street").string()});
    } else {
        todo.push_back({category, out});
    }
    // A separate pass before any writing, so a scene already present in a later category does not
    // leave the root half overwritten.
    for (const auto &t : todo)
        if (!force && fs::exists(fs::path(t.second) / "input"))
            throw RunError(t.second + " already holds a scene; use --force to overwrite it");
    for (const auto &t : todo) {
        const int n = writeSyntheticScene(t.second, t.first, scene);
        std::printf("backdrop: %s: %d frames of %d x %d, scored from frame %d, in %s\n", t.first.c_str(), n, scene.cols,
                    scene.rows, scene.firstScored, t.second.c_str());
    }
    return 0;
}

// `backdrop run-dataset ...` is the Python package's dataset runner (Dask
// or local processes): python3 -m backdrop run-dataset ..., with the package
// of this build or install tree first on the Python path.
[[noreturn]] void runDatasetInPython(int argc, char **argv) {
    const fs::path bin = moduleDirectory();
    std::string path;
    // Tries the build tree's layout first and then the install tree's, relative to the binary's
    // folder; the first that contains a backdrop directory wins.
    for (const fs::path &candidate : {bin / ".." / "python", bin / ".." / "lib" / "backdrop" / "python"}) {
        std::error_code ec;
        if (fs::is_directory(candidate / "backdrop", ec)) {
            path = fs::canonical(candidate, ec).string();
            break;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "backdrop: error: run-dataset needs the Python package (make python); "
                             "not found beside %s\n", bin.c_str());
        std::exit(1);
    }
    const char *old = std::getenv("PYTHONPATH");
    // The package's folder goes in front, so it wins over another copy on the user's path. An
    // empty variable is treated like an unset one, which avoids a trailing colon and the empty
    // entry it would add.
    const std::string pythonPath = old && *old ? path + ":" + old : path;
    setenv("PYTHONPATH", pythonPath.c_str(), 1);
    std::vector<std::string> args = {"/usr/bin/python3", "-m", "backdrop"};
    // Starts after the program name but keeps run-dataset itself, so "backdrop run-dataset ROOT"
    // becomes "python3 -m backdrop run-dataset ROOT".
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::vector<char *> raw;
    for (std::string &a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    // On success this does not return: Python takes over the same process, and its exit status
    // goes directly to the caller. The lines below therefore run only when the start failed.
    execv(raw[0], raw.data());
    std::fprintf(stderr, "backdrop: error: cannot start %s: %s\n", raw[0], std::strerror(errno));
    std::exit(1);
}

} // namespace

int main(int argc, char **argv) {
    // Comes before CLI11 sees the arguments, so that the Python runner receives its own options,
    // --help included, untouched.
    if (argc >= 2 && std::string(argv[1]) == "run-dataset") runDatasetInPython(argc, argv);
    CLI::App app{"backdrop: per-pixel background subtraction of colour video"};
    app.require_subcommand(1);

    Options o;
    CLI::App *run = app.add_subcommand("run", "Masks of the moving objects in a video, with a preview and scores");
    run->add_option("INPUT", o.input,
                    "video file, folder of numbered images, camera index, stream URL, CDnet video folder or dataset root")
        ->required();
    run->add_option("-o,--output", o.output, "output folder")->required();
    // A reference, so the options below are parsed straight into o.run.
    RunSettings &r = o.run;
    // The option's handle is kept because the value alone cannot tell a given 100 from the
    // default; its count() is read after parsing.
    CLI::Option *train = run->add_option("--train", r.trainingFrames,
                    "frames the model is fitted on (Mirosk) before it runs; default 100, or half the video when it "
                    "has fewer than 200 frames")
        ->check(CLI::Range(1, 100000));
    run->add_option("--epsilon", r.model.epsilon, "step size of the per-frame update")->capture_default_str()
        ->check(CLI::Range(0.0, 1.0));
    run->add_option("--noise", o.noise, "variance added to the covariance, one value or red,green,blue (default 16)")
        ->delimiter(',');
    run->add_option("--z", r.model.z, "foreground frames in a row after which a pixel restarts its model")
        ->capture_default_str();
    run->add_option("--threshold", r.mask.threshold, "foreground where the background map is below this")
        ->capture_default_str()->check(CLI::Range(0.0, 1.0));
    // The exclamation mark makes the second spelling store false in the same variable, so one
    // setting has an on and an off switch. Flags with only a negated name, such as --no-preview,
    // can just turn their setting off.
    run->add_flag("--smooth,!--no-smooth", r.mask.smoothing.enabled,
                  "smooth the background map along the frame's edges with Quellant (default off)");
    run->add_option("--smooth-window", r.mask.smoothing.window, "smoothing window size K (K x K)")
        ->capture_default_str()->check(CLI::Range(1, 31));
    run->add_option("--smooth-h", r.mask.smoothing.h, "smoothing bandwidth H")->capture_default_str();
    run->add_flag("--cleanup,!--no-cleanup", r.mask.cleanup, "3 x 3 closing then opening of the mask: fills pinholes, removes specks (default on)");
    run->add_flag("--shadows,!--no-shadows", r.mask.shadow.enabled,
                  "count shadows (darker, same chromaticity) as background (default off)");
    run->add_option("--shadow-ratio", o.shadowRatio, "brightness ratio range of a shadow, low,high (default 0.5,0.8)")
        ->delimiter(',');
    run->add_option("--shadow-chroma", r.mask.shadow.chroma, "largest chromaticity change of a shadow")
        ->capture_default_str();
    run->add_option("--shadow-texture", r.mask.shadow.texture,
                    "smallest correlation of a shadow's 5 x 5 brightness with the model's (-1: no texture test)")
        ->capture_default_str();
    run->add_flag("--maps", r.writeMaps, "also write the background maps (bg%06d.png)");
    run->add_flag("!--no-preview", r.preview, "no preview video");
    run->add_flag("!--no-contact", r.contactSheet, "no contact sheet");
    run->add_option("--contact-rows", r.contactRows, "frames on the contact sheet")->capture_default_str()
        ->check(CLI::Range(1, 50));
    run->add_option("--max-frames", r.maxFrames, "stop after this many frames (0: all)")->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    run->add_option("-j,--jobs", o.jobs, "videos of a dataset run in parallel")->capture_default_str()
        ->check(CLI::Range(1, 256));
    // Set before the option is declared, because capture_default_str takes the value the variable
    // holds at that moment for the help text.
    o.run.threads = 0;
    run->add_option("-t,--threads", o.run.threads,
                    "threads for the plug-ins, each on column tiles of the frame (0: the core count, shared among --jobs; 1: whole frames)")
        ->capture_default_str()->check(CLI::Range(0, 1024));
    run->add_flag("--force", r.force, "overwrite results already in the output folder");
    run->add_flag("-q,--quiet", o.quiet, "no progress, no table");
    run->add_option("--plugins", o.plugins, "folder of the plug-in files (found next to the binary by default)");

    std::string synthOut, category = "all";
    SceneOptions scene;
    bool synthForce = false;
    CLI::App *synth = app.add_subcommand("synth", "Write a synthetic scene with exact ground truth in the CDnet layout");
    synth->add_option("OUT", synthOut, "folder: a video folder for one category, a dataset root for all")->required();
    std::string categories = "all";
    for (const std::string &c : syntheticCategories()) categories += ", " + c;
    synth->add_option("--category", category, "one of: " + categories)->capture_default_str();
    synth->add_option("--seed", scene.seed, "random seed")->capture_default_str();
    synth->add_option("--frames", scene.frames, "frames per scene")->capture_default_str()->check(CLI::Range(2, 100000));
    synth->add_option("--first-scored", scene.firstScored, "first frame of the temporal region of interest")
        ->capture_default_str();
    synth->add_flag("--force", synthForce, "overwrite a scene already there");

    // Listed for --help; main() hands it to Python before parsing.
    app.add_subcommand("run-dataset",
                       "Every video of a dataset root on a Dask cluster (--scheduler ADDRESS) or in local "
                       "processes; see backdrop run-dataset --help")
        ->allow_extras()->prefix_command();

    // Fills the variables bound above. For --help or a parse error the macro prints the message
    // and returns from main with CLI11's exit code.
    CLI11_PARSE(app, argc, argv);
    // True when --train was not given at all; runArguments keeps this state for children by
    // leaving the option out.
    o.run.fitTrainingToVideo = train->count() == 0;
    // Failures reach the user as our own messages, not as OpenCV's log.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    try {
        if (run->parsed()) return runCommand(o);
        if (synth->parsed()) {
            // Short scenes would otherwise have no scored frames: with 60 frames and a first
            // scored frame of 100, scoring starts at frame 30.
            if (scene.firstScored > scene.frames) scene.firstScored = std::max(1, scene.frames / 2);
            return synthCommand(synthOut, category, scene, synthForce);
        }
    } catch (const std::exception &e) {
        // Pushes out the buffered results first, so that the error follows them when both streams
        // go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "\nbackdrop: error: %s\n", e.what());
        // When this process is a child of a dataset run, the nonzero code is how the parent learns
        // that the video failed.
        return 1;
    }
    return 0;
}
