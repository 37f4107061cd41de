// The engine against whole-frame plug-in calls: blocks of frames on the
// worker pool, in column tiles and row bands, for a table of thread counts
// and block lengths; the whole run through readers and writers; the pool
// keeps its threads from one block to the next.
#include "model/BackgroundModel.h"
#include "mask/ClipNoise.h"
#include "base/FrameConversion.h"
#include "run/RunVideo.h"
#include "output/OutputFolder.h"
#include "model/RecordBuilder.h"
#include "model/TiledModel.h"
#include "mask/Relight.h"

#include "RandomRecords.h"
#include "SettledRecord.h"
#include "ScratchDir.h"
#include "TestSupport.h"
#include "WholeFrameMasks.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace backdrop;
using namespace backdrop::test;
namespace fs = std::filesystem;

namespace {

constexpr int kRows = 14, kCols = 19, kFrames = 12, kTraining = 3;

// Two scenes, the second one the first darkened to two thirds on its left
// half (shadows of the first) and changed on its right half; frames switch
// every three, so pixels restart, and no two are alike.
std::vector<std::vector<uint8_t>> scene() {
    host::Array a = randomFrame(kRows, kCols, 7), other = randomFrame(kRows, kCols, 8);
    const std::size_t N = kRows * kCols;
    const auto *pa = static_cast<const uint8_t *>(mxGetData(a.get()));
    const auto *po = static_cast<const uint8_t *>(mxGetData(other.get()));
    std::vector<uint8_t> b(3 * N);
    for (std::size_t k = 0; k < 3; ++k)
        for (int c = 0; c < kCols; ++c)
            for (int r = 0; r < kRows; ++r) {
                const std::size_t p = k * N + r + kRows * c;
                b[p] = c < kCols / 2 ? static_cast<uint8_t>(pa[p] * 2 / 3) : po[p];
            }
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < kFrames; ++f) {
        std::vector<uint8_t> frame = (f / 3) % 2 ? b : std::vector<uint8_t>(pa, pa + 3 * N);
        frame[(f * 11) % (3 * N)] ^= 0x33;
        frames.push_back(std::move(frame));
    }
    return frames;
}

runner::ModelSettings modelSettings() {
    runner::ModelSettings s;
    s.z = 2;
    return s;
}

// Every per-pixel step the whole-frame reference knows (the steps on
// whole regions are tested against block length 1 below).
runner::MaskSettings everyStep() {
    runner::MaskSettings m;
    m.smoothing.enabled = true;
    m.shadow.enabled = true;
    m.shadow.regions = false;
    m.ghosts.enabled = false;
    m.shadow.texture = -1.0; // the colour test alone, so the darkened half counts as shadow
    m.cleanup = true;
    m.relight = false; // the whole-frame reference knows no relight (tested with the regions below)
    return m;
}

runner::MaskSettings plain() {
    runner::MaskSettings m;
    m.cleanup = false;
    m.shadow.enabled = false;
    m.ghosts.enabled = false;
    m.relight = false;
    return m;
}

struct Reference {
    std::vector<WholeFrameMask> masks;
    std::vector<std::vector<double>> maps;
    std::vector<host::Array> records; // after each frame
};

// Mirosk on the first frames, then Veltrano on every frame, whole frames
// only, and the masks made of each whole frame.
Reference wholeFrames(const std::vector<std::vector<uint8_t>> &frames, const runner::MaskSettings &m) {
    host::Plugin mirosk(pluginPath("Mirosk")), veltrano(pluginPath("Veltrano")), quellant(pluginPath("Quellant"));
    const std::size_t bytes = 3 * kRows * kCols;
    host::Array clip = host::createNumeric({kRows, kCols, 3, kTraining}, mxUINT8_CLASS);
    for (int t = 0; t < kTraining; ++t)
        std::memcpy(static_cast<uint8_t *>(mxGetData(clip.get())) + t * bytes, frames[t].data(), bytes);
    host::Array record =
        std::move(mirosk.call(1, {runner::newModelRecord(kRows, kCols, modelSettings()).get(), clip.get()})[0]);
    host::Array frame = host::createNumeric({kRows, kCols, 3}, mxUINT8_CLASS);
    std::memcpy(mxGetData(frame.get()), frames[0].data(), bytes);
    record = settledByHand(veltrano, record.get(), frame.get());
    Reference ref;
    for (const auto &planes : frames) {
        std::memcpy(mxGetData(frame.get()), planes.data(), bytes);
        std::vector<host::Array> out = veltrano.call(3, {record.get(), frame.get()});
        const double *map = mxGetPr(out[1].get());
        ref.masks.push_back(
            wholeFrameMask(m, quellant, planes.data(), map, mxGetPr(host::field(record.get(), "Mu")), kRows, kCols));
        ref.maps.emplace_back(map, map + kRows * kCols);
        record = std::move(out[0]);
        ref.records.push_back(host::duplicate(record.get()));
    }
    return ref;
}

runner::TileWorkers &workers(int threads) {
    static std::map<int, std::unique_ptr<runner::TileWorkers>> made;
    auto &w = made[threads];
    if (!w) w = std::make_unique<runner::TileWorkers>(BACKDROP_PLUGIN_DIR, threads);
    return *w;
}

TEST(Engine, BlocksOnAnyThreadsGiveTheMasksMapsAndRecordOfWholeFrames) {
    const std::vector<std::vector<uint8_t>> frames = scene();
    const struct {
        const char *name;
        runner::MaskSettings mask;
    } steps[] = {{"plain", plain()}, {"every step", everyStep()}, {"every step, specks", [] {
                     runner::MaskSettings m = everyStep();
                     m.speckArea = 5;
                     return m;
                 }()}, {"every step, specks instead of the opening", [] {
                     runner::MaskSettings m = everyStep();
                     m.speckArea = 7;
                     m.speckOpening = false;
                     return m;
                 }()}};
    for (const auto &step : steps) {
        const Reference ref = wholeFrames(frames, step.mask);
        if (step.mask.shadow.enabled) {
            // The fixture shows the steps: shadows and clean-up take pixels off the plain masks.
            const Reference bare = wholeFrames(frames, plain());
            std::size_t fewer = 0;
            for (int f = 0; f < kFrames; ++f)
                for (std::size_t p = 0; p < bare.masks[f].mask.size(); ++p)
                    fewer += bare.masks[f].mask[p] && !ref.masks[f].mask[p];
            ASSERT_GT(fewer, 20u);
        }
        runner::Plugins plugins(BACKDROP_PLUGIN_DIR);
        for (int threads : {0, 1, 2, 3, 5})
            for (int block : {1, 3, 16}) {
                const std::string where = std::string(step.name) + ", " + std::to_string(threads) + " threads, blocks of " +
                                          std::to_string(block);
                runner::BackgroundModel model(plugins, kRows, kCols, kTraining, modelSettings(), step.mask);
                // Narrow tiles and bands, so halos cross several of them;
                // no workers (0 threads): one tile on this thread.
                if (threads > 0) model.useTiles(workers(threads), {threads, 3, 4});
                for (int t = 0; t < kTraining; ++t) std::memcpy(model.trainingSlot(t), frames[t].data(), frames[t].size());
                model.train();
                for (int first = 0; first < kFrames; first += block) {
                    std::vector<const uint8_t *> planes;
                    for (int f = first; f < std::min(kFrames, first + block); ++f) planes.push_back(frames[f].data());
                    model.updateBlock(planes);
                    ASSERT_EQ(model.blockFrames(), static_cast<int>(planes.size())) << where;
                    for (int k = 0; k < model.blockFrames(); ++k) {
                        const int f = first + k;
                        const std::size_t N = kRows * kCols;
                        EXPECT_EQ(model.mask(k), ref.masks[f].mask) << where << ", frame " << f;
                        EXPECT_TRUE(sameBits(std::vector<double>(model.backgroundMap(k), model.backgroundMap(k) + N),
                                             ref.maps[f])) << where << ", frame " << f;
                        EXPECT_TRUE(sameBits(std::vector<double>(model.thresholdedMap(k), model.thresholdedMap(k) + N),
                                             ref.masks[f].shown)) << where << ", frame " << f;
                    }
                    EXPECT_TRUE(host::identical(model.record(), ref.records[first + model.blockFrames() - 1].get()))
                        << where << ", block from frame " << first;
                }
            }
    }
}

// A flat street (two greys, with a little fixed texture) on which a block
// stands through training and leaves at frame 3: a ghost until its pixels
// restart. From frame 20 a darker band (a shadow: the ground at 0.6, its
// texture kept) crosses the left half, and from frame 28 a real object
// enters on the right.
std::vector<std::vector<uint8_t>> ghostScene(int frames, int rows, int cols) {
    const std::size_t N = static_cast<std::size_t>(rows) * cols;
    std::vector<std::vector<uint8_t>> out;
    for (int f = 0; f < frames; ++f) {
        std::vector<uint8_t> planes(3 * N);
        for (int c = 0; c < cols; ++c)
            for (int r = 0; r < rows; ++r) {
                double v = (c < cols / 2 ? 90 : 130) + ((r * 7 + c * 3) % 5) * 6 + (f * 13 + r + c) % 3;
                if (f < 3 && r >= 4 && r < 11 && c >= 3 && c < 10) v = 220 - (r + c) % 4;
                if (f >= 20 && c < cols / 2 && r >= (f - 20) % 8 && r < (f - 20) % 8 + 6) v *= 0.6;
                const bool object = f >= 28 && r >= 6 && r < 12 && c >= cols - 8 - (f - 28) % 4 && c < cols - 3;
                for (int k = 0; k < 3; ++k)
                    planes[k * N + r + static_cast<std::size_t>(rows) * c] =
                        static_cast<uint8_t>(object ? 30 + 60 * k : v + 4 * k);
            }
        out.push_back(std::move(planes));
    }
    return out;
}

struct RegionRun {
    std::vector<std::vector<uint8_t>> masks;
    host::Array record; // after the last frame
};

// The run of `video` on whole frames, one after the other: Mirosk, the
// warm start, then per frame the relight, Veltrano and the whole frame's
// mask; the ghosts' restarts are made before the first frame of each
// group of kRestartGroup frames.
RegionRun wholeFrameRun(const std::vector<std::vector<uint8_t>> &video, int rows, int cols, int T,
                        const runner::MaskSettings &m, const runner::ModelSettings &model = {}) {
    host::Plugin mirosk(pluginPath("Mirosk")), veltrano(pluginPath("Veltrano")), quellant(pluginPath("Quellant"));
    const std::size_t N = static_cast<std::size_t>(rows) * cols, bytes = 3 * N;
    host::Array clip = host::createNumeric({rows, cols, 3, T}, mxUINT8_CLASS);
    for (int t = 0; t < T; ++t)
        std::memcpy(static_cast<uint8_t *>(mxGetData(clip.get())) + t * bytes, video[t].data(), bytes);
    host::Array record = std::move(mirosk.call(1, {runner::newModelRecord(rows, cols, model).get(), clip.get()})[0]);
    host::Array frame = host::createNumeric({rows, cols, 3}, mxUINT8_CLASS);
    std::memcpy(mxGetData(frame.get()), video[0].data(), bytes);
    record = settledByHand(veltrano, record.get(), frame.get());
    for (int t = 0; m.warmStart && t < T; ++t) {
        std::memcpy(mxGetData(frame.get()), video[t].data(), bytes);
        record = std::move(veltrano.call(1, {record.get(), frame.get()})[0]);
    }
    runner::LightReference light = runner::lightReference(mxGetPr(host::field(record.get(), "Mu")), rows, cols);
    RegionRun run;
    std::vector<int32_t> pending;
    std::vector<uint8_t> relit(bytes);
    for (std::size_t f = 0; f < video.size(); ++f) {
        if (f % runner::BackgroundModel::kRestartGroup == 0) {
            double *counter = mxGetPr(host::field(record.get(), "Counter"));
            for (int32_t p : pending) counter[p] = std::trunc(mxGetPr(host::field(record.get(), "Z"))[0]) + 1.0;
            pending.clear();
        }
        const uint8_t *planes = video[f].data();
        if (m.relight &&
            runner::relightFrame(planes, N, runner::measureLight(planes, N, light), m.relightMin, relit.data()))
            planes = relit.data();
        std::memcpy(mxGetData(frame.get()), planes, bytes);
        std::vector<host::Array> out = veltrano.call(3, {record.get(), frame.get()});
        const ModelAfter after{mxGetPr(host::field(out[0].get(), "Mu")), mxGetPr(host::field(out[0].get(), "MuFore")),
                               mxGetPr(host::field(out[0].get(), "Counter"))};
        WholeFrameMask mask = wholeFrameMask(m, quellant, planes, mxGetPr(out[1].get()),
                                             mxGetPr(host::field(record.get(), "Mu")), rows, cols, &after);
        run.masks.push_back(std::move(mask.mask));
        pending.insert(pending.end(), mask.restarts.begin(), mask.restarts.end());
        record = std::move(out[0]);
    }
    run.record = std::move(record);
    return run;
}

// The steps on whole regions (ghosts, shadow regions) and the restarts
// they make: the same masks and record for any threads and block length
// as whole frames one at a time, each step in turn.
TEST(Engine, GhostsAndShadowRegionsGiveTheSameMasksForAnyThreadsAndBlocks) {
    const int rows = 18, cols = 24, frames = 40, T = 3;
    const std::vector<std::vector<uint8_t>> video = ghostScene(frames, rows, cols);
    runner::Plugins plugins(BACKDROP_PLUGIN_DIR);
    runner::MaskSettings defaults;
    defaults.ghosts.minAge = 2; // the fixture's ghost is young
    defaults.ghosts.minArea = 10;
    runner::MaskSettings relit = defaults;
    relit.relight = true;
    relit.warmStart = true;
    // Smoothing (every pixel sampled for the ghosts) and the per-pixel
    // texture test (a 5 x 5 halo) before the regions.
    runner::MaskSettings textured = defaults;
    textured.smoothing.enabled = true;
    textured.shadow.texture = 0.0;
    auto runModel = [&](const runner::MaskSettings &mask, int threads, int block,
                        std::vector<std::vector<uint8_t>> &masks, host::Array &record) {
        runner::BackgroundModel model(plugins, rows, cols, T, runner::ModelSettings{}, mask);
        if (threads > 0) model.useTiles(workers(threads), {threads, 3, 4});
        for (int t = 0; t < T; ++t) std::memcpy(model.trainingSlot(t), video[t].data(), video[t].size());
        model.train();
        masks.clear();
        for (int first = 0; first < frames; first += block) {
            std::vector<const uint8_t *> planes;
            for (int f = first; f < std::min(frames, first + block); ++f) planes.push_back(video[f].data());
            model.updateBlock(planes);
            for (int k = 0; k < model.blockFrames(); ++k) masks.push_back(model.mask(k));
        }
        record = host::duplicate(model.record());
    };
    // The fixture shows the steps: without them the ghost stays foreground
    // and the band is foreground; with them both leave the mask, and the
    // restarts change the record.
    std::vector<std::vector<uint8_t>> bare, with;
    host::Array bareRecord, withRecord;
    runner::MaskSettings none = defaults;
    none.ghosts.enabled = false;
    none.shadow.enabled = false;
    runModel(none, 0, 1, bare, bareRecord);
    runModel(defaults, 0, 1, with, withRecord);
    auto count = [](const std::vector<uint8_t> &m) { return std::count(m.begin(), m.end(), 255); };
    ASSERT_GT(count(bare[10]), 30) << "the ghost";
    EXPECT_LT(count(with[10]), count(bare[10]) / 4) << "the ghost leaves the mask";
    EXPECT_GT(count(with[34]), 10) << "the object stays";
    long bandBare = 0, bandWith = 0;
    for (int f = 20; f < 28; ++f) {
        bandBare += count(bare[f]);
        bandWith += count(with[f]);
    }
    EXPECT_LT(3 * bandWith, 2 * bandBare) << "the shadow band leaves the mask in most frames";
    EXPECT_FALSE(host::identical(bareRecord.get(), withRecord.get())) << "restarts";
    runner::MaskSettings ghostsOnly = defaults, regionsOnly = defaults, candidatesGo = defaults;
    ghostsOnly.shadow.enabled = false;
    regionsOnly.ghosts.enabled = false;
    candidatesGo.shadow.regions = false; // what the ghosts leave of the shadow pixels is background
    // A floor of noise for a scene of more contrast than this one: the
    // model takes its share of 16, measured on the clip once its frames
    // are in, and the tiles are made with it.
    runner::MaskSettings lowContrast = defaults;
    lowContrast.noiseContrast = 30.0;
    runner::ModelSettings lowFloor;
    {
        std::vector<const uint8_t *> clip;
        for (int t = 0; t < T; ++t) clip.push_back(video[t].data());
        const double share = runner::contrastShare(runner::clipContrast(clip, rows, cols), 30.0);
        ASSERT_LT(share, 0.5);
        for (double &n : lowFloor.noise) n = 16.0 * share;
    }
    for (const auto &[name, mask] : {std::pair<const char *, runner::MaskSettings>{"defaults", defaults},
                                     {"relight and warm start", relit},
                                     {"smoothing and texture", textured},
                                     {"ghosts alone", ghostsOnly},
                                     {"shadow regions alone", regionsOnly},
                                     {"ghosts, shadows without regions", candidatesGo},
                                     {"low contrast", lowContrast}}) {
        std::vector<std::vector<uint8_t>> masks;
        host::Array record;
        const RegionRun whole =
            wholeFrameRun(video, rows, cols, T, mask, mask.noiseContrast == 30.0 ? lowFloor : runner::ModelSettings{});
        const std::vector<std::vector<uint8_t>> &reference = whole.masks;
        for (int threads : {0, 1, 2, 3, 5})
            for (int block : {1, 3, 16}) {
                const std::string where = std::string(name) + ", " + std::to_string(threads) + " threads, blocks of " +
                                          std::to_string(block);
                runModel(mask, threads, block, masks, record);
                ASSERT_EQ(masks.size(), reference.size()) << where;
                for (int f = 0; f < frames; ++f) EXPECT_EQ(masks[f], reference[f]) << where << ", frame " << f;
                EXPECT_TRUE(host::identical(record.get(), whole.record.get())) << where;
            }
    }
}

// A folder of the scene's frames as PNG files (lossless, so the planes come back as they were).
void writeFolder(const fs::path &dir, const std::vector<std::vector<uint8_t>> &frames) {
    fs::create_directories(dir);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        cv::Mat bgr(kRows, kCols, CV_8UC3);
        runner::planesToBgr(frames[f].data(), kRows, kCols, bgr.data, bgr.step);
        cv::imwrite((dir / ("f" + std::to_string(f + 1) + ".png")).string(), bgr);
    }
}

TEST(Engine, ARunWritesTheMasksAndMapsOfWholeFramesForAnyReadersWritersThreadsAndBlocks) {
    const fs::path dir = scratchDir("engine_run");
    const std::vector<std::vector<uint8_t>> frames = scene();
    writeFolder(dir / "in", frames);
    const runner::MaskSettings mask = everyStep();
    const Reference ref = wholeFrames(frames, mask);
    runner::Plugins plugins(BACKDROP_PLUGIN_DIR);
    const struct {
        int readers, writers, threads, block;
    } runs[] = {{1, 1, 1, 16}, {4, 3, 1, 5}, {1, 2, 3, 1}, {3, 1, 4, 4}, {6, 4, 2, 16}};
    for (const auto &run : runs) {
        const std::string where = std::to_string(run.readers) + " readers, " + std::to_string(run.writers) +
                                  " writers, " + std::to_string(run.threads) + " threads, blocks of " +
                                  std::to_string(run.block);
        runner::RunSettings s;
        s.trainingFrames = kTraining;
        s.model = modelSettings();
        s.mask = mask;
        s.writeMaps = true;
        s.preview = false;
        s.force = true;
        s.readers = run.readers;
        s.writers = run.writers;
        s.threads = run.threads;
        s.blockFrames = run.block;
        (void)runner::prepareOutputFolder((dir / "out").string(), true);
        std::unique_ptr<runner::FrameSource> source = runner::openInput((dir / "in").string());
        const runner::VideoResult r = runner::runVideo(*source, (dir / "out").string(), s, plugins);
        ASSERT_EQ(r.frames, kFrames) << where;
        for (int f = 0; f < kFrames; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "mask%06d.png", f + 1);
            const cv::Mat m = cv::imread((dir / "out" / name).string(), cv::IMREAD_GRAYSCALE);
            ASSERT_FALSE(m.empty()) << where << " " << name;
            EXPECT_EQ(std::vector<uint8_t>(m.data, m.data + m.total()), ref.masks[f].mask) << where << ", frame " << f;
            std::snprintf(name, sizeof name, "bg%06d.png", f + 1);
            const cv::Mat g = cv::imread((dir / "out" / name).string(), cv::IMREAD_GRAYSCALE);
            std::vector<uint8_t> grey(kRows * kCols);
            runner::mapToGrey(ref.maps[f].data(), kRows, kCols, grey.data(), kCols);
            EXPECT_EQ(std::vector<uint8_t>(g.data, g.data + g.total()), grey) << where << ", frame " << f;
        }
    }
    fs::remove_all(dir);
}

int threadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto &t : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(Engine, ThePoolKeepsItsThreadsFromOneBlockToTheNext) {
    if (!fs::exists("/proc/self/task")) GTEST_SKIP() << "no /proc to count threads";
    const std::vector<std::vector<uint8_t>> frames = scene();
    runner::Plugins plugins(BACKDROP_PLUGIN_DIR);
    runner::BackgroundModel model(plugins, kRows, kCols, kTraining, modelSettings(), everyStep());
    model.useTiles(workers(4), {4, 2, 3});
    for (int t = 0; t < kTraining; ++t) std::memcpy(model.trainingSlot(t), frames[t].data(), frames[t].size());
    model.train();
    model.update(frames[0].data());
    const int threads = threadCount();
    for (int round = 0; round < 5; ++round)
        for (const auto &f : frames) model.update(f.data());
    EXPECT_EQ(threadCount(), threads);
}

} // namespace

namespace {

TEST(Engine, AForkedChildRunsTilesOnAPoolOfItsOwn) {
    const std::vector<std::vector<uint8_t>> frames = scene();
    runner::Plugins plugins(BACKDROP_PLUGIN_DIR);
    auto run = [&] {
        runner::BackgroundModel model(plugins, kRows, kCols, kTraining, modelSettings(), plain());
        model.useTiles(workers(3), {3, 2, 3});
        for (int t = 0; t < kTraining; ++t) std::memcpy(model.trainingSlot(t), frames[t].data(), frames[t].size());
        model.train();
        for (const auto &f : frames) model.update(f.data());
        return model.mask();
    };
    const std::vector<uint8_t> parent = run(); // the parent's pool has its threads now
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(run() == parent ? 0 : 1);
    int status = 0;
    // A child stuck on the parent's threads would never end: give it a few seconds.
    for (int waited = 0; waited < 200 && waitpid(child, &status, WNOHANG) == 0; ++waited) usleep(50000);
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the forked child hangs";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
