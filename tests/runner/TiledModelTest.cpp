// Column tiles on several threads against whole-frame plug-in calls: the
// model, the maps of every frame and the smoothed record must come out bit
// for bit the same for any tile width, block length and thread count.
#include "model/BackgroundModel.h"
#include "model/RecordBuilder.h"
#include "model/TiledModel.h"

#include "RandomRecords.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>

using namespace backdrop;
using namespace backdrop::test;

namespace {

struct Layout {
    int rows, cols, tileColumns, threads, block;
};
// One-column tiles, tiles that do not divide the width, a single tile, more
// threads than tiles, blocks of one frame and blocks longer than the video.
const Layout kLayouts[] = {{9, 14, 1, 3, 1}, {9, 14, 4, 2, 3}, {16, 7, 3, 4, 5}, {5, 23, 0, 1, 2},
                           {12, 10, 10, 2, 4}, {7, 11, 5, 8, 20}};

runner::TileWorkers &workers(int threads) {
    static std::map<int, std::unique_ptr<runner::TileWorkers>> pool;
    auto &w = pool[threads];
    if (!w) w = std::make_unique<runner::TileWorkers>(BACKDROP_PLUGIN_DIR, threads);
    return *w;
}

// Frames that jump between two scenes, so pixels go foreground long enough
// to restart.
std::vector<host::Array> video(int rows, int cols, int count, uint32_t seed) {
    std::vector<host::Array> frames;
    host::Array a = randomFrame(rows, cols, seed), b = randomFrame(rows, cols, seed + 1);
    for (int f = 0; f < count; ++f) {
        host::Array frame = host::duplicate((f / 3) % 2 ? b.get() : a.get());
        auto *bytes = static_cast<unsigned char *>(mxGetData(frame.get()));
        bytes[(f * 7) % (3 * rows * cols)] ^= 0x55; // and no two frames alike
        frames.push_back(std::move(frame));
    }
    return frames;
}

struct Outcome {
    host::Array record;
    std::vector<std::vector<double>> backgrounds, stacks;
    size_t restarts = 0; // pixels past the threshold before a frame (whole frames only)
};

Outcome wholeFrames(const mxArray *start, const mxArray *clip, const std::vector<host::Array> &frames) {
    static host::Plugin mirosk(pluginPath("Mirosk")), veltrano(pluginPath("Veltrano"));
    Outcome run{clip ? std::move(mirosk.call(1, {start, clip})[0]) : host::duplicate(start), {}, {}};
    for (const host::Array &frame : frames) {
        const double Z = values(host::field(run.record.get(), "Z"))[0];
        for (double c : values(host::field(run.record.get(), "Counter"))) run.restarts += c > Z;
        std::vector<host::Array> out = veltrano.call(3, {run.record.get(), frame.get()});
        run.record = std::move(out[0]);
        run.backgrounds.push_back(values(out[1].get()));
        run.stacks.push_back(values(out[2].get()));
    }
    return run;
}

Outcome tiled(const Layout &l, const mxArray *start, const mxArray *clip, int clipFrames,
          const std::vector<host::Array> &frames) {
    const size_t N = static_cast<size_t>(l.rows) * l.cols;
    runner::TiledModel model(workers(l.threads), start, l.rows, l.cols, {l.threads, l.tileColumns});
    if (clip) model.train(static_cast<const uint8_t *>(mxGetData(clip)), clipFrames);
    Outcome run{nullptr, std::vector<std::vector<double>>(frames.size(), std::vector<double>(N, -1.0)),
            std::vector<std::vector<double>>(frames.size(), std::vector<double>(2 * N, -1.0)), 0};
    for (size_t f0 = 0; f0 < frames.size(); f0 += l.block) {
        std::vector<const uint8_t *> block;
        std::vector<double *> backgrounds, stacks;
        for (size_t f = f0; f < std::min(frames.size(), f0 + l.block); ++f) {
            block.push_back(static_cast<const uint8_t *>(mxGetData(frames[f].get())));
            backgrounds.push_back(run.backgrounds[f].data());
            stacks.push_back(run.stacks[f].data());
        }
        model.update(block, backgrounds, stacks);
    }
    run.record = model.record();
    return run;
}

} // namespace

TEST(TiledModel, TrainedAndUpdatedInTilesGivesTheWholeFrameBits) {
    for (const Layout &l : kLayouts) {
        runner::ModelSettings settings;
        settings.z = 2; // restarts within the video
        host::Array start = runner::newModelRecord(l.rows, l.cols, settings);
        const std::vector<host::Array> training = video(l.rows, l.cols, 4, 70);
        host::Array clip = host::createNumeric({l.rows, l.cols, 3, 4}, mxUINT8_CLASS);
        for (int f = 0; f < 4; ++f)
            std::memcpy(static_cast<uint8_t *>(mxGetData(clip.get())) + f * host::elementCount(training[f].get()),
                        mxGetData(training[f].get()), host::elementCount(training[f].get()));
        const std::vector<host::Array> frames = video(l.rows, l.cols, 11, 80);
        const Outcome whole = wholeFrames(start.get(), clip.get(), frames);
        const Outcome parts = tiled(l, start.get(), clip.get(), 4, frames);
        const std::string where = std::to_string(l.rows) + " x " + std::to_string(l.cols) + ", tiles of " +
                                  std::to_string(l.tileColumns) + ", " + std::to_string(l.threads) +
                                  " threads, blocks of " + std::to_string(l.block);
        EXPECT_TRUE(host::identical(whole.record.get(), parts.record.get())) << where;
        for (size_t f = 0; f < frames.size(); ++f) {
            EXPECT_TRUE(sameBits(whole.backgrounds[f], parts.backgrounds[f])) << where << ", frame " << f;
            EXPECT_TRUE(sameBits(whole.stacks[f], parts.stacks[f])) << where << ", frame " << f;
        }
        EXPECT_GT(whole.restarts, 0u) << "the video restarts some pixels";
    }
}

TEST(TiledModel, RandomRecordsWithRestartsAndNaNGiveTheWholeFrameNumbers) {
    // Here the vector path and the plain tail meet at other pixels in tiles
    // than in the whole frame, so NaN counts as NaN whatever its payload.
    for (const Layout &l : kLayouts) {
        host::Array start = randomModelRecord(l.rows * l.cols, 90 + l.rows);
        const std::vector<host::Array> frames = video(l.rows, l.cols, 7, 95);
        const Outcome whole = wholeFrames(start.get(), nullptr, frames);
        const Outcome parts = tiled(l, start.get(), nullptr, 0, frames);
        for (const std::string &name : host::fieldNames(whole.record.get()))
            EXPECT_TRUE(sameBits(values(host::field(whole.record.get(), name)),
                                    values(host::field(parts.record.get(), name))))
                << name << ", " << l.rows << " x " << l.cols << " in tiles of " << l.tileColumns;
        for (size_t f = 0; f < frames.size(); ++f) EXPECT_TRUE(sameBits(whole.stacks[f], parts.stacks[f])) << f;
    }
}

TEST(TiledModel, FieldsOfOtherShapesAreCutByPixelAndComeBackInTheirShapes) {
    // The plug-ins take a field's elements in flat order whatever its shape:
    // Mu as 3 x rows x cols, Pi as one row, C as 9 x N x 1 are the same record.
    const Layout l = {6, 9, 2, 3, 2};
    host::Array start = randomModelRecord(l.rows * l.cols, 31);
    const std::map<std::string, std::vector<int32_t>> shapes = {
        {"Mu", {3, l.rows, l.cols}}, {"Pi", {1, 2 * l.rows * l.cols}}, {"Counter", {l.rows, l.cols}},
        {"InvC", {9, l.rows * l.cols, 1}}};
    for (const auto &[name, dims] : shapes)
        host::setField(start.get(), name, host::createDouble(dims, values(host::field(start.get(), name))));
    const std::vector<host::Array> frames = video(l.rows, l.cols, 5, 33);
    const Outcome whole = wholeFrames(start.get(), nullptr, frames);
    const Outcome parts = tiled(l, start.get(), nullptr, 0, frames);
    for (const std::string &name : host::fieldNames(whole.record.get())) {
        EXPECT_EQ(host::dimensionsOf(host::field(whole.record.get(), name)),
                  host::dimensionsOf(host::field(parts.record.get(), name)))
            << name;
        EXPECT_TRUE(sameBits(values(host::field(whole.record.get(), name)),
                                values(host::field(parts.record.get(), name))))
            << name;
    }
    for (size_t f = 0; f < frames.size(); ++f) EXPECT_TRUE(sameBits(whole.stacks[f], parts.stacks[f])) << f;

    // A field that is not a whole number of blocks per pixel cannot be cut.
    host::setField(start.get(), "Counter", host::createDouble({1, l.rows * l.cols + 1},
                                                              std::vector<double>(l.rows * l.cols + 1, 0.0)));
    try {
        runner::TiledModel model(workers(2), start.get(), l.rows, l.cols, {2, 2});
        ADD_FAILURE() << "cut a record it cannot cut";
    } catch (const std::invalid_argument &e) {
        EXPECT_EQ(std::string(e.what()), "model record: field Counter holds 55 elements, not the same number for "
                                         "each of the 54 pixels, so it cannot be cut into column tiles");
    }
}

TEST(TiledModel, TilesMadeFromSettingsAreTheNewRecordCut) {
    runner::ModelSettings settings;
    settings.epsilon = 0.02;
    settings.z = 7;
    for (const Layout &l : kLayouts) {
        runner::TiledModel model(workers(l.threads), l.rows, l.cols, settings, {l.threads, l.tileColumns});
        EXPECT_TRUE(host::identical(model.record().get(), runner::newModelRecord(l.rows, l.cols, settings).get()))
            << l.rows << " x " << l.cols;
    }
}

// Tiles whose records are made only when trained, trained from the tiles'
// own clips frame by frame (the whole frames not needed after that), give
// Mirosk's whole-frame record; each part is freed once its tile is trained.
TEST(TiledModel, TilesTrainedFromTheirOwnClipsGiveTheWholeFrameRecord) {
    for (const Layout &l : kLayouts) {
        const runner::ModelSettings settings;
        const std::vector<host::Array> training = video(l.rows, l.cols, 4, 30);
        host::Array clip = host::createNumeric({l.rows, l.cols, 3, 4}, mxUINT8_CLASS);
        for (int f = 0; f < 4; ++f)
            std::memcpy(static_cast<uint8_t *>(mxGetData(clip.get())) + f * host::elementCount(training[f].get()),
                        mxGetData(training[f].get()), host::elementCount(training[f].get()));
        const Outcome whole = wholeFrames(runner::newModelRecord(l.rows, l.cols, settings).get(), clip.get(), {});
        runner::TiledModel model(workers(l.threads), l.rows, l.cols, settings, {l.threads, l.tileColumns},
                                 runner::TiledModel::RecordsWhenTrained{});
        const std::string where = std::to_string(l.rows) + " x " + std::to_string(l.cols) + ", tiles of " +
                                  std::to_string(l.tileColumns);
        EXPECT_THROW(model.record(), std::logic_error) << where << ": no record before training";
        std::vector<host::Array> parts = model.trainingParts(4);
        ASSERT_EQ(static_cast<int>(parts.size()), model.tiles()) << where;
        for (int f = 0; f < 4; ++f)
            model.addTrainingFrame(parts, f, static_cast<const uint8_t *>(mxGetData(training[f].get())));
        EXPECT_THROW(model.addTrainingFrame(parts, 4, static_cast<const uint8_t *>(mxGetData(training[0].get()))),
                     std::out_of_range) << where;
        model.train(parts);
        EXPECT_TRUE(host::identical(model.record().get(), whole.record.get())) << where;
        EXPECT_TRUE(std::all_of(parts.begin(), parts.end(), [](const host::Array &p) { return !p; })) << where;
    }
}

TEST(TiledModel, APluginFailureInATileReachesTheCaller) {
    // A record without Counter fails in every tile's Veltrano call; the
    // message comes back from the worker thread as the plug-in's error.
    host::Array start = runner::newModelRecord(4, 6);
    host::Array broken = host::createStruct();
    for (const std::string &name : host::fieldNames(start.get()))
        if (name != "Counter") host::setField(broken.get(), name, host::duplicate(host::field(start.get(), name)));
    runner::TiledModel model(workers(3), broken.get(), 4, 6, {3, 2});
    std::vector<uint8_t> frame(4 * 6 * 3, 100);
    EXPECT_THROW(model.update({frame.data()}, {nullptr}, {nullptr}), host::PluginError);
}

TEST(TiledModel, ARefusedCallLeavesEveryTilesRecordAsItWas) {
    // NumComp 1 is refused by Veltrano in every tile, call after call, with
    // its own message; the tiles keep the record, so it can still be read
    // (the shadow test reads it before each update) and a whole-frame call
    // on it gives the same refusal.
    const int rows = 4, cols = 6;
    host::Array start = runner::newModelRecord(rows, cols);
    host::setField(start.get(), "NumComp", scalar(1));
    const std::string message = "Veltrano: input 1 (model record) field NumComp must be at least 2 after truncation "
                                "toward zero, and below 2^31, got 1";
    std::vector<uint8_t> frame(rows * cols * 3, 100);
    runner::MaskSettings mask;
    mask.shadow.enabled = true;
    runner::Plugins plugins(BACKDROP_PLUGIN_DIR);
    runner::BackgroundModel model(plugins, rows, cols, 1, {}, mask);
    model.useTiles(workers(3), {3, 2});
    model.restore(host::duplicate(start.get()));
    for (int call = 0; call < 3; ++call) {
        try {
            model.update(frame.data());
            ADD_FAILURE() << "accepted NumComp 1";
        } catch (const host::PluginError &e) {
            EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message) << "call " << call;
        }
        EXPECT_TRUE(host::identical(model.record(), start.get())) << "call " << call;
    }
    // Once accepted, the tiles go on as whole frames do.
    host::setField(start.get(), "NumComp", scalar(2));
    model.restore(host::duplicate(start.get()));
    for (int call = 0; call < 2; ++call) model.update(frame.data());
    runner::BackgroundModel whole(plugins, rows, cols, 1, {}, mask);
    whole.restore(host::duplicate(start.get()));
    for (int call = 0; call < 2; ++call) whole.update(frame.data());
    EXPECT_TRUE(host::identical(model.record(), whole.record()));
}

// Pixels marked for restart in every tile, at tile edges too, restart on
// the next update: the tiled record is the whole-frame one, bit for bit,
// and those pixels' means are their former foreground means.
TEST(TiledBackgroundModel, PixelsMarkedForRestartRestartAsInWholeFrames) {
    const int rows = 6, cols = 9, T = 3;
    runner::MaskSettings mask;
    mask.ghosts.enabled = false;
    mask.shadow.enabled = false;
    const std::vector<host::Array> frames = video(rows, cols, 5, 40);
    const size_t bytes = host::elementCount(frames[0].get());
    runner::Plugins plugins(BACKDROP_PLUGIN_DIR);
    auto feed = [&](runner::BackgroundModel &m) {
        for (int t = 0; t < T; ++t) std::memcpy(m.trainingSlot(t), mxGetData(frames[t].get()), bytes);
        m.train();
        m.update(static_cast<const uint8_t *>(mxGetData(frames[3].get())));
    };
    const std::vector<int32_t> marked = {0, rows - 1, rows * 2, rows * 2 + 3, rows * cols - 1}; // columns 0, 2, 8
    runner::BackgroundModel reference(plugins, rows, cols, T, runner::ModelSettings{}, mask);
    feed(reference);
    host::Array before = host::duplicate(reference.record());
    reference.markForRestart(marked);
    reference.update(static_cast<const uint8_t *>(mxGetData(frames[4].get())));
    const double *muFore = mxGetPr(host::field(before.get(), "MuFore")), *mu = mxGetPr(host::field(reference.record(), "Mu"));
    const double *muOld = mxGetPr(host::field(before.get(), "Mu"));
    // The restart takes the foreground mean, then the frame's update moves it a step; unmarked pixels keep theirs.
    runner::BackgroundModel unmarked(plugins, rows, cols, T, runner::ModelSettings{}, mask);
    feed(unmarked);
    unmarked.update(static_cast<const uint8_t *>(mxGetData(frames[4].get())));
    const double *plain = mxGetPr(host::field(unmarked.record(), "Mu"));
    for (int32_t p : marked) {
        EXPECT_NE(mu[3 * p], plain[3 * p]) << p;
        EXPECT_LT(std::fabs(mu[3 * p] - muFore[3 * p]), std::fabs(mu[3 * p] - muOld[3 * p])) << p;
    }
    EXPECT_EQ(mu[3 * 1], plain[3 * 1]); // not marked
    for (const int tileColumns : {1, 2, 4}) {
        runner::BackgroundModel tiled(plugins, rows, cols, T, runner::ModelSettings{}, mask);
        tiled.useTiles(workers(3), {3, tileColumns});
        feed(tiled);
        tiled.markForRestart(marked);
        tiled.update(static_cast<const uint8_t *>(mxGetData(frames[4].get())));
        EXPECT_TRUE(host::identical(reference.record(), tiled.record())) << "tiles of " << tileColumns;
        EXPECT_EQ(reference.mask(), tiled.mask()) << "tiles of " << tileColumns;
    }
}

TEST(TiledBackgroundModel, MasksMapsAndRecordAreThoseOfWholeFrames) {
    // The runner's model with every stage on: smoothing (Quellant on tiles
    // with halos), shadows (the old means from the tiles), clean-up.
    const int rows = 12, cols = 17, T = 3;
    runner::MaskSettings mask;
    mask.smoothing.enabled = true;
    mask.shadow.enabled = true;
    mask.cleanup = true;
    runner::ModelSettings model;
    model.z = 2;
    const std::vector<host::Array> frames = video(rows, cols, 9, 40);
    const size_t bytes = host::elementCount(frames[0].get());
    runner::Plugins plugins(BACKDROP_PLUGIN_DIR);
    auto feed = [&](runner::BackgroundModel &m) {
        for (int t = 0; t < T; ++t) std::memcpy(m.trainingSlot(t), mxGetData(frames[t].get()), bytes);
        m.train();
    };
    const struct {
        int threads, tileColumns;
    } layouts[] = {{2, 1}, {3, 4}, {5, 6}};
    for (const auto &l : layouts) {
        runner::BackgroundModel tiled(plugins, rows, cols, T, model, mask);
        tiled.useTiles(workers(l.threads), {l.threads, l.tileColumns});
        feed(tiled);
        runner::BackgroundModel reference(plugins, rows, cols, T, model, mask);
        feed(reference);
        for (size_t f = 0; f < frames.size(); ++f) {
            const auto *planes = static_cast<const uint8_t *>(mxGetData(frames[f].get()));
            reference.update(planes);
            tiled.update(planes);
            const std::string where = std::to_string(l.threads) + " threads, tiles of " +
                                      std::to_string(l.tileColumns) + ", frame " + std::to_string(f);
            EXPECT_EQ(reference.mask(), tiled.mask()) << where;
            EXPECT_TRUE(sameBits(std::vector<double>(reference.thresholdedMap(), reference.thresholdedMap() + rows * cols),
                                 std::vector<double>(tiled.thresholdedMap(), tiled.thresholdedMap() + rows * cols)))
                << where;
            EXPECT_TRUE(host::identical(reference.responsibilities(), tiled.responsibilities())) << where;
            EXPECT_TRUE(host::identical(reference.record(), tiled.record())) << where;
        }
    }
}
