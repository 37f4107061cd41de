// One frame through the runner's model at vtest.avi's size (768 x 576):
// frame conversion, Veltrano, the mask (plain, and with the default
// clean-up), beside the Veltrano call alone on the same record and frame.
// The ratio of the two is what the runner adds to the plug-in per frame.
// Then the engine's way: blocks of 16 frames on column tiles on every core,
// per frame.
#include "model/BackgroundModel.h"
#include "base/FrameConversion.h"
#include "model/TiledModel.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace backdrop;
using namespace backdrop::runner;

namespace {

constexpr int kRows = 576, kCols = 768;

std::vector<uint8_t> noisyBgr(unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 4.0);
    std::vector<uint8_t> bgr(static_cast<std::size_t>(3) * kRows * kCols);
    for (std::size_t i = 0; i < bgr.size(); ++i)
        bgr[i] = static_cast<uint8_t>(std::fmin(255.0, std::fmax(0.0, 60.0 + (i % 97) + noise(rng))));
    return bgr;
}

struct TrainedModel {
    explicit TrainedModel(const MaskSettings &mask) : plugins(BACKDROP_PLUGIN_DIR), model(plugins, kRows, kCols, 8, {}, mask) {
        for (int t = 0; t < 8; ++t) {
            const std::vector<uint8_t> bgr = noisyBgr(t + 1);
            bgrToPlanes(bgr.data(), kRows, kCols, 3 * kCols, model.trainingSlot(t));
        }
        model.train();
    }
    Plugins plugins;
    BackgroundModel model;
};

void runnerFrame(benchmark::State &state, bool cleanup) {
    MaskSettings mask;
    mask.cleanup = cleanup;
    TrainedModel m(mask);
    const std::vector<uint8_t> bgr = noisyBgr(99);
    for (auto _ : state) {
        bgrToPlanes(bgr.data(), kRows, kCols, 3 * kCols, m.model.framePlanes());
        m.model.update();
        benchmark::DoNotOptimize(m.model.mask().data());
    }
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
}

void BM_RunnerFramePlain768x576(benchmark::State &state) { runnerFrame(state, false); }
void BM_RunnerFrameCleanup768x576(benchmark::State &state) { runnerFrame(state, true); }

void BM_VeltranoAlone768x576(benchmark::State &state) {
    TrainedModel m(MaskSettings{});
    host::Plugin veltrano(test::pluginPath("Veltrano"));
    const std::vector<uint8_t> bgr = noisyBgr(99);
    bgrToPlanes(bgr.data(), kRows, kCols, 3 * kCols, m.model.framePlanes());
    host::Array frame = host::createNumeric({kRows, kCols, 3}, mxUINT8_CLASS);
    std::memcpy(mxGetData(frame.get()), m.model.framePlanes(), bgr.size());
    for (auto _ : state) {
        std::vector<host::Array> out = veltrano.call(3, {m.model.record(), frame.get()});
        benchmark::DoNotOptimize(mxGetPr(out[1].get()));
    }
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
}

// Argument 1: the defaults (clean-up, ghosts, shadow regions); 0: clean-up
// alone, for the ratio of the two side by side.
void BM_EngineBlockOf16OnEveryCore768x576(benchmark::State &state) {
    MaskSettings mask;
    mask.ghosts.enabled = mask.shadow.enabled = state.range(0) != 0;
    Plugins plugins(BACKDROP_PLUGIN_DIR);
    BackgroundModel model(plugins, kRows, kCols, 8, {}, mask);
    TileWorkers workers(BACKDROP_PLUGIN_DIR, 0);
    model.useTiles(workers);
    std::vector<std::vector<uint8_t>> frames;
    for (int t = 0; t < 16; ++t) {
        const std::vector<uint8_t> bgr = noisyBgr(t + 1);
        frames.emplace_back(bgr.size());
        bgrToPlanes(bgr.data(), kRows, kCols, 3 * kCols, frames.back().data());
        if (t < 8) std::memcpy(model.trainingSlot(t), frames.back().data(), bgr.size());
    }
    model.train();
    std::vector<const uint8_t *> block;
    for (const auto &f : frames) block.push_back(f.data());
    for (auto _ : state) {
        model.updateBlock(block);
        benchmark::DoNotOptimize(model.mask(15).data());
    }
    state.SetItemsProcessed(state.iterations() * 16 * kRows * kCols);
}

} // namespace

BENCHMARK(BM_EngineBlockOf16OnEveryCore768x576)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_VeltranoAlone768x576)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RunnerFramePlain768x576)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RunnerFrameCleanup768x576)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
