// The failure-mode scenes: each one a way background models fail in
// surveillance video, on the same street plate and foliage footage as the
// hard scenes, with people whose thin limbs swing and objects that carry a
// real texture.
#include "synth/HardSceneImpl.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace backdrop::runner {

using synth::Kind;
using synth::Mover;
using synth::Random;

const std::vector<std::string> &failureModeCategories() {
    static const std::vector<std::string> names = {"gainJump", "lightDrop",  "hardMix",     "night",
                                                   "thermal",  "snow",       "crowdedTraining", "boat",
                                                   "cleanStreet", "lowFrameRate", "jitterRotation"};
    return names;
}

namespace {

const cv::Vec3f kRed(176, 50, 46), kBlue(46, 70, 148), kDark(50, 48, 56), kGreen(68, 118, 62), kYellow(206, 176, 58),
    kWhite(224, 224, 218), kBeige(168, 148, 118), kGrey(70, 70, 72), kBrown(112, 82, 52);

// The foliage's luminance over its local mean: leaves and twigs as a
// pattern of mean about 1.
cv::Mat texturePattern(const cv::Mat &foliage) {
    cv::Mat grey, local;
    cv::cvtColor(foliage, grey, cv::COLOR_RGB2GRAY);
    cv::GaussianBlur(grey, local, cv::Size(0, 0), 6.0);
    cv::max(local, 1.0, local);
    cv::Mat pattern = grey / local;
    return pattern;
}

// A stream of people (or cars) crossing the frame, one every `every` units
// of scene time from `from` to `to`, each taking `cross` to cross, on
// alternating sides and lanes between `top` and `bottom` (fractions).
void stream(std::vector<Mover> &out, const Mover &like, int rows, int cols, double every, double from, double to,
            double cross, double top, double bottom, unsigned seed) {
    Random rng(seed);
    const cv::Vec3f palette[] = {kRed, kBlue, kGreen, kYellow, kWhite, kBeige, kGrey, kDark};
    int i = 0;
    for (double start = from; start < to; start += every, ++i) {
        Mover m = like;
        const double lane = (top + (bottom - top) * rng.uniform()) * rows;
        const double drift = 0.04 * rows * (rng.uniform() - 0.5);
        const double left = -0.6 * m.w, right = cols + 0.6 * m.w;
        const bool rightwards = i % 2 == 0;
        m.colour = palette[static_cast<std::size_t>(8 * rng.uniform()) % 8];
        if (like.kind == Kind::Person) m.second = palette[static_cast<std::size_t>(8 * rng.uniform()) % 8] * 0.8f;
        const double c = cross * (0.8 + 0.4 * rng.uniform());
        m.keys = {{start, rightwards ? left : right, lane}, {start + c, rightwards ? right : left, lane + drift}};
        out.push_back(m);
    }
}

} // namespace

// People crossing the street plate, as most failure-mode scenes have them.
void HardScene::Impl::addPassers() {
    movers.push_back(person(kRed, kDark, {{104, -0.05, 0.55}, {300, 1.05, 0.6}}));
    movers.push_back(person(kBlue, kBeige, {{130, 1.05, 0.72}, {360, -0.05, 0.68}}));
    movers.push_back(person(kYellow, kBlue, {{220, 0.2, 1.1}, {400, 0.55, -0.1}}));
}

// Large vehicles fill the frame; the camera's exposure jumps in one frame as each enters and leaves.
void HardScene::Impl::modeGainJump() {
    SceneEffects &e = effects;
    addPassers();
    movers.push_back(person(kGreen, kDark, {{150, 0.8, -0.1}, {330, 0.75, 1.1}}));
    e.exposure.assign(movers.size(), 1.0);
    const struct { cv::Vec3f colour; double t0, t1, y, gain; } vehicles[] = {
        {kWhite, 120, 175, 0.75, 0.8}, {cv::Vec3f(38, 38, 42), 210, 262, 0.7, 1.25},
        {kYellow, 300, 345, 0.78, 0.82}, {cv::Vec3f(44, 40, 40), 355, 395, 0.72, 1.22}};
    bool rightwards = true;
    for (const auto &v : vehicles) {
        Mover bus = car(v.colour, {{v.t0, rightwards ? -0.25 : 1.25, v.y}, {v.t1, rightwards ? 1.25 : -0.25, v.y}});
        bus.w = 0.5 * cols;
        bus.h = 0.28 * rows;
        movers.push_back(bus);
        e.exposure.push_back(v.gain);
        rightwards = !rightwards;
    }
}

// The light falls to 40 % within 3 frames and comes back 150 frames later.
void HardScene::Impl::modeLightDrop() {
    SceneEffects &e = effects;
    addPassers();
    movers.push_back(person(kGreen, kBeige, {{160, -0.05, 0.45}, {290, 1.05, 0.5}}));
    movers.push_back(car(kBlue, {{240, 1.15, 0.84}, {290, -0.15, 0.82}}));
    e.gain.assign(static_cast<std::size_t>(frames) + 1, 1.0);
    const double down = T(150), up = down + 150;
    for (int t = 0; t <= frames; ++t) {
        const double fall = std::clamp((t - down) / 3.0, 0.0, 1.0), rise = std::clamp((t - up) / 3.0, 0.0, 1.0);
        e.gain[static_cast<std::size_t>(t)] = 1.0 - 0.6 * fall + 0.6 * rise;
    }
}

// Soft cast shadows, water at the top, a shaking camera, light that
// dims, and a bag put down that stays.
void HardScene::Impl::modeHardMix() {
    SceneEffects &e = effects;
    e.water = cv::Rect2d(0.0, 0.0, 1.0, 0.22);
    e.softShadows = true;
    addPassers();
    movers.push_back(person(kGrey, kGrey * 0.9f, {{120, -0.05, 0.58}, {170, 0.6, 0.6}, {260, 1.05, 0.62}}));
    movers.push_back(car(kGrey, {{200, 1.15, 0.82}, {300, -0.15, 0.84}}));
    for (Mover &m : movers) m.shadow = true;
    Mover bag{Kind::Car, 0.06 * cols, 0.07 * rows, kBrown, kBrown * 0.7f, {{T(170), 0.63 * cols, 0.66 * rows}, {T(400) + 1, 0.63 * cols, 0.66 * rows}}};
    movers.push_back(bag);
    randomShake(0.6, 1.5, 0.0);
    e.gain.assign(static_cast<std::size_t>(frames) + 1, 1.0);
    for (int t = 0; t <= frames; ++t)
        e.gain[static_cast<std::size_t>(t)] = 1.0 - 0.2 * std::clamp((t - T(200)) / T(60), 0.0, 1.0);
}

// A quarter of the light, two lamps, and the noise of a sensor at high gain.
void HardScene::Impl::modeNight() {
    SceneEffects &e = effects;
    e.light.create(rows, cols, CV_32F);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            auto pool = [&](double fx, double fy) {
                const double dx = c - fx * cols, dy = r - fy * rows, s = 0.13 * cols;
                return std::exp(-(dx * dx + dy * dy) / (2 * s * s));
            };
            const double vx = (c - 0.5 * cols) / cols, vy = (r - 0.5 * rows) / rows;
            e.light.at<float>(r, c) = static_cast<float>(0.25 - 0.5 * (vx * vx + vy * vy) + 0.45 * pool(0.25, 0.35) +
                                                         0.4 * pool(0.72, 0.62));
        }
    e.noiseFloor = 4.0;
    e.noiseSlope = 0.3;
    movers.push_back(person(kDark, kDark * 0.8f, {{104, -0.05, 0.55}, {300, 1.05, 0.6}}));
    movers.push_back(person(kBlue, kDark, {{130, 1.05, 0.82}, {360, -0.05, 0.86}}));
    movers.push_back(person(kBeige, kGrey, {{200, 0.1, 1.1}, {380, 0.05, -0.1}}));
    movers.push_back(person(kRed, kDark, {{220, 0.9, -0.1}, {400, 0.95, 1.1}}));
    movers.push_back(car(kGrey, {{250, 1.15, 0.84}, {330, -0.15, 0.82}}));
}

// Grey frames of low contrast: warm people and a warm car a few levels above the ground.
void HardScene::Impl::modeThermal() {
    SceneEffects &e = effects;
    e.grey = true;
    cv::Mat grey, mapped, wide;
    cv::cvtColor(footage->street, grey, cv::COLOR_RGB2GRAY);
    const double ground = 92.0, mean = cv::mean(grey)[0];
    grey.convertTo(mapped, CV_32F, 0.3, ground - 0.3 * mean);
    cv::cvtColor(mapped, wide, cv::COLOR_GRAY2RGB);
    cv::resize(wide, plate4, cv::Size(wide.cols * kSceneSub, wide.rows * kSceneSub), 0, 0, cv::INTER_NEAREST);
    auto warm = [](double level) { return cv::Vec3f(1, 1, 1) * static_cast<float>(level); };
    movers.push_back(person(warm(ground + 12), warm(ground + 8), {{104, -0.05, 0.55}, {300, 1.05, 0.6}}));
    movers.push_back(person(warm(ground + 10), warm(ground + 6), {{130, 1.05, 0.72}, {360, -0.05, 0.68}}));
    movers.push_back(person(warm(ground + 14), warm(ground + 9), {{220, 0.2, 1.1}, {400, 0.55, -0.1}}));
    movers.push_back(car(warm(ground + 10), {{240, 1.15, 0.84}, {330, -0.15, 0.83}}));
    movers.back().second = warm(ground + 4);
    for (Mover &m : movers) m.skin = warm(ground + 16);
    e.noiseFloor = 3.0;
    e.noiseSlope = 0.05;
}

void HardScene::Impl::modeSnow() {
    SceneEffects &e = effects;
    e.flakes = 220;
    e.haze = 0.15;
    addPassers();
    movers.push_back(car(kRed, {{180, -0.15, 0.84}, {280, 1.15, 0.82}}));
    movers.push_back(person(kGreen, kDark, {{260, 1.05, 0.42}, {400, 0.35, 0.45}}));
}

// People and cars in view in every training frame, all with shadows.
void HardScene::Impl::modeCrowdedTraining() {
    SceneEffects &e = effects;
    e.softShadows = true;
    stream(movers, person(kRed, kDark, {{0, 0, 0}, {1, 0, 0}}), rows, cols, 14, -150, 400, 160, 0.35, 0.8, seed + 3);
    stream(movers, car(kWhite, {{0, 0, 0}, {1, 0, 0}}), rows, cols, 70, -40, 400, 50, 0.84, 0.86, seed + 5);
    for (Mover &m : movers) m.shadow = true;
}

// Two boats creep over rippling water, each pushing foam along its
// hull and leaving a trail of it; people walk on the quay.
void HardScene::Impl::modeBoat() {
    SceneEffects &e = effects;
    e.water = cv::Rect2d(0.0, 0.3, 1.0, 0.7);
    Mover one = car(kWhite, {{90, -0.12, 0.55}, {400, 0.12, 0.55}});
    one.h = 0.1 * rows;
    Mover two = car(kRed, {{150, 1.12, 0.8}, {400, 0.9, 0.8}});
    two.h = 0.1 * rows;
    two.second = kWhite * 0.9f;
    movers.push_back(one);
    movers.push_back(two);
    e.wakes = {0, 1};
    movers.push_back(person(kBlue, kBeige, {{110, -0.05, 0.16}, {330, 1.05, 0.18}}));
    movers.push_back(person(kYellow, kDark, {{200, 1.05, 0.2}, {400, 0.2, 0.17}}));
}

void HardScene::Impl::modeCleanStreet() {
    addPassers();
    movers.push_back(car(kBlue, {{160, 1.15, 0.84}, {260, -0.15, 0.82}}));
    movers.push_back(person(kGreen, kBeige, {{250, -0.05, 0.4}, {400, 0.8, 0.42}}));
}

// A street at a few frames a second: people jump ten pixels from
// frame to frame, cars forty; the exposure flickers a little.
void HardScene::Impl::modeLowFrameRate() {
    SceneEffects &e = effects;
    e.pace = 6.0;
    e.softShadows = true;
    stream(movers, person(kRed, kDark, {{0, 0, 0}, {1, 0, 0}}), rows, cols, 45, 500, 6 * frames, 200, 0.35, 0.8, seed + 7);
    stream(movers, car(kWhite, {{0, 0, 0}, {1, 0, 0}}), rows, cols, 170, 560, 6 * frames, 60, 0.84, 0.86, seed + 9);
    for (Mover &m : movers) m.shadow = true;
    Random rng(seed * 3u + 1u);
    e.gain.assign(static_cast<std::size_t>(frames) + 1, 1.0);
    for (double &g : e.gain) g = 1.0 + std::clamp(0.02 * rng.normal(), -0.04, 0.04);
}

// The camera shakes by up to 3 pixels and rolls by up to half a degree.
void HardScene::Impl::modeJitterRotation() {
    addPassers();
    movers.push_back(car(kBlue, {{160, 1.15, 0.84}, {260, -0.15, 0.82}}));
    movers.push_back(person(kGreen, kBeige, {{250, -0.05, 0.4}, {400, 0.8, 0.42}}));
    randomShake(1.2, 3.0, 0.5);
}

void HardScene::Impl::buildMode() {
    pattern = texturePattern(footage->foliage.front());
    shake.assign(static_cast<std::size_t>(frames) + 1, cv::Point(0, 0));
    static const struct {
        const char *category;
        void (HardScene::Impl::*build)();
    } scenes[] = {
        {"gainJump", &HardScene::Impl::modeGainJump},
        {"lightDrop", &HardScene::Impl::modeLightDrop},
        {"hardMix", &HardScene::Impl::modeHardMix},
        {"night", &HardScene::Impl::modeNight},
        {"thermal", &HardScene::Impl::modeThermal},
        {"snow", &HardScene::Impl::modeSnow},
        {"crowdedTraining", &HardScene::Impl::modeCrowdedTraining},
        {"boat", &HardScene::Impl::modeBoat},
        {"cleanStreet", &HardScene::Impl::modeCleanStreet},
        {"lowFrameRate", &HardScene::Impl::modeLowFrameRate},
        {"jitterRotation", &HardScene::Impl::modeJitterRotation},
    };
    for (const auto &scene : scenes)
        if (category == scene.category) (this->*scene.build)();
    // Every object carries the real texture; people have limbs.
    Random rng(seed * 977u + 5u);
    for (Mover &m : movers) {
        m.limbs = m.kind == Kind::Person;
        m.texture = &pattern;
        m.origin = cv::Point2d(rng.uniform() * pattern.cols, rng.uniform() * pattern.rows);
        m.amplitude = effects.grey ? 0.04 : 0.35;
    }
}

} // namespace backdrop::runner
