// backdrop-bench-table: one table of times and ratios, every figure measured
// in this run on the same frames, at 320 x 240, 640 x 480 and 1920 x 1080.
// Each time is the median of several repetitions; each ratio divides two
// medians of this run, so it does not depend on how busy the machine was
// on another day.
//   backdrop-bench-table [--quick] [--update | --engine | --command] [--backdrop PATH] [--compare PATH]
//                        [--footage DIR]
// --quick measures the two smaller sizes only; --update the Veltrano rows
// only; --engine the tiled engine's rows only (one frame a call, beside the
// record pass); --command the command's rows only; --backdrop times another
// build of the command, --compare times one more beside it; --footage is
// the folder with vtest.avi for the command's frames (make bench: FOOTAGE).
#include "Scene.h"
#include "UpdateLoop.h"

#include "CpuDispatch.h"
#include "FastExp.h"
#include "base/FrameConversion.h"
#include "MatesLap.h"
#include "model/RecordBuilder.h"
#include "model/TiledModel.h"
#include "model/BackgroundModel.h"
#include "mask/Relight.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/video/background_segm.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace backdrop;
using namespace backdrop::bench;

namespace {

// Median wall time of `reps` runs of `body`, in milliseconds.
double medianMs(int reps, const std::function<void()> &body) {
    std::vector<double> t;
    for (int r = 0; r < reps; ++r) {
        const auto start = std::chrono::steady_clock::now();
        body();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

volatile double gSink; // keeps floors from being optimised away
std::string gFootage = BACKDROP_DATA_DIR; // where vtest.avi is looked for

std::string pluginPath(const char *name) { return std::string(BACKDROP_PLUGIN_DIR) + "/" + name + ".mexa64"; }

struct PerSize {
    Size size;
    int reps;        // repetitions of a per-frame measurement
    int clipFrames;  // training frames for Mirosk
    int clipReps;    // repetitions of a Mirosk call
    int runReps;     // runs of the command and of MOG2 on files
};

using Times = std::map<std::string, double>;

// Named pieces of work, each run once per repetition in turn, so that every
// ratio of two of them sees the same load on the machine.
using Turns = std::vector<std::pair<std::string, std::function<void()>>>;

// The median time of each turn over the repetitions, in ms, into t.
void timeInTurns(const Turns &turns, int repetitions, Times &t) {
    std::map<std::string, std::vector<double>> samples;
    for (int r = 0; r < repetitions; ++r)
        for (const auto &turn : turns) {
            const auto start = std::chrono::steady_clock::now();
            turn.second();
            samples[turn.first].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    for (auto &sample : samples) {
        std::sort(sample.second.begin(), sample.second.end());
        t[sample.first] = sample.second[sample.second.size() / 2];
    }
}

std::string quoted(const std::string &s);

// ---- Veltrano -------------------------------------------------------------

void measureVeltrano(const PerSize &s, const std::vector<host::Array> &frames, Times &t) {
    const int32_t N = s.size.pixels();
    host::Plugin veltrano(pluginPath("Veltrano"));
    host::Array record = runner::newModelRecord(s.size.rows, s.size.cols);
    size_t next = 0;
    for (int warm = 0; warm < 2; ++warm)
        record = std::move(veltrano.call(1, {record.get(), frames[next++ % frames.size()].get()})[0]);
    t["veltrano"] = medianMs(s.reps, [&] {
        std::vector<host::Array> out = veltrano.call(3, {record.get(), frames[next++ % frames.size()].get()});
        record = std::move(out[0]);
    });
    t["copy"] = medianMs(s.reps, [&] {
        host::Array copy = host::duplicate(record.get());
        gSink = mxGetPr(host::field(copy.get(), "Mu"))[0];
    });
    std::vector<double> background(N), stack(2 * static_cast<size_t>(N));
    // The loop at the dispatch's width, at each lane width this CPU has, and
    // the loop's libm calls alone (one exp and one log a pixel, on arguments
    // of the size the loop meets: a log-density, a determinant), taken in
    // turn within every repetition so that each ratio of them sees the same
    // load on the machine.
    std::vector<double> a(N), b(N), ea(N), lb(N);
    for (int32_t i = 0; i < N; ++i) {
        a[i] = -8.0 - 0.001 * (i % 997);
        b[i] = 5.0e7 + 13.0 * (i % 1009);
    }
    Turns turns;
    turns.emplace_back("explog", [&] {
        for (int32_t i = 0; i < N; ++i) {
            ea[i] = std::exp(a[i]);
            lb[i] = std::log(b[i]);
        }
        gSink = ea[N / 2] + lb[N / 3];
    });
    turns.emplace_back("loop", [&] {
        runUpdateLoop(record.get(), frames[next++ % frames.size()].get(), background.data(), stack.data());
    });
    for (int width : {1, 4, 8})
        if (BackdropCpuHasLaneWidth(width))
            turns.emplace_back("loop" + std::to_string(width), [&, width] {
                runUpdateLoop(record.get(), frames[next++ % frames.size()].get(), background.data(), stack.data(),
                              width);
            });
    // The memory traffic the loop cannot avoid: every per-pixel field of a
    // copy of the record read and written once in place, field by field,
    // and the maps written.
    host::Array scratch = host::duplicate(record.get());
    std::vector<std::pair<double *, size_t>> fields;
    for (const char *name : {"Pi", "Mu", "MuFore", "C", "InvC", "LogDetC", "Den", "Counter"}) {
        mxArray *f = host::field(scratch.get(), name);
        fields.emplace_back(mxGetPr(f), host::elementCount(f));
    }
    turns.emplace_back("recordpass", [&] {
        for (auto &f : fields)
            for (size_t i = 0; i < f.second; ++i) f.first[i] = f.first[i] + 0.0;
        for (int32_t i = 0; i < N; ++i) background[i] = stack[i] = stack[N + i] = 0.5;
        gSink = fields[0].first[0];
    });
    // Tiles of 4096 pixels through 16 frames each: per frame.
    std::vector<const mxArray *> block;
    for (int f = 0; f < 16; ++f) block.push_back(frames[f % frames.size()].get());
    turns.emplace_back("loopblocked16", [&] {
        runUpdateLoopBlocked(record.get(), block, 4096, background.data(), stack.data());
    });
    timeInTurns(turns, 2 * s.reps + 1, t);
    t["loopblocked"] = t["loopblocked16"] / 16.0;
}

// ---- Mirosk ---------------------------------------------------------------

void measureMirosk(const PerSize &s, Times &t) {
    const int32_t N = s.size.pixels();
    host::Plugin mirosk(pluginPath("Mirosk"));
    host::Array record = runner::newModelRecord(s.size.rows, s.size.cols);
    host::Array clip = trainingClip(sceneFrames(s.size, s.clipFrames, 4));
    host::Array fitted;
    t["mirosk"] = medianMs(s.clipReps, [&] { fitted = std::move(mirosk.call(1, {record.get(), clip.get()})[0]); });

    // The factorisations on the covariances that call formed, one after the
    // other as the initialiser calls them.
    const double *C = mxGetPr(host::field(fitted.get(), "C"));
    std::vector<double> inv(9 * static_cast<size_t>(N));
    t["factorisations"] = medianMs(s.clipReps, [&] {
        host::hostCall([&] {
            double w[3], V[9];
            for (int32_t p = 0; p < N; ++p) {
                InverseNorm(C + 9 * static_cast<size_t>(p), inv.data() + 9 * static_cast<size_t>(p), nullptr,
                            nullptr, 3, 3);
                EigValVec(C + 9 * static_cast<size_t>(p), w, V, 3);
            }
            gSink = w[0];
        });
    });
    const auto *bytes = static_cast<const unsigned char *>(mxGetData(clip.get()));
    const size_t count = host::elementCount(clip.get());
    t["clipread"] = medianMs(s.clipReps, [&] {
        uint64_t sum = 0;
        for (size_t i = 0; i < count; ++i) sum += bytes[i];
        gSink = static_cast<double>(sum);
    });
}

// ---- Quellant -------------------------------------------------------------

// The arithmetic of a K x K window alone: per pixel and entry the quadratic
// form, one FastExp and ten multiply-adds into the weighted sums, on values
// that sit in the first-level cache; no neighbour reads, no range tests.
void windowArithmetic(const double *sxx, const double *sxy, const double *syy, int32_t N, int32_t K,
                      const double *values, double *out) {
    const int32_t b = (K - 1) / 2, entries = K * K;
    const double coef = -0.005;
    for (int32_t i = 0; i < N; ++i) {
        double total = 0.0, acc[10] = {0.0};
        for (int32_t j = 0; j < entries; ++j) {
            const double dr = (double)(j / K - b), dc = (double)(j % K - b);
            const double q = (syy[i] * dr + sxy[i] * dc) * dr + (sxx[i] * dc + sxy[i] * dr) * dc;
            const double w = FastExp(coef * q);
            total = total + w;
            for (int k = 0; k < 10; ++k) acc[k] = acc[k] + w * values[10 * j + k];
        }
        double s = 0.0;
        for (int k = 0; k < 10; ++k) s = s + acc[k];
        out[i] = s / total;
    }
}

void measureQuellant(const PerSize &s, Times &t) {
    const int32_t N = s.size.pixels();
    host::Plugin quellant(pluginPath("Quellant"));
    const SmoothingInputs in = smoothingInputs(s.size);
    for (int K : {5, 9}) {
        const host::Array W = host::createDouble({K, K}, std::vector<double>(static_cast<size_t>(K * K), 1.0));
        t["quellant" + std::to_string(K)] = medianMs(s.reps, [&] {
            std::vector<host::Array> out = quellant.call(1, {in.record.get(), in.X.get(), in.Y.get(), W.get()});
            gSink = mxGetPr(host::field(out[0].get(), "Mu"))[0];
        });
    }
    t["planes"] = medianMs(s.reps, [&] {
        double sum = 0.0;
        for (const char *name : {"Mu", "C", "Pi"}) {
            const mxArray *f = host::field(in.record.get(), name);
            const double *p = mxGetPr(f);
            for (size_t i = 0, n = host::elementCount(f); i < n; ++i) sum += p[i];
        }
        gSink = sum;
    });
    const double *X = mxGetPr(in.X.get()), *Y = mxGetPr(in.Y.get());
    std::vector<double> sxx(N), sxy(N), syy(N), out(N), values(10 * 25);
    for (int32_t i = 0; i < N; ++i) {
        sxx[i] = 25.0 * X[i] * X[i];
        sxy[i] = 25.0 * X[i] * Y[i];
        syy[i] = 25.0 * Y[i] * Y[i];
    }
    for (size_t j = 0; j < values.size(); ++j) values[j] = 1.0 + 0.25 * (double)(j % 7);
    t["window5"] = medianMs(s.reps, [&] {
        windowArithmetic(sxx.data(), sxy.data(), syy.data(), N, 5, values.data(), out.data());
        gSink = out[N / 2];
    });
}

// ---- OpenCV's subtractors ---------------------------------------------------

std::vector<cv::Mat> interleaved(const std::vector<host::Array> &frames, Size size) {
    std::vector<cv::Mat> mats;
    const size_t n = static_cast<size_t>(size.pixels());
    for (const host::Array &f : frames) {
        const auto *planar = static_cast<const unsigned char *>(mxGetData(f.get()));
        cv::Mat m(size.rows, size.cols, CV_8UC3);
        for (int32_t r = 0; r < size.rows; ++r)
            for (int32_t c = 0; c < size.cols; ++c)
                for (int k = 0; k < 3; ++k)
                    m.ptr<unsigned char>(r)[3 * c + k] = planar[r + static_cast<size_t>(c) * size.rows + k * n];
        mats.push_back(m);
    }
    return mats;
}

void measureOpenCv(const PerSize &s, const std::vector<cv::Mat> &frames, int defaultThreads, Times &t) {
    const struct {
        const char *name;
        std::function<cv::Ptr<cv::BackgroundSubtractor>()> make;
    } peers[] = {{"mog2", [] { return cv::createBackgroundSubtractorMOG2(); }},
                 {"knn", [] { return cv::createBackgroundSubtractorKNN(); }}};
    for (const auto &peer : peers) {
        for (int threads : {1, defaultThreads}) {
            cv::setNumThreads(threads);
            cv::Ptr<cv::BackgroundSubtractor> model = peer.make();
            cv::Mat mask;
            size_t next = 0;
            for (int warm = 0; warm < 5; ++warm) model->apply(frames[next++ % frames.size()], mask);
            t[std::string(peer.name) + (threads == 1 ? "1" : "all")] =
                medianMs(2 * s.reps, [&] { model->apply(frames[next++ % frames.size()], mask); });
        }
    }
    cv::setNumThreads(defaultThreads);
}

// ---- The tiled runner ----------------------------------------------------

// The update stage: the tiled model on all cores, each tile run through a
// block of 16 frames; per frame.
void measureUpdateStage(const PerSize &s, const std::vector<host::Array> &frames, runner::TileWorkers &workers,
                        Times &t) {
    const int32_t N = s.size.pixels();
    host::Array record = runner::newModelRecord(s.size.rows, s.size.cols);
    runner::TiledModel model(workers, record.get(), s.size.rows, s.size.cols);
    std::vector<const uint8_t *> block;
    for (int f = 0; f < 16; ++f) block.push_back(static_cast<const uint8_t *>(mxGetData(frames[f % frames.size()].get())));
    std::vector<std::vector<double>> maps(16, std::vector<double>(N));
    std::vector<double *> backgrounds;
    for (auto &m : maps) backgrounds.push_back(m.data());
    model.update(block, backgrounds, {});
    t["stage"] = medianMs(std::max(3, s.reps / 2), [&] { model.update(block, backgrounds, {}); }) / 16.0;
}

// The engine as Python's apply drives it, one frame a call on all cores:
// the bare update (threshold only: no shadows, ghosts, clean-up or relight)
// and the defaults, beside a plain pass that reads and writes back every
// per-pixel byte of the record in place, split over the same workers.
// Taken in turn within every repetition, so their ratios see the same load.
void measureEngine(const PerSize &s, const std::vector<host::Array> &frames, runner::TileWorkers &workers,
                   Times &t) {
    runner::Plugins plugins(BACKDROP_PLUGIN_DIR);
    const int T = 20;
    runner::MaskSettings bare;
    bare.shadow.enabled = false;
    bare.ghosts.enabled = false;
    bare.cleanup = false;
    bare.relight = false;
    runner::MaskSettings relit;
    relit.relight = true;
    struct Engine {
        std::string key;
        std::unique_ptr<runner::BackgroundModel> model;
    };
    std::vector<Engine> engines;
    for (const auto &[key, mask] : {std::pair<std::string, runner::MaskSettings>{"enginebare", bare},
                                    {"enginedefaults", runner::MaskSettings{}},
                                    {"enginerelight", relit}}) {
        auto model = std::make_unique<runner::BackgroundModel>(plugins, s.size.rows, s.size.cols, T,
                                                               runner::ModelSettings{}, mask);
        model->useTiles(workers);
        const size_t bytes = static_cast<size_t>(3) * s.size.pixels();
        for (int f = 0; f < T; ++f)
            std::memcpy(model->trainingSlot(f), mxGetData(frames[f % frames.size()].get()), bytes);
        model->train();
        engines.push_back({key, std::move(model)});
    }
    host::Array scratch = runner::newModelRecord(s.size.rows, s.size.cols);
    std::vector<std::pair<double *, size_t>> fields;
    for (const std::string &name : host::fieldNames(scratch.get())) {
        mxArray *f = host::field(scratch.get(), name);
        if (host::elementCount(f) >= static_cast<size_t>(s.size.pixels()))
            fields.emplace_back(mxGetPr(f), host::elementCount(f));
    }
    // The relight step alone, as the engine runs it before the update, at
    // its most: the frame's light measured against the fitted means and the
    // frame corrected (least 0: whatever the gain) into a buffer of its own.
    runner::LightReference reference =
        runner::lightReference(mxGetPr(host::field(engines[0].model->record(), "Mu")), s.size.rows, s.size.cols);
    std::vector<uint8_t> corrected(3 * static_cast<size_t>(s.size.pixels()));
    size_t next = 0;
    Turns turns;
    auto relightStep = [&](double least) {
        const auto *planes = static_cast<const uint8_t *>(mxGetData(frames[next % frames.size()].get()));
        const runner::Illumination light = runner::measureLight(planes, s.size.pixels(), reference);
        gSink = runner::relightFrame(planes, s.size.pixels(), light, least, corrected.data());
    };
    turns.emplace_back("relightstep", [&] { relightStep(0.0); });
    // And as it runs in steady light: measured, the frame left as it is.
    turns.emplace_back("relightsteady", [&] { relightStep(runner::MaskSettings{}.relightMin); });
    for (Engine &e : engines)
        turns.emplace_back(e.key, [&, m = e.model.get()] {
            m->update(static_cast<const uint8_t *>(mxGetData(frames[next++ % frames.size()].get())));
        });
    // The same pass, chunked as the tiles are: 4096 pixels a task.
    const int chunk = 4096, chunks = (s.size.pixels() + chunk - 1) / chunk;
    turns.emplace_back("recordpassall", [&] {
        workers.run(chunks, [&](int i, runner::TileWorkers::Plugins &) {
            for (auto &f : fields) {
                const size_t block = f.second / s.size.pixels();
                const size_t from = block * chunk * static_cast<size_t>(i);
                const size_t to = std::min(f.second, from + block * chunk);
                for (size_t k = from; k < to; ++k) f.first[k] = f.first[k] + 0.0;
            }
        });
        gSink = fields[0].first[0];
    });
    timeInTurns(turns, 2 * s.reps + 1, t);
}

// The Python rows (bench/python_rows.py): Python's apply beside MOG2's
// apply in one Python process; every row at 640 x 480, the defaults and
// fast at the other sizes (fewer frames at 1920 x 1080, which Python holds).
void measurePython(const PerSize &s, Times &t) {
    const bool vga = s.size.rows == 480 && s.size.cols == 640, large = s.size.pixels() > 640 * 480;
    std::string options = " --size " + std::to_string(s.size.cols) + "x" + std::to_string(s.size.rows);
    if (!vga) options += " --models pyapply,pyapplyfast";
    if (large) options += " --frames 8 --reps 3";
    const std::string line = std::string("PYTHONPATH=") + quoted(BACKDROP_PYTHON_DIR) + " /usr/bin/python3 " +
                             quoted(std::string(BACKDROP_BENCH_DIR) + "/python_rows.py") + options + " 2>/dev/null";
    FILE *pipe = popen(line.c_str(), "r");
    if (!pipe) return;
    char key[64];
    double value;
    while (std::fscanf(pipe, "%63s %lf", key, &value) == 2) t[key] = value;
    if (pclose(pipe) != 0) std::fprintf(stderr, "failed: %s\n", line.c_str());
}

// ---- The command, beside MOG2 ----------------------------------------------

namespace fs = std::filesystem;

// `count` JPEG frames of `size` in `dir` (frame000001.jpg, ...): vtest.avi
// resized when it is there, otherwise a still scene with sensor noise and a
// square moving across it. Says which.
std::string writeJpegFrames(Size size, int count, const fs::path &dir) {
    fs::create_directories(dir);
    auto name = [&](int f) {
        char file[32];
        std::snprintf(file, sizeof file, "frame%06d.jpg", f + 1);
        return (dir / file).string();
    };
    cv::VideoCapture video(gFootage + "/vtest.avi");
    cv::Mat frame, sized;
    int f = 0;
    while (f < count && video.isOpened() && video.read(frame)) {
        cv::resize(frame, sized, cv::Size(size.cols, size.rows), 0, 0, cv::INTER_AREA);
        cv::imwrite(name(f++), sized);
    }
    if (f == count) return "vtest.avi resized";
    const std::vector<host::Array> still = sceneFrames(size, 1, 9);
    cv::Mat background(size.rows, size.cols, CV_8UC3), noise(size.rows, size.cols, CV_16SC3);
    runner::planesToBgr(static_cast<const uint8_t *>(mxGetData(still[0].get())), size.rows, size.cols, background.data,
                        background.step);
    cv::RNG rng(9);
    const int side = std::max(8, size.rows / 4);
    for (f = 0; f < count; ++f) {
        rng.fill(noise, cv::RNG::NORMAL, 0, 4);
        cv::Mat out;
        cv::add(background, noise, out, cv::noArray(), CV_8UC3);
        const int left = (f * 7) % std::max(1, size.cols - side);
        cv::rectangle(out, cv::Rect(left, size.rows / 3, side, side), cv::Scalar(170, 210, 250), cv::FILLED);
        cv::imwrite(name(f), out);
    }
    return "synthetic";
}

std::string quoted(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// One `backdrop run` from a fresh output folder: its wall time in ms, the
// CPU time it used in s and its peak resident memory in MB (sampled every
// 5 ms); NaN when it fails.
struct CommandRun {
    double ms = NAN, cpu = NAN, rssMb = NAN;
};

// VmHWM of process `pid` in kB once it runs the command (not the shell or
// the fork of this process before it); 0 otherwise.
double commandPeakKb(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::FILE *comm = std::fopen((proc + "/comm").c_str(), "r");
    if (!comm) return 0;
    char name[64] = {0};
    // Exactly the command's name: this bench's own name starts the same.
    const bool ours = std::fgets(name, sizeof name, comm) && std::strcmp(name, "backdrop\n") == 0;
    std::fclose(comm);
    if (!ours) return 0;
    std::FILE *status = std::fopen((proc + "/status").c_str(), "r");
    if (!status) return 0;
    char text[256];
    double kb = 0;
    while (std::fgets(text, sizeof text, status))
        if (std::strncmp(text, "VmHWM:", 6) == 0) kb = std::atof(text + 6);
    std::fclose(status);
    return kb;
}

CommandRun commandLine(const std::string &line) {
    const std::string shell = "exec " + line + " > /dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", shell.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = -1;
    struct rusage usage {};
    // The peak memory from the command's own VmHWM, sampled while it runs:
    // wait4's ru_maxrss would count the fork of this process before the exec.
    double peakKb = 0;
    bool waited = false;
    while (child > 0) {
        const pid_t done = wait4(child, &status, WNOHANG, &usage);
        if (done == child) waited = true;
        if (done != 0) break;
        peakKb = std::max(peakKb, commandPeakKb(child));
        usleep(5000);
    }
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    CommandRun run;
    if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", line.c_str());
        return run;
    }
    run.ms = elapsed;
    run.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    run.rssMb = peakKb / 1024.0;
    return run;
}

CommandRun commandRun(const std::string &binary, const fs::path &in, const fs::path &out, const std::string &options) {
    fs::remove_all(out);
    return commandLine(quoted(binary) + " run " + quoted(in.string()) + " -o " + quoted(out.string()) + " " + options +
                       " --quiet");
}

double commandMs(const std::string &binary, const fs::path &in, const fs::path &out, const std::string &options) {
    return commandRun(binary, in, out, options).ms;
}

// Whether `binary run` has --precision fast (from its help).
bool takesFastPrecision(const std::string &binary) {
    FILE *pipe = popen((quoted(binary) + " run --help 2>&1").c_str(), "r");
    if (!pipe) return false;
    std::string help;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) help.append(buffer, n);
    pclose(pipe);
    return help.find("--precision") != std::string::npos;
}

// The bytes of the per-pixel fields of a model record of `size`, in MB.
double recordMb(Size size) {
    host::Array record = runner::newModelRecord(size.rows, size.cols);
    double bytes = 0;
    for (const std::string &name : host::fieldNames(record.get())) {
        const mxArray *f = host::field(record.get(), name);
        if (host::elementCount(f) >= static_cast<size_t>(size.pixels())) bytes += 8.0 * host::elementCount(f);
    }
    return bytes / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The commands timed: ours, and optionally another build beside it.
struct Command {
    std::string key, binary;
    bool fast = false; // it takes --precision fast
};

// 200 JPEG frames in, PNG masks out: `backdrop run` with its defaults and
// with --no-preview, beside MOG2 reading and writing the same files one
// frame after the other, the three taken in turn `reps` times. At 640 x 480
// also the start-up: a 2-frame run.
void measureCommand(const PerSize &s, const std::vector<Command> &commands, const fs::path &scratch, int reps,
                    int defaultThreads, Times &t, std::string &frames) {
    const int total = 200;
    const fs::path in = scratch / "in", out = scratch / "out";
    fs::remove_all(scratch);
    frames = writeJpegFrames(s.size, total, in);
    std::vector<std::string> inputs;
    for (int f = 0; f < total; ++f) {
        char file[32];
        std::snprintf(file, sizeof file, "frame%06d.jpg", f + 1);
        inputs.push_back((in / file).string());
    }
    std::map<std::string, std::vector<double>> runs;
    for (int r = 0; r < reps; ++r) {
        for (const Command &c : commands) {
            const CommandRun run = commandRun(c.binary, in, out, "");
            runs[c.key + "run"].push_back(run.ms);
            runs[c.key + "runcpu"].push_back(run.cpu);
            runs[c.key + "runrss"].push_back(run.rssMb);
            runs[c.key + "runbare"].push_back(commandMs(c.binary, in, out, "--no-preview"));
            if (c.fast) runs[c.key + "runfast"].push_back(commandMs(c.binary, in, out, "--precision fast"));
        }
        cv::setNumThreads(defaultThreads);
        fs::remove_all(out);
        fs::create_directories(out);
        runs["mog2run"].push_back(medianMs(1, [&] {
            cv::Ptr<cv::BackgroundSubtractor> mog2 = cv::createBackgroundSubtractorMOG2();
            cv::Mat mask;
            char file[32];
            for (int f = 0; f < total; ++f) {
                mog2->apply(cv::imread(inputs[f], cv::IMREAD_COLOR), mask);
                std::snprintf(file, sizeof file, "mask%06d.png", f + 1);
                cv::imwrite((out / file).string(), mask);
            }
        }));
    }
    for (const auto &r : runs) t[r.first] = median(r.second);
    t["runframes"] = total;
    if (s.size.rows == 480 && s.size.cols == 640) {
        const fs::path two = scratch / "two";
        fs::create_directories(two);
        for (int f = 0; f < 2; ++f) fs::copy_file(inputs[f], two / fs::path(inputs[f]).filename());
        for (const Command &c : commands) {
            std::vector<double> starts, helps;
            for (int r = 0; r < 5; ++r) {
                starts.push_back(commandMs(c.binary, two, out, "") / 1000.0);
                helps.push_back(commandLine(quoted(c.binary) + " --help").ms / 1000.0);
            }
            t[c.key + "startup"] = median(starts);
            t[c.key + "help"] = median(helps);
        }
    }
    fs::remove_all(scratch);
}

// ---- The table ------------------------------------------------------------

struct Line {
    const char *label;
    std::function<double(const Times &)> value; // NaN: not measured
    const char *target;                          // for ratios; empty for times
};

double ratio(const Times &t, const char *a, const char *b) {
    auto ia = t.find(a), ib = t.find(b);
    if (ia == t.end() || ib == t.end()) return NAN;
    return ia->second / ib->second;
}
double ms(const Times &t, const char *a) {
    auto i = t.find(a);
    return i == t.end() ? NAN : i->second;
}

void printTable(const std::vector<PerSize> &sizes, const std::vector<Times> &times, int defaultThreads,
                const std::string &frames, const std::string &compared) {
    auto sumOf = [](const Times &t, const char *a, const char *b) { return ms(t, a) + ms(t, b); };
    std::vector<Line> lines = {
        {"Veltrano call, one frame (ms)", [](const Times &t) { return ms(t, "veltrano"); }, ""},
        {"  its loop alone, one thread (ms)", [](const Times &t) { return ms(t, "loop"); }, ""},
        {"  its loop, 4096-pixel tiles x 16 frames (ms)", [](const Times &t) { return ms(t, "loopblocked"); }, ""},
        {"  its loop at 1 lane, the plain path (ms)", [](const Times &t) { return ms(t, "loop1"); }, ""},
        {"  its loop at 4 lanes, AVX2 (ms)", [](const Times &t) { return ms(t, "loop4"); }, ""},
        {"  its loop at 8 lanes, AVX-512 (ms)", [](const Times &t) { return ms(t, "loop8"); }, ""},
        {"  record read and written once in place (ms)", [](const Times &t) { return ms(t, "recordpass"); }, ""},
        {"  record-copy floor (ms)", [](const Times &t) { return ms(t, "copy"); }, ""},
        {"  exp+log floor (ms)", [](const Times &t) { return ms(t, "explog"); }, ""},
        {"  call / record copy", [](const Times &t) { return ratio(t, "veltrano", "copy"); }, ""},
        {"  loop / exp+log", [](const Times &t) { return ratio(t, "loop", "explog"); }, "<= 2"},
        {"  loop / record read and written", [](const Times &t) { return ratio(t, "loop", "recordpass"); }, ""},
        {"  (record read and written) / exp+log", [](const Times &t) { return ratio(t, "recordpass", "explog"); }, ""},
        {"  cache-blocked loop / exp+log", [](const Times &t) { return ratio(t, "loopblocked", "explog"); }, "<= 2"},
        {"Mirosk call, 50-frame clip (ms)", [](const Times &t) { return ms(t, "mirosk"); }, ""},
        {"  factorisations alone (ms)", [](const Times &t) { return ms(t, "factorisations"); }, ""},
        {"  one in-order read of the clip (ms)", [](const Times &t) { return ms(t, "clipread"); }, ""},
        {"  call / (factorisations + read)",
         [sumOf](const Times &t) { return ms(t, "mirosk") / sumOf(t, "factorisations", "clipread"); }, "<= 1.2"},
        {"Quellant K=5 (ms)", [](const Times &t) { return ms(t, "quellant5"); }, ""},
        {"Quellant K=9 (ms)", [](const Times &t) { return ms(t, "quellant9"); }, ""},
        {"  read its planes once (ms)", [](const Times &t) { return ms(t, "planes"); }, ""},
        {"  window arithmetic K=5 (ms)", [](const Times &t) { return ms(t, "window5"); }, ""},
        {"  K=5 / planes read", [](const Times &t) { return ratio(t, "quellant5", "planes"); }, ""},
        {"  K=9 / planes read", [](const Times &t) { return ratio(t, "quellant9", "planes"); }, ""},
        {"  K=5 / window arithmetic", [](const Times &t) { return ratio(t, "quellant5", "window5"); }, "<= 2"},
        {"MOG2 apply, 1 thread (ms)", [](const Times &t) { return ms(t, "mog21"); }, ""},
        {"MOG2 apply, default threads (ms)", [](const Times &t) { return ms(t, "mog2all"); }, ""},
        {"KNN apply, 1 thread (ms)", [](const Times &t) { return ms(t, "knn1"); }, ""},
        {"KNN apply, default threads (ms)", [](const Times &t) { return ms(t, "knnall"); }, ""},
        {"Update stage, tiled, all cores, per frame (ms)", [](const Times &t) { return ms(t, "stage"); }, ""},
        {"  update stage / MOG2 default threads", [](const Times &t) { return ratio(t, "stage", "mog2all"); }, "<= 0.5"},
        {"Engine, one frame a call, all cores: bare update (ms)", [](const Times &t) { return ms(t, "enginebare"); }, ""},
        {"  defaults (ms)", [](const Times &t) { return ms(t, "enginedefaults"); }, ""},
        {"  defaults and relight (ms)", [](const Times &t) { return ms(t, "enginerelight"); }, ""},
        {"  record read and written in place, all cores (ms)", [](const Times &t) { return ms(t, "recordpassall"); }, ""},
        {"  bare update / record pass, all cores", [](const Times &t) { return ratio(t, "enginebare", "recordpassall"); }, "<= 1.3"},
        {"  defaults / bare update", [](const Times &t) { return ratio(t, "enginedefaults", "enginebare"); }, "<= 1.25"},
        {"  relight step alone, frame corrected, one thread (ms)", [](const Times &t) { return ms(t, "relightstep"); }, ""},
        {"  relight step / bare update (%)", [](const Times &t) { return 100 * ratio(t, "relightstep", "enginebare"); }, "<= 5"},
        {"  relight in steady light, measured only (ms)", [](const Times &t) { return ms(t, "relightsteady"); }, ""},
        {"  relight in steady light / bare update (%)", [](const Times &t) { return 100 * ratio(t, "relightsteady", "enginebare"); }, "<= 5"},
        {"  defaults and relight / defaults", [](const Times &t) { return ratio(t, "enginerelight", "enginedefaults"); }, ""},
        {"Python apply, defaults, all cores (ms)", [](const Times &t) { return ms(t, "pyapply"); }, ""},
        {"  bare: threshold only (ms)", [](const Times &t) { return ms(t, "pyapplybare"); }, ""},
        {"  precision fast, defaults (ms)", [](const Times &t) { return ms(t, "pyapplyfast"); }, ""},
        {"  apply_many, defaults, per frame (ms)", [](const Times &t) { return ms(t, "pyapplymany"); }, ""},
        {"  defaults, one thread (ms)", [](const Times &t) { return ms(t, "pyapply1"); }, ""},
        {"  ghosts add to the bare update (ms)", [](const Times &t) { return ms(t, "pyapplyghosts") - ms(t, "pyapplybare"); }, ""},
        {"  shadows add to the bare update (ms)", [](const Times &t) { return ms(t, "pyapplyshadows") - ms(t, "pyapplybare"); }, ""},
        {"  clean-up adds to the bare update (ms)", [](const Times &t) { return ms(t, "pyapplycleanup") - ms(t, "pyapplybare"); }, ""},
        {"  relight adds to the defaults (ms)", [](const Times &t) { return ms(t, "pyapplyrelight") - ms(t, "pyapply"); }, ""},
        {"  MOG2 apply from Python, default threads (ms)", [](const Times &t) { return ms(t, "pymog2"); }, ""},
        {"  MOG2 apply from Python, one thread (ms)", [](const Times &t) { return ms(t, "pymog21"); }, ""},
        {"  defaults / MOG2", [](const Times &t) { return ratio(t, "pyapply", "pymog2"); }, ""},
        {"  bare / MOG2", [](const Times &t) { return ratio(t, "pyapplybare", "pymog2"); }, ""},
        {"  defaults / bare", [](const Times &t) { return ratio(t, "pyapply", "pyapplybare"); }, "<= 1.25"},
        {"  fast / MOG2", [](const Times &t) { return ratio(t, "pyapplyfast", "pymog2"); }, "<= 0.7"},
        {"  one thread / MOG2 one thread", [](const Times &t) { return ratio(t, "pyapply1", "pymog21"); }, ""},
        {"backdrop run, defaults, 200 JPEGs in, PNGs out (ms)", [](const Times &t) { return ms(t, "run"); }, ""},
        {"  frames per second", [](const Times &t) { return 1000 * ms(t, "runframes") / ms(t, "run"); }, ""},
        {"backdrop run --no-preview, same files (ms)", [](const Times &t) { return ms(t, "runbare"); }, ""},
        {"  frames per second", [](const Times &t) { return 1000 * ms(t, "runframes") / ms(t, "runbare"); }, ""},
        {"MOG2 default threads, same files in and out (ms)", [](const Times &t) { return ms(t, "mog2run"); }, ""},
        {"  frames per second", [](const Times &t) { return 1000 * ms(t, "runframes") / ms(t, "mog2run"); }, ""},
        {"  backdrop run / MOG2's", [](const Times &t) { return ratio(t, "run", "mog2run"); }, "<= 1.0"},
        {"  backdrop run --no-preview / MOG2's", [](const Times &t) { return ratio(t, "runbare", "mog2run"); }, ""},
        {"backdrop run --precision fast, same files (ms)", [](const Times &t) { return ms(t, "runfast"); }, ""},
        {"  backdrop run --precision fast / MOG2's", [](const Times &t) { return ratio(t, "runfast", "mog2run"); }, "<= 0.5"},
        {"  CPU of the defaults' run (s)", [](const Times &t) { return ms(t, "runcpu"); }, ""},
        {"  its cores busy on average", [](const Times &t) { return 1000 * ms(t, "runcpu") / ms(t, "run"); }, ""},
        {"  peak resident memory of the defaults' run (MB)", [](const Times &t) { return ms(t, "runrss"); }, ""},
        {"  the model record (MB)", [](const Times &t) { return ms(t, "recordmb"); }, ""},
        {"  peak resident memory / record", [](const Times &t) { return ratio(t, "runrss", "recordmb"); }, "<= 2.5"},
        {"Start-up: a 2-frame 640 x 480 run, wall time (s)", [](const Times &t) { return ms(t, "startup"); }, ""},
        {"  backdrop --help, wall time (s)", [](const Times &t) { return ms(t, "help"); }, ""},
        {"  2-frame run / --help", [](const Times &t) { return ratio(t, "startup", "help"); }, "<= 1.5"},
        {"  Veltrano call / MOG2 1 thread", [](const Times &t) { return ratio(t, "veltrano", "mog21"); }, ""},
        {"  Veltrano call / MOG2 default threads", [](const Times &t) { return ratio(t, "veltrano", "mog2all"); }, ""},
    };

    if (!compared.empty()) {
        const std::vector<Line> other = {
            {"Compared build, defaults, same files (ms)", [](const Times &t) { return ms(t, "cmprun"); }, ""},
            {"  its run / MOG2's", [](const Times &t) { return ratio(t, "cmprun", "mog2run"); }, ""},
            {"  its run --no-preview / MOG2's", [](const Times &t) { return ratio(t, "cmprunbare", "mog2run"); }, ""},
            {"  its start-up, 2 frames (s)", [](const Times &t) { return ms(t, "cmpstartup"); }, ""},
        };
        lines.insert(lines.end(), other.begin(), other.end());
    }
    std::printf("\nBackdrop benchmark: medians of this run; %d hardware threads, OpenCV default %d threads\n",
                static_cast<int>(std::thread::hardware_concurrency()), defaultThreads);
    if (!frames.empty()) // the command was run
        std::printf("Command rows: build/bin/backdrop run on %s JPEG frames%s%s\n", frames.c_str(),
                    compared.empty() ? "" : "; compared build: ", compared.c_str());
    std::printf("\n");
    std::printf("%-54s", "");
    for (const PerSize &s : sizes) std::printf("%12s", (std::to_string(s.size.cols) + "x" + std::to_string(s.size.rows)).c_str());
    std::printf("%10s\n", "target");
    for (const Line &line : lines) {
        // Rows not measured in this run (--update, --command) are left out.
        if (std::all_of(times.begin(), times.end(), [&](const Times &t) { return std::isnan(line.value(t)); }))
            continue;
        std::printf("%-54s", line.label);
        for (const Times &t : times) {
            const double v = line.value(t);
            if (std::isnan(v)) std::printf("%12s", "-");
            else std::printf(v >= 100 ? "%12.0f" : v >= 10 ? "%12.1f" : "%12.2f", v);
        }
        std::printf("%10s\n", line.target);
    }
    const char *perPixel[][2] = {{"Veltrano call", "veltrano"}, {"Veltrano loop", "loop"}, {"Mirosk call", "mirosk"},
                                 {"Quellant K=5", "quellant5"}, {"MOG2 1 thread", "mog21"}};
    if (std::all_of(times.begin(), times.end(), [](const Times &t) { return std::isnan(ms(t, "veltrano")); })) return;
    std::printf("\nPer pixel (ns) at each size, for how cost grows with the frame:\n");
    for (const auto &p : perPixel) {
        if (std::all_of(times.begin(), times.end(), [&](const Times &t) { return std::isnan(ms(t, p[1])); })) continue;
        std::printf("%-54s", p[0]);
        for (size_t i = 0; i < sizes.size(); ++i)
            std::printf("%12.1f", 1e6 * ms(times[i], p[1]) / sizes[i].size.pixels());
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char **argv) {
    bool quick = false, updateOnly = false, engineOnly = false, commandOnly = false;
    std::string binary = BACKDROP_RUNNER_BIN, compared;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") quick = true;
        else if (arg == "--update") updateOnly = true;
        else if (arg == "--engine") engineOnly = true;
        else if (arg == "--command") commandOnly = true;
        else if (arg == "--backdrop" && i + 1 < argc) binary = argv[++i];
        else if (arg == "--compare" && i + 1 < argc) compared = argv[++i];
        else if (arg == "--footage" && i + 1 < argc) gFootage = argv[++i];
        else {
            std::fprintf(stderr, "usage: backdrop-bench-table [--quick] [--update | --engine | --command] [--backdrop PATH] [--compare PATH] [--footage DIR]\n");
            return 1;
        }
    }
    std::vector<Command> commands = {{"", binary, takesFastPrecision(binary)}};
    if (!compared.empty()) commands.push_back({"cmp", compared, takesFastPrecision(compared)});
    // size, repetitions of a per-frame measurement, Mirosk's clip and its
    // repetitions, repetitions of the command's runs
    std::vector<PerSize> sizes = {{{240, 320}, 15, 50, 3, 3}, {{480, 640}, 9, 50, 3, 3}, {{1080, 1920}, 3, 50, 1, 1}};
    if (quick) sizes.pop_back();
    const int defaultThreads = cv::getNumThreads();
    runner::TileWorkers workers(BACKDROP_PLUGIN_DIR, 0);
    const fs::path scratch = fs::temp_directory_path() / ("backdrop-bench-" + std::to_string(::getpid()));

    std::vector<Times> times;
    std::string frames;
    for (const PerSize &s : sizes) {
        std::fprintf(stderr, "measuring %dx%d ...\n", s.size.cols, s.size.rows);
        Times t;
        if (engineOnly) {
            measureEngine(s, sceneFrames(s.size, 8), workers, t);
            times.push_back(t);
            continue;
        }
        if (!commandOnly) {
            const std::vector<host::Array> sceneSet = sceneFrames(s.size, 8);
            measureVeltrano(s, sceneSet, t);
            if (updateOnly) {
                times.push_back(t);
                continue;
            }
            measureMirosk(s, t);
            measureQuellant(s, t);
            measureOpenCv(s, interleaved(sceneSet, s.size), defaultThreads, t);
            measureUpdateStage(s, sceneSet, workers, t);
            measureEngine(s, sceneSet, workers, t);
            measurePython(s, t);
        }
        t["recordmb"] = recordMb(s.size);
        measureCommand(s, commands, scratch, s.runReps, defaultThreads, t, frames);
        times.push_back(t);
    }
    printTable(sizes, times, defaultThreads, frames, compared);
    return 0;
}
