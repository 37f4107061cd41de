// The background model against direct plug-in calls, and each step from map
// to mask on small hand-made frames.
#include "model/BackgroundModel.h"
#include "model/RecordBuilder.h"
#include "RecordSchema.h"
#include "TestSupport.h"
#include "SettledRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <algorithm>
#include <memory>
#include <vector>

using namespace backdrop;
using namespace backdrop::runner;
using backdrop::test::sameBits;
using backdrop::test::values;

namespace {

// A small clip of noisy colour frames with a bright square moving through.
std::vector<std::vector<uint8_t>> noisyPlanes(int rows, int cols, int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 4.0);
    std::vector<std::vector<uint8_t>> frames;
    const std::size_t N = static_cast<std::size_t>(rows) * cols;
    for (int t = 0; t < count; ++t) {
        std::vector<uint8_t> f(3 * N);
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < cols; ++c)
                for (int r = 0; r < rows; ++r) {
                    double v = 40.0 + 50.0 * k + 3.0 * r + 2.0 * c + noise(rng);
                    if (t >= count / 2 && r >= 2 && r < 6 && c >= t - count / 2 && c < t - count / 2 + 4) v = 250 - 30 * k;
                    f[k * N + r + rows * c] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
                }
        frames.push_back(f);
    }
    return frames;
}

TEST(BackgroundModel, PlainThresholdMatchesDirectPluginCallsBitForBit) {
    const int rows = 9, cols = 11, T = 6, count = 14;
    const auto frames = noisyPlanes(rows, cols, count, 3);
    const std::size_t N = rows * cols;
    ModelSettings settings;
    settings.epsilon = 0.05;
    settings.z = 3;

    // Direct calls on the embedded host.
    host::Plugin mirosk(test::pluginPath("Mirosk")), veltrano(test::pluginPath("Veltrano"));
    host::Array clip = host::createNumeric({rows, cols, 3, T}, mxUINT8_CLASS);
    for (int t = 0; t < T; ++t)
        std::memcpy(static_cast<uint8_t *>(mxGetData(clip.get())) + t * 3 * N, frames[t].data(), 3 * N);
    host::Array record = std::move(mirosk.call(1, {newModelRecord(rows, cols, settings).get(), clip.get()})[0]);
    {
        host::Array first = host::createNumeric({rows, cols, 3}, mxUINT8_CLASS);
        std::memcpy(mxGetData(first.get()), frames[0].data(), 3 * N);
        record = test::settledByHand(veltrano, record.get(), first.get());
    }

    Plugins plugins(BACKDROP_PLUGIN_DIR);
    MaskSettings plain;
    plain.cleanup = false;
    plain.ghosts.enabled = false;
    plain.shadow.enabled = false;
    plain.noiseContrast = 0.0; // the noise as set, whatever the clip's contrast (the ramp's is low)
    BackgroundModel model(plugins, rows, cols, T, settings, plain);
    for (int t = 0; t < T; ++t) std::memcpy(model.trainingSlot(t), frames[t].data(), 3 * N);
    model.train();
    EXPECT_TRUE(host::identical(model.record(), record.get()));

    int foreground = 0;
    for (int t = 0; t < count; ++t) {
        host::Array frame = host::createNumeric({rows, cols, 3}, mxUINT8_CLASS);
        std::memcpy(mxGetData(frame.get()), frames[t].data(), 3 * N);
        std::vector<host::Array> out = veltrano.call(3, {record.get(), frame.get()});
        record = std::move(out[0]);

        model.update(frames[t].data());
        ASSERT_TRUE(sameBits(std::vector<double>(model.backgroundMap(), model.backgroundMap() + N), values(out[1].get())))
            << "frame " << t;
        ASSERT_TRUE(host::identical(model.responsibilities(), out[2].get())) << "frame " << t;
        ASSERT_TRUE(host::identical(model.record(), record.get())) << "frame " << t;
        const double *map = mxGetPr(out[1].get());
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const uint8_t expected = map[r + rows * c] < 0.5 ? 255 : 0;
                ASSERT_EQ(model.mask()[r * cols + c], expected) << "frame " << t << " pixel " << r << "," << c;
                foreground += expected != 0;
            }
    }
    EXPECT_GT(foreground, 0); // the square was seen
}

// A model trained on `T` frames of one grey level, 5 x 5 pixels.
struct GreyModel {
    GreyModel(const MaskSettings &mask, uint8_t grey = 100)
        : plugins(BACKDROP_PLUGIN_DIR), model(plugins, 5, 5, 4, ModelSettings{}, mask) {
        for (int t = 0; t < 4; ++t) std::memset(model.trainingSlot(t), grey, 75);
        model.train();
    }
    // Sets pixel (r, c) of the next frame to (red, green, blue); the rest stays grey.
    void paint(std::vector<uint8_t> &planes, int r, int c, uint8_t red, uint8_t green, uint8_t blue) {
        planes[r + 5 * c] = red;
        planes[25 + r + 5 * c] = green;
        planes[50 + r + 5 * c] = blue;
    }
    Plugins plugins;
    BackgroundModel model;
};

TEST(BackgroundModel, ShadowsDarkerByABoundedRatioWithTheSameChromaticityCountAsBackground) {
    struct Pixel {
        int r, c;
        uint8_t red, green, blue;
        bool foregroundWithShadowTest;
    } pixels[] = {
        {1, 1, 65, 65, 65, false},  // 0.65 of the mean, same grey: a shadow
        {1, 3, 70, 68, 75, false},  // a slightly bluish shadow, within the chromaticity bound
        {3, 1, 80, 45, 70, true},   // as dark, another hue
        {3, 3, 30, 30, 30, true},   // darker than the lowest ratio 0.5
        {2, 2, 240, 240, 240, true}, // brighter
    };
    for (bool shadows : {false, true}) {
        MaskSettings mask;
        mask.cleanup = false;
        mask.shadow.enabled = shadows;
        mask.shadow.regions = false; // the pixel's own test alone
        mask.shadow.minRatio = 0.5;
        GreyModel m(mask);
        std::vector<uint8_t> planes(75, 100);
        for (const Pixel &p : pixels) m.paint(planes, p.r, p.c, p.red, p.green, p.blue);
        m.model.update(planes.data());
        for (const Pixel &p : pixels)
            EXPECT_EQ(m.model.mask()[p.r * 5 + p.c] == 255, !shadows || p.foregroundWithShadowTest)
                << "shadows " << shadows << " pixel " << p.r << "," << p.c;
        EXPECT_EQ(m.model.mask()[0], 0);
    }
}

// A fall of the light to 0.6 everywhere: the plain model sees every pixel
// change (foreground); relit against the model first, the frame is the
// model's own light again.
TEST(BackgroundModel, RelightingTakesAGlobalChangeOfLightOutOfTheMask) {
    for (const bool relight : {false, true}) {
        MaskSettings mask;
        mask.cleanup = false;
        mask.shadow.enabled = false; // a uniform fall of light would pass for a shadow
        mask.relight = relight;
        GreyModel m(mask);
        std::vector<uint8_t> planes(75, 100);
        m.model.update(planes.data()); // the map to measure on
        std::fill(planes.begin(), planes.end(), 60);
        m.model.update(planes.data());
        const long fg = std::count(m.model.mask().begin(), m.model.mask().end(), 255);
        EXPECT_EQ(fg, relight ? 0 : 25) << "relight " << relight;
    }
}

TEST(BackgroundModel, AShadowKeepsTheTextureOfTheGround) {
    // Ground of a checker pattern (100 / 120 in every channel). Columns 0-4
    // darken to 0.65 of it, texture and all: a shadow. Columns 5-10 turn a
    // flat 72, as dark on average and as grey: an object.
    const int rows = 9, cols = 11, N = rows * cols;
    auto ground = [](int r, int c) { return (r + c) % 2 ? 120 : 100; };
    MaskSettings mask;
    mask.relight = false; // half the frame turns darker: relit, it would pass for a fall of the light
    mask.cleanup = false;
    mask.shadow.enabled = true;
    mask.shadow.regions = false; // the texture of each pixel's 5 x 5 neighbourhood
    mask.shadow.texture = 0.0;
    Plugins plugins(BACKDROP_PLUGIN_DIR);
    BackgroundModel model(plugins, rows, cols, 2, ModelSettings{}, mask);
    std::vector<uint8_t> planes(3 * N);
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < cols; ++c)
                for (int r = 0; r < rows; ++r) model.trainingSlot(t)[k * N + r + rows * c] = ground(r, c);
    model.train();
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < cols; ++c)
            for (int r = 0; r < rows; ++r)
                planes[k * N + r + rows * c] = c <= 4 ? static_cast<uint8_t>(std::lround(0.65 * ground(r, c))) : 72;
    model.update(planes.data());
    for (int r = 2; r <= 6; ++r) {
        EXPECT_EQ(model.mask()[r * cols + 1], 0) << "shadow at row " << r;
        EXPECT_EQ(model.mask()[r * cols + 2], 0) << "shadow at row " << r;
        EXPECT_EQ(model.mask()[r * cols + 8], 255) << "object at row " << r;
        EXPECT_EQ(model.mask()[r * cols + 9], 255) << "object at row " << r;
    }
}

TEST(BackgroundModel, CleanupRemovesSpecksAndFillsPinholes) {
    // 7 x 7: a lone foreground pixel in a corner goes; a 5 x 5 block at the
    // left border with a pinhole comes out whole and no larger. (The block
    // is half the frame: relit, the frame would pass for a change of light.)
    MaskSettings mask;
    mask.relight = false;
    Plugins plugins(BACKDROP_PLUGIN_DIR);
    BackgroundModel model(plugins, 7, 7, 2, ModelSettings{}, mask);
    for (int t = 0; t < 2; ++t) std::memset(model.trainingSlot(t), 100, 147);
    model.train();
    std::vector<uint8_t> planes(147, 100);
    auto paint = [&](int r, int c) { planes[r + 7 * c] = 250; };
    paint(0, 6);
    std::vector<uint8_t> expected(49, 0);
    for (int r = 1; r <= 5; ++r)
        for (int c = 0; c <= 4; ++c) {
            if (r != 3 || c != 2) paint(r, c);
            expected[r * 7 + c] = 255;
        }
    model.update(planes.data());
    EXPECT_EQ(model.mask(), expected);
}

TEST(BackgroundModel, SmoothingOfAFlatFrameIsTheWindowMeanOfTheMap) {
    // With no brightness gradients every window entry weighs the same, so the
    // smoothed map is the plain mean over the window entries whose linear
    // index lies inside the image.
    MaskSettings mask;
    mask.cleanup = false;
    mask.smoothing.enabled = true;
    mask.smoothing.window = 3;
    Plugins plugins(BACKDROP_PLUGIN_DIR);
    const int rows = 4, cols = 5, N = rows * cols;
    BackgroundModel model(plugins, rows, cols, 3, ModelSettings{}, mask);
    // Training frames that differ per pixel give a map that varies.
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < 3 * N; ++i) model.trainingSlot(t)[i] = static_cast<uint8_t>(100 + (i % N) * t % 23);
    model.train();
    std::vector<uint8_t> flat(3 * N, 110);
    model.update(flat.data());
    const double *map = model.backgroundMap(), *smoothed = model.thresholdedMap();
    ASSERT_NE(map, smoothed);
    double spread = 0;
    for (int i = 0; i < N; ++i) {
        double sum = 0;
        int count = 0;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
                const int m = i + dr + dc * rows;
                if (m >= 0 && m < N) {
                    sum += map[m];
                    ++count;
                }
            }
        EXPECT_NEAR(smoothed[i], sum / count, 1e-12) << "pixel " << i;
        spread = std::max(spread, std::fabs(map[i] - map[0]));
    }
    EXPECT_GT(spread, 0.01); // the map is not flat itself
}

// The means read from the tiles are the record's Mu, for any tiling, and
// for fast tiles, whose records' doubles lag behind their float planes when
// no step reads them.
TEST(BackgroundModel, TheMeansAreTheRecordsMuWhateverTheTiles) {
    const int rows = 9, cols = 11, T = 4, count = 10;
    const auto frames = noisyPlanes(rows, cols, count, 5);
    Plugins plugins(BACKDROP_PLUGIN_DIR);
    TileWorkers three(BACKDROP_PLUGIN_DIR, 3);
    MaskSettings plain;
    plain.cleanup = plain.ghosts.enabled = plain.shadow.enabled = plain.relight = false;
    for (const Precision precision : {Precision::Exact, Precision::Fast})
        for (const bool tiles : {false, true}) {
            ModelSettings settings;
            settings.precision = precision;
            BackgroundModel model(plugins, rows, cols, T, settings, plain);
            if (tiles) model.useTiles(three, {3, 2, 64});
            for (int t = 0; t < T; ++t) std::memcpy(model.trainingSlot(t), frames[t].data(), frames[t].size());
            model.train();
            std::vector<double> fitted = model.means();
            for (int t = T; t < count; ++t) model.update(frames[t].data());
            const std::string where = std::string(precision == Precision::Fast ? "fast" : "exact") +
                                      (tiles ? ", tiles of 2 columns" : ", one tile");
            EXPECT_TRUE(sameBits(model.means(), values(host::field(model.record(), "Mu")))) << where;
            EXPECT_FALSE(sameBits(model.means(), fitted)) << where << ": the updates moved the means";
        }
}

// A model that lets its training clip go as it trains gives the masks and
// record of one that keeps it, with and without the warm start (which reads
// the clip again after training); the clip is gone afterwards.
TEST(BackgroundModel, ReleasingTheClipWhileTrainingChangesNoBit) {
    const int rows = 9, cols = 11, T = 4, count = 12;
    const auto frames = noisyPlanes(rows, cols, count, 7);
    Plugins plugins(BACKDROP_PLUGIN_DIR);
    TileWorkers three(BACKDROP_PLUGIN_DIR, 3);
    for (const bool warm : {false, true})
        for (const bool tiles : {false, true}) {
            MaskSettings mask;
            mask.warmStart = warm;
            auto run = [&](BackgroundModel::Clip clip, std::vector<std::vector<uint8_t>> &masks) {
                auto model = std::make_unique<BackgroundModel>(plugins, rows, cols, T, ModelSettings{}, mask);
                if (tiles) model->useTiles(three, {3, 2, 64});
                for (int t = 0; t < T; ++t) std::memcpy(model->trainingSlot(t), frames[t].data(), frames[t].size());
                model->train(clip);
                for (int t = 0; t < count; ++t) {
                    model->update(frames[t].data());
                    masks.push_back(model->mask());
                }
                return model;
            };
            std::vector<std::vector<uint8_t>> kept, released;
            const auto keeping = run(BackgroundModel::Clip::Keep, kept);
            const auto releasing = run(BackgroundModel::Clip::Release, released);
            const std::string where = std::string(warm ? "warm start" : "cold start") + (tiles ? ", tiles" : ", one tile");
            EXPECT_EQ(released, kept) << where;
            EXPECT_TRUE(host::identical(releasing->record(), keeping->record())) << where;
            EXPECT_NO_THROW(keeping->trainingSlot(0)) << where;
            EXPECT_THROW(releasing->trainingSlot(0), std::logic_error) << where;
        }
}

TEST(BackgroundModel, UpdateBeforeTrainingIsRefused) {
    Plugins plugins(BACKDROP_PLUGIN_DIR);
    BackgroundModel model(plugins, 2, 2, 1);
    EXPECT_THROW(model.update(), std::logic_error);
    EXPECT_THROW(BackgroundModel(plugins, 2, 2, 0), std::invalid_argument);
    EXPECT_THROW(model.trainingSlot(1), std::out_of_range);
}

} // namespace
