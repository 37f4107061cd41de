// The fast precision: the engine's single-precision model. Its masks do
// not depend on the threads, the tiles or the block length; on the
// synthetic scenes they are the exact model's on nearly every pixel, with
// the same F-measure; its record is a double record the plug-ins take, and
// a fast model goes on from it.
#include "model/BackgroundModel.h"
#include "base/FrameConversion.h"
#include "model/RecordBuilder.h"
#include "synth/SyntheticScene.h"
#include "model/TiledModel.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

using namespace backdrop;
using namespace backdrop::test;

namespace {

constexpr int kTraining = 20;

struct Clip {
    int rows, cols;
    std::vector<std::vector<uint8_t>> planes; // the plug-ins' order
    std::vector<cv::Mat> truth;
    int firstScored;
};

Clip sceneClip(const std::string &category, int rows, int cols, int frames, int firstScored) {
    runner::SceneOptions o;
    o.rows = rows;
    o.cols = cols;
    o.frames = frames;
    o.firstScored = firstScored;
    runner::SyntheticScene scene(category, o);
    Clip clip{rows, cols, {}, {}, firstScored};
    for (int t = 1; t <= frames; ++t) {
        cv::Mat bgr, truth;
        scene.render(t, bgr, truth);
        std::vector<uint8_t> planes(static_cast<std::size_t>(3) * rows * cols);
        runner::bgrToPlanes(bgr.data, rows, cols, bgr.step, planes.data());
        clip.planes.push_back(std::move(planes));
        clip.truth.push_back(truth);
    }
    return clip;
}

runner::TileWorkers &workers(int threads) {
    static std::map<int, std::unique_ptr<runner::TileWorkers>> made;
    auto &w = made[threads];
    if (!w) w = std::make_unique<runner::TileWorkers>(BACKDROP_PLUGIN_DIR, threads);
    return *w;
}

runner::ModelSettings precision(runner::Precision p) {
    runner::ModelSettings s;
    s.precision = p;
    return s;
}

// The masks of a model run over the clip after training on its first
// frames, in blocks of `block` frames, on `threads` threads with tiles of
// `tileColumns` (0: the default).
std::vector<std::vector<uint8_t>> masksOf(const Clip &clip, runner::Precision p, const runner::MaskSettings &mask,
                                          int threads, int block, int tileColumns = 0) {
    runner::Plugins plugins(BACKDROP_PLUGIN_DIR);
    runner::BackgroundModel model(plugins, clip.rows, clip.cols, kTraining, precision(p), mask);
    runner::TilingSettings tiling;
    tiling.threads = threads;
    tiling.tileColumns = tileColumns;
    // No workers (threads 0): the model is one tile on this thread.
    if (threads > 0) model.useTiles(workers(threads), tiling);
    for (int t = 0; t < kTraining; ++t) std::memcpy(model.trainingSlot(t), clip.planes[t].data(), clip.planes[t].size());
    model.train();
    std::vector<std::vector<uint8_t>> masks;
    const int frames = static_cast<int>(clip.planes.size());
    for (int first = kTraining; first < frames; first += block) {
        std::vector<const uint8_t *> planes;
        for (int f = first; f < std::min(frames, first + block); ++f) planes.push_back(clip.planes[f].data());
        model.updateBlock(planes);
        for (int k = 0; k < model.blockFrames(); ++k) masks.push_back(model.mask(k));
    }
    return masks;
}

// F-measure of the scored frames: motion (255) against static ground and
// shadow (0, 50); everything else is not scored.
double fMeasure(const Clip &clip, const std::vector<std::vector<uint8_t>> &masks) {
    double tp = 0, fp = 0, fn = 0;
    for (std::size_t i = 0; i < masks.size(); ++i) {
        const int number = kTraining + static_cast<int>(i) + 1;
        if (number < clip.firstScored) continue;
        const cv::Mat &truth = clip.truth[number - 1];
        for (std::size_t p = 0; p < masks[i].size(); ++p) {
            const uint8_t t = truth.data[p];
            const bool fg = masks[i][p] != 0;
            if (t == 255) (fg ? tp : fn) += 1;
            else if ((t == 0 || t == 50) && fg) fp += 1;
        }
    }
    return tp == 0 ? 0.0 : 2 * tp / (2 * tp + fp + fn);
}

runner::MaskSettings relit() {
    runner::MaskSettings m;
    m.relight = true;
    return m;
}

TEST(FastPrecision, MasksDoNotDependOnThreadsTilesOrBlocks) {
    const Clip clip = sceneClip("shadow", 48, 64, 70, 40);
    for (const auto &[name, mask] : {std::pair<std::string, runner::MaskSettings>{"defaults", {}}, {"relight", relit()}}) {
        const std::vector<std::vector<uint8_t>> reference = masksOf(clip, runner::Precision::Fast, mask, 1, 1);
        std::size_t foreground = 0;
        for (const auto &m : reference) foreground += std::count(m.begin(), m.end(), 255);
        ASSERT_GT(foreground, 1000u) << name << ": the scene shows foreground";
        EXPECT_EQ(masksOf(clip, runner::Precision::Fast, mask, 0, 3), reference) << name << ", without workers";
        for (int threads : {2, 5})
            for (int block : {1, 3, 16})
                for (int tileColumns : {0, 3})
                    EXPECT_EQ(masksOf(clip, runner::Precision::Fast, mask, threads, block, tileColumns), reference)
                        << name << ", " << threads << " threads, blocks of " << block << ", tiles of " << tileColumns
                        << " columns";
    }
}

TEST(FastPrecision, MasksAreTheExactOnesOnNearlyEveryPixelOfEverySyntheticScene) {
    for (const std::string &category : runner::syntheticCategories()) {
        const Clip clip = sceneClip(category, 120, 160, 160, 101);
        const auto exact = masksOf(clip, runner::Precision::Exact, {}, 4, 16);
        const auto fast = masksOf(clip, runner::Precision::Fast, {}, 4, 16);
        ASSERT_EQ(exact.size(), fast.size());
        std::size_t same = 0, all = 0;
        for (std::size_t f = 0; f < exact.size(); ++f)
            for (std::size_t p = 0; p < exact[f].size(); ++p, ++all) same += exact[f][p] == fast[f][p];
        EXPECT_GE(static_cast<double>(same) / all, 0.99) << category;
        EXPECT_NEAR(fMeasure(clip, fast), fMeasure(clip, exact), 0.002) << category;
    }
}

TEST(FastPrecision, ItsRecordIsADoubleRecordThePluginsTakeAndAFastModelGoesOnFromIt) {
    const Clip clip = sceneClip("baseline", 32, 40, 40, 30);
    runner::Plugins plugins(BACKDROP_PLUGIN_DIR);
    auto fastModel = [&] {
        auto m = std::make_unique<runner::BackgroundModel>(plugins, clip.rows, clip.cols, kTraining,
                                                           precision(runner::Precision::Fast));
        m->useTiles(workers(3), {3, 5, 64});
        return m;
    };
    auto model = fastModel();
    for (int t = 0; t < kTraining; ++t) std::memcpy(model->trainingSlot(t), clip.planes[t].data(), clip.planes[t].size());
    model->train();
    for (int f = kTraining; f < 30; ++f) model->update(clip.planes[f].data());
    host::Array record = host::duplicate(model->record());
    {
        // Close to the exact model's (the means within a tenth of a grey
        // level after ten frames), not its bits.
        runner::BackgroundModel exact(plugins, clip.rows, clip.cols, kTraining);
        exact.useTiles(workers(3), {3, 5, 64});
        for (int t = 0; t < kTraining; ++t) std::memcpy(exact.trainingSlot(t), clip.planes[t].data(), clip.planes[t].size());
        exact.train();
        for (int f = kTraining; f < 30; ++f) exact.update(clip.planes[f].data());
        const mxArray *a = host::field(exact.record(), "Mu"), *b = host::field(record.get(), "Mu");
        EXPECT_FALSE(host::identical(a, b));
        for (std::size_t i = 0; i < host::elementCount(a); ++i)
            ASSERT_NEAR(mxGetPr(b)[i], mxGetPr(a)[i], 0.1) << "Mu element " << i;
    }
    // Every field of the exact record, in doubles, with the symmetric matrices whole.
    const host::Array fresh = runner::newModelRecord(clip.rows, clip.cols);
    EXPECT_EQ(host::fieldNames(record.get()), host::fieldNames(fresh.get()));
    for (const std::string &name : host::fieldNames(fresh.get())) {
        const mxArray *f = host::field(record.get(), name);
        EXPECT_EQ(host::classOf(f), mxDOUBLE_CLASS) << name;
        EXPECT_EQ(host::dimensionsOf(f), host::dimensionsOf(host::field(fresh.get(), name))) << name;
    }
    const double *C = mxGetPr(host::field(record.get(), "C"));
    EXPECT_EQ(C[9 * 7 + 3], C[9 * 7 + 1]);
    EXPECT_EQ(C[9 * 7 + 7], C[9 * 7 + 5]);
    EXPECT_GT(C[9 * 7 + 0], 0.0);
    // Veltrano takes it as it takes its own.
    host::Plugin veltrano(pluginPath("Veltrano"));
    host::Array frame = host::createNumeric({clip.rows, clip.cols, 3}, mxUINT8_CLASS);
    std::memcpy(mxGetData(frame.get()), clip.planes[30].data(), clip.planes[30].size());
    EXPECT_NO_THROW(veltrano.call(1, {record.get(), frame.get()}));
    // A fast model restored from it goes on as the one that gave it.
    auto restored = fastModel();
    restored->restore(host::duplicate(record.get()));
    for (int f = 30; f < 40; ++f) {
        model->update(clip.planes[f].data());
        restored->update(clip.planes[f].data());
        EXPECT_EQ(restored->mask(), model->mask()) << "frame " << f;
    }
    EXPECT_TRUE(host::identical(restored->record(), model->record()));
}

} // namespace
