// backdrop: background subtraction of videos from the command line.
//   backdrop run INPUT -o OUT [options]   masks, preview, contact sheet, scores
//   backdrop synth OUT [--category NAME]  a synthetic scene in the CDnet layout
//   backdrop report OUT                   report.html again from OUT's results
#include "base/AtomicFile.h"
#include "input/Cdnet.h"
#include "run/RunVideo.h"
#include "model/PluginLocation.h"
#include "settings/Settings.h"
#include "run/VideoRun.h"
#include "cli/DatasetCommand.h"
#include "run/DatasetExecutors.h"
#include "run/DatasetVideos.h"
#include "run/ReportedRun.h"
#include "output/OutputFolder.h"
#include "output/Results.h"
#include "synth/SyntheticScene.h"
#include "synth/HardScene.h"
#include "input/VideoInput.h"
#include "output/report/Report.h"
#include "output/Preview.h"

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
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;
namespace fs = std::filesystem;
using namespace backdrop::runner;

namespace {

// Ctrl-C (or SIGTERM) once: finish the current frame and the outputs, then
// exit with 130 (143). A second one ends the program at once.
std::atomic<bool> stopRequested{false};
std::atomic<int> stopSignal{SIGINT};

extern "C" void onInterrupt(int signal) {
    if (!stopRequested) stopSignal = signal;
    if (stopRequested.exchange(true)) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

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
    void operator()(int done, int total) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        if (done > 1 && now - shown_ < std::chrono::milliseconds(200) && done != total) return;
        shown_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double fps = seconds > 0 ? done / seconds : 0;
        std::string line = "\r" + name_ + ": frame " + std::to_string(done);
        if (total > 0) line += "/" + std::to_string(total);
        char rate[32];
        std::snprintf(rate, sizeof rate, "  %.1f fps", fps);
        line += rate;
        if (total > 0 && fps > 0) line += "  " + clock((total - done) / fps) + " left";
        std::fprintf(stderr, "%s\033[K", line.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }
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

struct Options {
    std::string input, output, plugins;
    RunSettings run;
    int jobs = 1;
    bool quiet = false, resume = false;
};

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

void printWarnings(const std::vector<std::string> &warnings) {
    std::fflush(stdout);
    for (const std::string &w : warnings) std::fprintf(stderr, "backdrop: warning: %s\n", w.c_str());
}

VideoOutcome runOne(const Options &o, const std::string &input, const std::string &outDir, Plugins &plugins,
                    const std::string &label) {
    TerminalProgress progress(label, o.quiet);
    RunSettings settings = o.run;
    settings.stop = &stopRequested;
    VideoOutcome r = runWithReport(input, outDir, settings, plugins, [&](int done, int total) { progress(done, total); });
    progress.clear();
    return r;
}

int runCommand(Options &o) {
    std::vector<std::string> skipped;
    if (!findDatasetVideos(o.input, skipped).empty()) {
        DatasetCommand c;
        c.dataset = {o.input, o.output, o.run, o.run.force, o.resume};
        c.jobs = o.jobs;
        c.quiet = o.quiet;
        c.plugins = o.plugins;
        return runDatasetCommand(c, stopRequested, stopSignal, [&](const std::string &label) -> ProgressFn {
            auto progress = std::make_shared<TerminalProgress>(label, o.quiet);
            return [progress](int done, int total) { (*progress)(done, total); };
        });
    }
    Plugins plugins(o.plugins.empty() ? findPluginDir() : o.plugins);
    printWarnings(skipped);
    const VideoOutcome r = runOne(o, o.input, o.output, plugins, o.input);
    if (!o.quiet) {
        printResult(o.input, r.run);
        std::printf("report: %s\n", (fs::path(o.output) / "report.html").c_str());
    }
    printWarnings(r.warnings);
    if (r.run.stopped) {
        std::fprintf(stderr, "backdrop: interrupted after frame %d; the outputs so far are complete\n", r.run.frames);
        return 128 + stopSignal;
    }
    return 0;
}

int synthCommand(const std::string &out, const std::string &category, const SceneOptions &scene, bool force,
                 const std::string &footageDir, bool hard) {
    std::vector<std::pair<std::string, std::string>> todo; // (category, folder)
    const std::vector<std::string> &names = hard ? hardCategories() : syntheticCategories();
    if (category == "all") {
        for (const std::string &c : names) todo.push_back({c, (fs::path(out) / c / (c == "foliage" ? "tree" : "street")).string()});
    } else {
        todo.push_back({category, out});
    }
    for (const auto &t : todo)
        if (!force && fs::exists(fs::path(t.second) / "input"))
            throw RunError(t.second + " already holds a scene; use --force to overwrite it");
    // Frames of an earlier, longer scene must not stay behind.
    for (const auto &t : todo) {
        fs::remove_all(fs::path(t.second) / "input");
        fs::remove_all(fs::path(t.second) / "groundtruth");
    }
    if (!hard) {
        for (const auto &t : todo) {
            const int n = writeSyntheticScene(t.second, t.first, scene);
            std::printf("backdrop: %s: %d frames of %d x %d, scored from frame %d, in %s\n", t.first.c_str(), n,
                        scene.cols, scene.rows, scene.firstScored, t.second.c_str());
        }
        return 0;
    }
    if (footageDir.empty())
        throw RunError("the hard scenes are made of real footage: --footage DIR must name the folder that holds "
                       "vtest.avi and tree.avi");
    const HardFootage footage = loadHardFootage(footageDir);
    HardSceneOptions options;
    options.frames = scene.frames;
    options.firstScored = scene.firstScored;
    options.seed = scene.seed;
    // One thread per scene: they share the footage and nothing else.
    std::vector<std::string> errors(todo.size());
    std::vector<int> written(todo.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < todo.size(); ++i)
        threads.emplace_back([&, i] {
            try {
                written[i] = writeHardScene(todo[i].second, todo[i].first, footage, options);
            } catch (const std::exception &e) {
                errors[i] = e.what();
            }
        });
    for (std::thread &t : threads) t.join();
    for (std::size_t i = 0; i < todo.size(); ++i) {
        if (!errors[i].empty()) throw RunError(todo[i].first + ": " + errors[i]);
        std::printf("backdrop: %s: %d frames of %d x %d in %s\n", todo[i].first.c_str(), written[i], footage.cols,
                    footage.rows, todo[i].second.c_str());
    }
    return 0;
}

// Whether `python` imports the package's extension module with `pythonPath`
// first on its path (an empty build/python/backdrop folder does not).
bool importsBackdrop(const std::string &python, const std::string &pythonPath) {
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "PYTHONPATH=", 11) != 0) env.push_back(*e);
    env.push_back("PYTHONPATH=" + pythonPath);
    std::vector<char *> rawEnv;
    for (std::string &e : env) rawEnv.push_back(e.data());
    rawEnv.push_back(nullptr);
    std::string a0 = python, a1 = "-c", a2 = "import backdrop._backdrop";
    char *args[] = {a0.data(), a1.data(), a2.data(), nullptr};
    pid_t pid;
    const bool started = posix_spawn(&pid, python.c_str(), &quiet, nullptr, args, rawEnv.data()) == 0;
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    return started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `backdrop run-dataset ...` is the Python package's dataset runner (Dask
// or local processes): python3 -m backdrop run-dataset ..., with the package
// of this build tree, install tree or wheel first on the Python path and the
// settings, checked here, as JSON under their Python keywords. The Python is
// BACKDROP_PYTHON (set by an installed package's command) or /usr/bin/python3.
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
    if (jobs > 0) args.insert(args.end(), {"-j", std::to_string(jobs)});
    if (!scheduler.empty()) args.insert(args.end(), {"--scheduler", scheduler});
    if (d.run.force) args.push_back("--force");
    if (d.resume) args.push_back("--resume");
    if (d.quiet) args.push_back("--quiet");
    std::vector<char *> raw;
    for (std::string &a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    std::fprintf(stderr, "backdrop: error: cannot start %s: %s\n", raw[0], std::strerror(errno));
    std::exit(1);
}

// The table's settings as options of `cmd`: each as text, checked after
// parsing so a wrong value gets our message, never CLI11's.
struct SettingInputs {
    std::vector<std::pair<const Setting *, CLI::Option *>> given;
    std::map<std::string, std::string> text;
    std::map<std::string, int> flags; // -1 not given, 0 off, 1 on
};

void addRunSettings(CLI::App *cmd, SettingInputs &in) {
    for (const Setting &s : settingsTable()) {
        if (s.kind == SettingKind::Flag) {
            in.flags[s.name] = -1;
            const std::string help = s.help + " (default " + settingDefaultText(s) + ")";
            cmd->add_flag_callback(s.flag, [&in, name = s.name] { in.flags[name] = 1; }, help);
            cmd->add_flag_callback("--no-" + s.name, [&in, name = s.name] { in.flags[name] = 0; },
                                   "no " + s.name);
            continue;
        }
        // -t: the short name the thread count has always had.
        const std::string names = s.name == "threads" ? "-t," + s.flag : s.flag;
        const std::string help = s.name == "train" ? s.help : s.help + " (default " + settingDefaultText(s) + ")";
        CLI::Option *opt = cmd->add_option(names, in.text[s.name], help);
        opt->type_name(s.kind == SettingKind::Numbers ? "LIST" : s.kind == SettingKind::Count ? "INT" : "NUMBER");
        in.given.push_back({&s, opt});
    }
}

void applyRunSettings(const SettingInputs &in, RunSettings &run) {
    for (const auto &[s, opt] : in.given)
        if (opt->count() > 0) setSetting(*s, run, parseSetting(*s, in.text.at(s->name), s->flag), s->flag);
    for (const Setting &s : settingsTable())
        if (s.kind == SettingKind::Flag && in.flags.at(s.name) >= 0)
            setSetting(s, run, {double(in.flags.at(s.name))}, s.flag);
}

// A whole number low..high from option text, or our message.
double parseCount(const std::string &flag, const std::string &text, double low, double high) {
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    char range[96];
    std::snprintf(range, sizeof range, "a whole number from %.0f to %.0f", low, high);
    if (text.empty() || end != text.c_str() + text.size() || !(v >= low && v <= high) || v != std::floor(v) ||
        text.find_first_of("xXpP") != std::string::npos)
        throw RunError(flag + " must be " + range + ", got " + text);
    return v;
}

std::size_t editDistance(const std::string &a, const std::string &b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

int usageError(const std::string &message) {
    std::fflush(stdout);
    std::fprintf(stderr, "backdrop: error: %s\nRun backdrop --help (or backdrop COMMAND --help) for the options.\n",
                 message.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    // A worker process of a dataset run: one video's job.
    if (argc >= 2 && std::strcmp(argv[1], kVideoJobCommand) == 0) {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        std::signal(SIGXFSZ, SIG_IGN);
        return runVideoJob(std::vector<std::string>(argv + 2, argv + argc));
    }
    CLI::App app{"backdrop: per-pixel background subtraction of colour video"};
    app.require_subcommand(1);
    // A file that grows past the size limit fails its write with a message,
    // instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);

    Options o;
    o.run = defaultRunSettings();
    CLI::App *run = app.add_subcommand("run", "Masks of the moving objects in a video, with a preview and scores");
    run->add_option("INPUT", o.input,
                    "video file, folder of numbered images, camera index, stream URL, CDnet video folder or dataset root")
        ->required();
    run->add_option("-o,--output", o.output, "output folder")->required();
    SettingInputs runInputs;
    addRunSettings(run, runInputs);
    std::string jobs;
    run->add_option("-j,--jobs", jobs, "videos of a dataset run in parallel (default 1)")->type_name("INT");
    run->add_flag("--force", o.run.force, "remove earlier results of ours from the output folder, then run");
    run->add_flag("--resume", o.resume, "a dataset root: continue the run whose results OUT holds, running again the "
                                        "videos whose input or settings changed");
    run->add_flag("-q,--quiet", o.quiet, "no progress, no table");
    run->add_option("--plugins", o.plugins, "folder of the plug-in files (found next to the binary by default)");
    std::string precision;
    CLI::Option *precisionOption = run->add_option("--precision", precision,
                    "exact (the default: the plug-ins' model, bit for bit) or fast (a single-precision model in the "
                    "engine: close to exact, not its bits)")
        ->type_name("exact|fast");

    // The same options for a dataset on Dask or in local processes, run by
    // the Python package.
    Options d;
    d.run = defaultRunSettings();
    std::string scheduler, datasetJobs;
    CLI::App *dataset = app.add_subcommand(
        "run-dataset", "Every video of a dataset root on a Dask cluster (--scheduler ADDRESS) or in local processes");
    dataset->add_option("INPUT", d.input, "dataset root: CDnet category/video folders or a folder of video files")
        ->required();
    dataset->add_option("-o,--output", d.output, "output folder")->required();
    SettingInputs datasetInputs;
    addRunSettings(dataset, datasetInputs);
    dataset->add_option("-j,--jobs", datasetJobs, "local processes at a time, without --scheduler (default: the core count)")
        ->type_name("INT");
    dataset->add_flag("--force", d.run.force, "remove earlier results of ours and run every video again");
    dataset->add_flag("--resume", d.resume, "continue the run whose results OUT holds, running again the videos "
                                            "whose input or settings changed");
    dataset->add_option("--plugins", d.plugins, "folder of the plug-in files (found next to the binary by default)");
    dataset->add_flag("-q,--quiet", d.quiet, "no progress, no table");
    dataset->add_option("--scheduler", scheduler, "Dask scheduler (e.g. tcp://host:8786); without it, local processes");

    std::string synthOut, category = "all";
    SceneOptions scene;
    bool synthForce = false;
    CLI::App *synth = app.add_subcommand("synth", "Write a synthetic scene with exact ground truth in the CDnet layout");
    synth->add_option("OUT", synthOut, "folder: a video folder for one category, a dataset root for all")->required();
    std::string categories = "all";
    for (const std::string &c : syntheticCategories()) categories += ", " + c;
    synth->add_option("--category", category, "one of: " + categories)->capture_default_str();
    std::string synthSeed, synthFrames, synthFirst;
    synth->add_option("--seed", synthSeed, "random seed (default " + std::to_string(scene.seed) + ")");
    synth->add_option("--frames", synthFrames, "frames per scene (default " + std::to_string(scene.frames) + ")");
    synth->add_option("--first-scored", synthFirst,
                      "first frame of the temporal region of interest (default " + std::to_string(scene.firstScored) +
                          ", or half of a shorter scene)");
    synth->add_flag("--force", synthForce, "overwrite a scene already there");
    bool hard = false;
    std::string footageDir;
    synth->add_flag("--hard", hard, "the hard scenes (320 x 240, 400 frames, composited on real footage: --footage) "
                                    "instead of the quick ones; categories: " + [] {
                                        std::string l;
                                        for (const std::string &c : hardCategories()) l += (l.empty() ? "" : ", ") + c;
                                        return l;
                                    }());
    synth->add_option("--footage", footageDir, "folder holding vtest.avi (the street) and tree.avi (the foliage) for --hard");

    std::string reportOut;
    CLI::App *reportCommand = app.add_subcommand("report", "Write OUT/report.html again from the results in OUT");
    reportCommand->add_option("OUT", reportOut, "output folder of backdrop run (a video's or a dataset's)")->required();

    if (argc >= 2 && argv[1][0] != '-') {
        const std::string word = argv[1];
        std::vector<std::string> names;
        for (const CLI::App *sub : app.get_subcommands({})) names.push_back(sub->get_name());
        if (std::find(names.begin(), names.end(), word) == names.end()) {
            std::string closest = names.front();
            for (const std::string &n : names)
                if (editDistance(word, n) < editDistance(word, closest)) closest = n;
            std::string list;
            for (const std::string &n : names) list += (list.empty() ? "" : ", ") + n;
            return usageError("no command '" + word + "' (commands: " + list + "); did you mean '" + closest + "'?");
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        return usageError(e.what());
    }
    try {
        if (run->parsed()) {
            applyRunSettings(runInputs, o.run);
            if (!jobs.empty()) o.jobs = static_cast<int>(parseCount("-j", jobs, 1, 256));
            if (precisionOption->count() > 0 && precision != "exact" && precision != "fast")
                throw std::invalid_argument("--precision must be exact or fast, got '" + precision + "'");
            if (precision == "fast") o.run.model.precision = Precision::Fast;
        }
        if (dataset->parsed()) {
            applyRunSettings(datasetInputs, d.run);
            if (!datasetJobs.empty()) d.jobs = static_cast<int>(parseCount("-j", datasetJobs, 1, 256));
        }
        if (synth->parsed()) {
            if (!synthFrames.empty()) scene.frames = static_cast<int>(parseCount("--frames", synthFrames, 2, 100000));
            if (!synthFirst.empty())
                scene.firstScored = static_cast<int>(parseCount("--first-scored", synthFirst, 1, scene.frames));
            if (!synthSeed.empty()) scene.seed = static_cast<unsigned>(parseCount("--seed", synthSeed, 0, 4294967295.0));
        }
    } catch (const std::exception &e) {
        return usageError(e.what());
    }
    if (dataset->parsed() && !scheduler.empty()) runDatasetInPython(d, datasetJobs.empty() ? 0 : d.jobs, scheduler);
    if (dataset->parsed() && datasetJobs.empty()) d.jobs = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    // Failures reach the user as our own messages, not as OpenCV's log.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    try {
        if (run->parsed()) return runCommand(o);
        if (dataset->parsed()) {
            std::vector<std::string> warnings;
            if (findDatasetVideos(d.input, warnings).empty())
                throw RunError(d.input + " is not a dataset root: it holds no category/video/input/ folders and no "
                                         "video files; backdrop run " + d.input + " -o OUT runs one video");
            return runCommand(d);
        }
        if (reportCommand->parsed()) {
            std::printf("report: %s\n", report::writeReport(reportOut).c_str());
            return 0;
        }
        if (synth->parsed()) {
            if (scene.firstScored > scene.frames) scene.firstScored = std::max(1, scene.frames / 2);
            if (hard && scene.frames == SceneOptions{}.frames) scene.frames = HardSceneOptions{}.frames;
            return synthCommand(synthOut, category, scene, synthForce, footageDir, hard);
        }
    } catch (const std::exception &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "\nbackdrop: error: %s\n", e.what());
        return 1;
    }
    return 0;
}
