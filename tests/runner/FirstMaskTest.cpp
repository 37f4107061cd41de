// The first mask after training: the fitted record is settled so that the
// first frame is judged as every later one, with the noise in the covariance.
#include "model/BackgroundModel.h"
#include "model/RecordBuilder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

using namespace backdrop;
using namespace backdrop::runner;

namespace {

// `count` frames (planes, column-major) of a static textured scene with
// sensor noise of standard deviation `sigma` in every channel; the first
// frame `firstOffset` brighter than the others (as the key frame that opens
// a compressed video may differ from the frames after it).
std::vector<std::vector<uint8_t>> noisyStill(int rows, int cols, int count, double sigma, unsigned seed,
                                             double firstOffset = 0) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> texture(40, 200);
    std::normal_distribution<double> noise(0.0, sigma);
    const std::size_t N = static_cast<std::size_t>(rows) * cols;
    std::vector<double> scene(3 * N);
    for (double &v : scene) v = texture(rng);
    std::vector<std::vector<uint8_t>> frames;
    for (int t = 0; t < count; ++t) {
        std::vector<uint8_t> f(3 * N);
        for (std::size_t i = 0; i < 3 * N; ++i)
            f[i] = static_cast<uint8_t>(std::lround(std::clamp(scene[i] + noise(rng) + (t == 0 ? firstOffset : 0.0), 0.0, 255.0)));
        frames.push_back(f);
    }
    return frames;
}

host::Array clipOf(const std::vector<std::vector<uint8_t>> &frames, int rows, int cols, int T) {
    const std::size_t bytes = 3 * static_cast<std::size_t>(rows) * cols;
    host::Array clip = host::createNumeric({rows, cols, 3, T}, mxUINT8_CLASS);
    for (int t = 0; t < T; ++t) std::memcpy(static_cast<uint8_t *>(mxGetData(clip.get())) + t * bytes, frames[t].data(), bytes);
    return clip;
}

host::Array frameOf(const std::vector<uint8_t> &planes, int rows, int cols) {
    host::Array frame = host::createNumeric({rows, cols, 3}, mxUINT8_CLASS);
    std::memcpy(mxGetData(frame.get()), planes.data(), planes.size());
    return frame;
}

TEST(FirstMask, SettlingReplacesOnlyTheInverseAndLogDeterminantByThoseOfTheNoisyCovariance) {
    const int rows = 5, cols = 4, T = 8;
    const auto frames = noisyStill(rows, cols, T, 6.0, 4);
    ModelSettings settings;
    settings.noise[0] = 4;
    settings.noise[1] = 9;
    settings.noise[2] = 25;
    host::Plugin mirosk(test::pluginPath("Mirosk")), veltrano(test::pluginPath("Veltrano"));
    const host::Array fitted =
        std::move(mirosk.call(1, {newModelRecord(rows, cols, settings).get(), clipOf(frames, rows, cols, T).get()})[0]);
    host::Array settled = host::duplicate(fitted.get());
    settleFittedRecord(veltrano, settled.get(), frameOf(frames[0], rows, cols).get());

    for (const std::string &name : host::fieldNames(fitted.get())) {
        const bool changed = name == "InvC" || name == "LogDetC";
        EXPECT_EQ(host::identical(host::field(settled.get(), name), host::field(fitted.get(), name)), !changed) << name;
    }
    // Per pixel: InvC times C + diag(Noise) is the identity, LogDetC the
    // logarithm of that matrix's determinant (cofactor expansion, long double).
    const double *C = mxGetPr(host::field(settled.get(), "C")), *inv = mxGetPr(host::field(settled.get(), "InvC"));
    const double *logDet = mxGetPr(host::field(settled.get(), "LogDetC"));
    for (int p = 0; p < rows * cols; ++p) {
        long double m[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m[r][c] = C[9 * p + r + 3 * c] + (r == c ? settings.noise[r] : 0.0);
        const long double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                                m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                                m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        EXPECT_NEAR(logDet[p], std::log(static_cast<double>(det)), 1e-12) << "pixel " << p;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                long double sum = 0;
                for (int k = 0; k < 3; ++k) sum += inv[9 * p + r + 3 * k] * m[k][c];
                EXPECT_NEAR(static_cast<double>(sum), r == c ? 1.0 : 0.0, 1e-12) << "pixel " << p;
            }
    }
}

double foregroundShare(const std::vector<uint8_t> &mask) {
    return static_cast<double>(std::count(mask.begin(), mask.end(), 255)) / mask.size();
}

// On a still scene with sensor noise whose first frame is a little
// brighter (10 levels, five times the noise's spread), Mirosk's
// record alone finds the first frame foreground; the runner's first mask
// is as clean as the next ones, with the whole frame and with tiles.
TEST(FirstMask, IsAsCleanAsTheNextOnesOnAStillScene) {
    const int rows = 40, cols = 60, T = 30, later = 10;
    const auto frames = noisyStill(rows, cols, T + later, 2.0, 9, 10.0);
    const std::size_t N = static_cast<std::size_t>(rows) * cols;
    MaskSettings plain;
    plain.cleanup = false;
    plain.ghosts.enabled = false;
    plain.shadow.enabled = false;

    // Mirosk, then Veltrano from the first frame on, nothing between.
    host::Plugin mirosk(test::pluginPath("Mirosk")), veltrano(test::pluginPath("Veltrano"));
    host::Array record =
        std::move(mirosk.call(1, {newModelRecord(rows, cols).get(), clipOf(frames, rows, cols, T).get()})[0]);
    std::vector<double> unsettled;
    for (int t = 0; t < later; ++t) {
        std::vector<host::Array> out = veltrano.call(3, {record.get(), frameOf(frames[t], rows, cols).get()});
        record = std::move(out[0]);
        const double *map = mxGetPr(out[1].get());
        unsettled.push_back(static_cast<double>(std::count_if(map, map + N, [](double v) { return v < 0.5; })) / N);
    }
    const double unsettledNext = *std::max_element(unsettled.begin() + 1, unsettled.end());
    ASSERT_GT(unsettled[0], 5 * unsettledNext + 0.01) << "the scene does not show the first frame's fault";

    Plugins plugins(BACKDROP_PLUGIN_DIR);
    TileWorkers workers(BACKDROP_PLUGIN_DIR, 3);
    for (bool tiled : {false, true}) {
        BackgroundModel model(plugins, rows, cols, T, {}, plain);
        if (tiled) model.useTiles(workers, TilingSettings{3, 7, 64});
        for (int t = 0; t < T; ++t) std::memcpy(model.trainingSlot(t), frames[t].data(), 3 * N);
        model.train();
        std::vector<double> shares;
        for (int t = 0; t < later; ++t) {
            model.update(frames[t].data());
            shares.push_back(foregroundShare(model.mask()));
        }
        const double next = *std::max_element(shares.begin() + 1, shares.end());
        EXPECT_LE(shares[0], 2 * next + 2.0 / N) << (tiled ? "tiles" : "whole frames") << ": first " << shares[0];
        EXPECT_LT(shares[0], unsettled[0] / 3) << (tiled ? "tiles" : "whole frames");
    }
}

} // namespace
