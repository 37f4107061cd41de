// The light of a frame against the model as fitted: a trimmed mean of the
// ratios per channel, which objects and shadows on up to a quarter of the
// pixels at either end do not move; the correction of the frame; and the
// noise and contrast of a training clip measured from its own frames, and
// the noise the model takes from them.
#include "mask/ClipNoise.h"
#include "mask/Relight.h"
#include "model/BackgroundModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

using namespace backdrop::runner;

namespace {

constexpr int kRows = 40, kCols = 50, kN = kRows * kCols;

double ground(int p, int k) { return 40.0 + (p * 37 + k * 11) % 160; }

std::vector<double> groundMeans() {
    std::vector<double> mu(3 * kN);
    for (int p = 0; p < kN; ++p)
        for (int k = 0; k < 3; ++k) mu[3 * p + k] = ground(p, k);
    return mu;
}

TEST(Relight, AReferenceGridOfAboutAThousandPixels) {
    const std::vector<double> mu(3 * 320 * 240, 100.0);
    EXPECT_EQ(lightReference(mu.data(), 240, 320).pixels.size(), 40u * 30u); // every 8th row and column
    const LightReference small = lightReference(groundMeans().data(), kRows, kCols);
    ASSERT_EQ(small.pixels.size(), static_cast<std::size_t>(kN)); // every pixel of a small frame
    EXPECT_EQ(small.mean[3 * 7 + 2], ground(7, 2));
}

// The light falls to 0.8 (red), 0.7 (green), 1.25 (blue); a fifth of the
// pixels show a bright object and a tenth a shadow: the gain is the
// ground's, a plain mean of the ratios is not.
TEST(Relight, ObjectsAndShadowsDoNotMoveTheGain) {
    const double gain[3] = {0.8, 0.7, 1.25};
    std::vector<uint8_t> planes(3 * kN);
    double plain[3] = {0, 0, 0};
    for (int p = 0; p < kN; ++p)
        for (int k = 0; k < 3; ++k) {
            double v = gain[k] * ground(p, k);
            if (p % 10 < 2) v = 250;                  // the object
            else if (p % 10 == 2) v = 0.4 * v;         // the shadow
            planes[k * kN + p] = static_cast<uint8_t>(std::lround(std::min(255.0, v)));
            plain[k] += planes[k * kN + p] / ground(p, k) / kN;
        }
    LightReference ref = lightReference(groundMeans().data(), kRows, kCols);
    const Illumination light = measureLight(planes.data(), kN, ref);
    EXPECT_EQ(light.samples, kN);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(light.gain[k], gain[k], 0.004) << "channel " << k;
        EXPECT_GT(std::fabs(plain[k] - gain[k]), 0.05) << "channel " << k << ": the plain mean is pulled";
    }
}

TEST(Relight, DarkGroundTellsNothing) {
    const std::vector<double> mu(3 * kN, 8.0); // below 12: a ratio of noise
    LightReference ref = lightReference(mu.data(), kRows, kCols);
    const std::vector<uint8_t> planes(3 * kN, 4);
    const Illumination light = measureLight(planes.data(), kN, ref);
    EXPECT_EQ(light.samples, 0);
    for (double g : light.gain) EXPECT_EQ(g, 1.0);
}

TEST(Relight, TheFrameDividedByTheGainUnlessItIsClose) {
    const std::vector<uint8_t> planes = {100, 200, 10, 150, 60, 60}; // two pixels, three planes
    std::vector<uint8_t> out(6, 7);
    Illumination light;
    light.gain[0] = 0.5;   // red doubles, clipped at 255
    light.gain[1] = 1.0;
    light.gain[2] = 1.2;   // blue: 60 / 1.2 = 50
    ASSERT_TRUE(relightFrame(planes.data(), 2, light, 0.05, out.data()));
    EXPECT_EQ(out, (std::vector<uint8_t>{200, 255, 10, 150, 50, 50}));
    light.gain[0] = 0.97;
    light.gain[2] = 1.04;
    out.assign(6, 7);
    EXPECT_FALSE(relightFrame(planes.data(), 2, light, 0.05, out.data())) << "within 5 %: left alone";
    EXPECT_EQ(out, std::vector<uint8_t>(6, 7));
    EXPECT_TRUE(relightFrame(planes.data(), 2, light, 0.02, out.data()));
}

// The correction by a table of the 256 byte values is the division of
// every pixel, for gains on either side of 1, and a frame relit in two
// parts is the frame relit at once.
TEST(Relight, EveryByteValueIsCorrectedAsByItsOwnDivision) {
    const std::size_t N = 256;
    std::vector<uint8_t> planes(3 * N);
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t v = 0; v < N; ++v) planes[k * N + v] = static_cast<uint8_t>(k % 2 ? 255 - v : v);
    for (const std::array<double, 3> &gains : {std::array<double, 3>{0.37, 1.0, 2.6}, {0.8, 1.25, 1.0 / 3.0}}) {
        Illumination light;
        for (int k = 0; k < 3; ++k) light.gain[k] = gains[k];
        std::vector<uint8_t> whole(3 * N, 7), parts(3 * N, 9);
        ASSERT_TRUE(relightFrame(planes.data(), N, light, 0.05, whole.data()));
        relightPixels(planes.data(), N, light, 0, 100, parts.data());
        relightPixels(planes.data(), N, light, 100, N, parts.data());
        EXPECT_EQ(parts, whole);
        for (std::size_t k = 0; k < 3; ++k)
            for (std::size_t p = 0; p < N; ++p) {
                const double divided = planes[k * N + p] / gains[k];
                ASSERT_EQ(whole[k * N + p], divided >= 254.5 ? 255 : static_cast<int>(std::floor(divided + 0.5)))
                    << "gain " << gains[k] << ", value " << int(planes[k * N + p]);
            }
    }
}

// Twelve frames of a textured ground with noise of variance 9 (red), 4
// (green) and 25 (blue), and a post one pixel wide that moves across: the
// noise measured is the sensor's (plus the rounding's 1/12), not the post's.
TEST(ClipNoise, MeasuredOnTheClipsOwnFrames) {
    const int frames = 12;
    const double variance[3] = {9, 4, 25};
    std::mt19937 rng(3);
    std::normal_distribution<double> unit(0.0, 1.0);
    std::vector<std::vector<uint8_t>> clip(frames, std::vector<uint8_t>(3 * kN));
    for (int t = 0; t < frames; ++t)
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < kCols; ++c)
                for (int r = 0; r < kRows; ++r) {
                    const int p = r + kRows * c;
                    const bool block = c == 3 * t + 4;
                    const double v = block ? 230 : ground(p, k) + std::sqrt(variance[k]) * unit(rng);
                    clip[t][k * kN + p] = static_cast<uint8_t>(std::lround(v));
                }
    std::vector<const uint8_t *> all;
    for (const auto &f : clip) all.push_back(f.data());
    const std::array<double, 3> noise = clipNoise(all, kRows, kCols);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(noise[k], variance[k] + 1.0 / 12.0, 0.15 * variance[k]) << "channel " << k;
    EXPECT_EQ(clipNoise({all[0]}, kRows, kCols), (std::array<double, 3>{0, 0, 0}));
}

// The model's noise from the clip: two frames 3 apart in red everywhere
// (median squared difference 9, so 9 / 0.9098 a frame), the same in green,
// 1 apart in blue; twice that with --noise-from-clip 2, and never below
// the rounding's 1/12.
TEST(ClipNoise, TheModelTakesTheClipsNoiseTimesTheFactor) {
    const int rows = 4, cols = 5, N = rows * cols;
    MaskSettings mask;
    mask.clipNoise = 2.0;
    mask.noiseContrast = 0.0; // the clip is flat
    Plugins plugins(BACKDROP_PLUGIN_DIR);
    BackgroundModel model(plugins, rows, cols, 2, ModelSettings{}, mask);
    for (int t = 0; t < 2; ++t)
        for (int p = 0; p < N; ++p) {
            model.trainingSlot(t)[p] = static_cast<uint8_t>(100 + 3 * t);
            model.trainingSlot(t)[N + p] = 100;
            model.trainingSlot(t)[2 * N + p] = static_cast<uint8_t>(50 + t);
        }
    model.train();
    const double *noise = mxGetPr(backdrop::host::field(model.record(), "Noise"));
    EXPECT_DOUBLE_EQ(noise[0], 2.0 * 9.0 / (2.0 * 0.4549));
    EXPECT_DOUBLE_EQ(noise[1], 1.0 / 12.0);
    EXPECT_DOUBLE_EQ(noise[2], 2.0 * 1.0 / (2.0 * 0.4549));
}

// A clip whose columns climb by 2 grey levels in red, 4 in blue and stay
// flat in green (steps of 4, 8 and 0 two columns apart), with a bright
// block crossing it one column a frame.
std::vector<std::vector<uint8_t>> rampClip(int frames, int rows, int cols) {
    const int N = rows * cols;
    std::vector<std::vector<uint8_t>> clip(frames, std::vector<uint8_t>(3 * N));
    for (int t = 0; t < frames; ++t)
        for (int c = 0; c < cols; ++c)
            for (int r = 0; r < rows; ++r) {
                const int p = r + rows * c;
                const bool block = c == t + 2;
                clip[t][p] = static_cast<uint8_t>(block ? 240 : 20 + 2 * c);
                clip[t][N + p] = static_cast<uint8_t>(block ? 240 : 90);
                clip[t][2 * N + p] = static_cast<uint8_t>(block ? 240 : 10 + 4 * c);
            }
    return clip;
}

// The contrast is the background's, (4 + 0 + 8) / 3, whatever crosses it;
// a frame two columns wide has no pixel pair.
TEST(ClipNoise, ContrastOfTheBackgroundNotOfWhatCrossesIt) {
    const std::vector<std::vector<uint8_t>> clip = rampClip(9, 6, 40);
    std::vector<const uint8_t *> all;
    for (const auto &f : clip) all.push_back(f.data());
    EXPECT_DOUBLE_EQ(clipContrast(all, 6, 40), 4.0);
    const std::vector<std::vector<uint8_t>> narrow = rampClip(3, 6, 2);
    EXPECT_EQ(clipContrast({narrow[0].data(), narrow[1].data()}, 6, 2), 0.0);
}

TEST(ClipNoise, TheShareOfTheFloorFallsWithTheSquareOfTheContrast) {
    const struct {
        double contrast, full, share;
    } cases[] = {{10, 5, 1}, {5, 5, 1}, {2.5, 5, 0.25}, {1, 4, 0.0625}, {0, 5, 0}, {3, 0, 1}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(contrastShare(c.contrast, c.full), c.share) << c.contrast << " of " << c.full;
}

// The ramp (contrast 4) against a full contrast of 8 adds a quarter of
// the noise; a flat clip adds the rounding's 1/12, unless a smaller noise
// was set by hand; the clip's own noise (none here) is scaled the same way.
TEST(ClipNoise, TheModelTakesTheShareOfTheNoiseItsContrastAsksFor) {
    const int rows = 5, cols = 30, T = 4;
    const std::vector<std::vector<uint8_t>> ramp = rampClip(T, rows, cols);
    const std::vector<std::vector<uint8_t>> flat(T, std::vector<uint8_t>(3 * rows * cols, 77));
    const struct {
        const char *name;
        const std::vector<std::vector<uint8_t>> &clip;
        double noise, full, fromClip, expected;
    } cases[] = {{"ramp", ramp, 16, 8, 0, 4},           {"ramp, full contrast 4", ramp, 16, 4, 0, 16},
                 {"ramp, no contrast step", ramp, 16, 0, 0, 16}, {"flat", flat, 16, 5, 0, 1.0 / 12.0},
                 {"flat, small noise by hand", flat, 0.05, 5, 0, 0.05}, {"ramp, noise from the clip", ramp, 16, 8, 3, 1.0 / 12.0}};
    Plugins plugins(BACKDROP_PLUGIN_DIR);
    for (const auto &c : cases) {
        ModelSettings settings;
        for (double &n : settings.noise) n = c.noise;
        MaskSettings mask;
        mask.noiseContrast = c.full;
        mask.clipNoise = c.fromClip;
        BackgroundModel model(plugins, rows, cols, T, settings, mask);
        for (int t = 0; t < T; ++t) std::copy(c.clip[t].begin(), c.clip[t].end(), model.trainingSlot(t));
        model.train();
        const double *noise = mxGetPr(backdrop::host::field(model.record(), "Noise"));
        for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(noise[k], c.expected) << c.name << ", channel " << k;
    }
}

} // namespace
