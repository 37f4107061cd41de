/*
 * Composites synthetic test videos on real footage and labels each pixel exactly. Loading turns
 * one video into a person-free street plate and keeps the other as moving foliage; the constructor
 * then checks the category, enlarges the plate and fills in movers, occluders, shake and effects.
 * Rendering a frame works on a canvas kSub times finer than the output: background, shadows,
 * objects, snow, optional roll, then area averaging down to frame size. Labels come from object
 * and shadow masks that go through the same geometry, and light and noise are applied afterwards,
 * so they cannot change a label. Rendering only reads the built scene.
 */
#include "synth/HardScene.h"
#include "synth/HardSceneImpl.h"
#include "base/AtomicFile.h"
#include "synth/Sprites.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace backdrop::runner {

using synth::Kind;
using synth::Mover;
using synth::Occluder;
using synth::Random;

// The constructor checks its category against this list and prints it, in this order, when the
// name is unknown.
const std::vector<std::string> &hardCategories() {
    static const std::vector<std::string> names = {"busyStreet", "parkedLightChange", "standingPerson", "castShadow",
                                                   "camouflage", "subpixelJitter", "foliage", "shortClip"};
    return names;
}

namespace {

constexpr int kSub = kSceneSub;
constexpr int kMargin = kSceneMargin;
constexpr std::size_t kFoliageFrames = 52;

// Appends every step-th frame to out as float RGB at the given size and throws if the video gives
// none, so callers may rely on at least one element. The returned Mat shares its pixels with the
// first element.
cv::Mat readFrames(const std::string &path, int step, int rows, int cols, std::vector<cv::Mat> &out) {
    cv::VideoCapture video(path);
    if (!video.isOpened()) throw std::runtime_error("cannot read " + path);
    cv::Mat frame, small;
    for (int i = 0; video.read(frame); ++i) {
        // Skipped frames are still decoded, because the video is read in sequence. A step of 8
        // keeps frames 0, 8, 16 and so on.
        if (i % step) continue;
        cv::resize(frame, small, cv::Size(cols, rows), 0, 0, cv::INTER_AREA);
        cv::cvtColor(small, small, cv::COLOR_BGR2RGB);
        small.convertTo(small, CV_32FC3);
        // The clone gives each stored frame its own pixels, independent of the scratch Mat that
        // the next iteration reuses.
        out.push_back(small.clone());
    }
    if (out.empty()) throw std::runtime_error(path + " holds no frames");
    return out.front();
}

} // namespace

HardFootage loadHardFootage(const std::string &dir, int rows, int cols) {
    const fs::path street = fs::path(dir) / "vtest.avi", foliage = fs::path(dir) / "tree.avi";
    for (const fs::path &p : {street, foliage})
        if (!fs::is_regular_file(p))
            throw std::runtime_error("the hard scenes are made of real footage: " + p.string() +
                                     " not found (--footage DIR names the folder that holds vtest.avi and tree.avi)");
    HardFootage f;
    f.rows = rows;
    f.cols = cols;
    // Per-pixel median of every 8th frame: the people walk on, the street stays.
    std::vector<cv::Mat> samples;
    // The plate is kMargin pixels larger on every side, so that a shaken camera window can move
    // without leaving it.
    readFrames(street.string(), 8, rows + 2 * kMargin, cols + 2 * kMargin, samples);
    f.street.create(rows + 2 * kMargin, cols + 2 * kMargin, CV_32FC3);
    std::vector<float> values(samples.size());
    for (int r = 0; r < f.street.rows; ++r)
        for (int c = 0; c < f.street.cols; ++c)
            for (int k = 0; k < 3; ++k) {
                // Refilled for every channel of every pixel, since nth_element below reorders the
                // values.
                for (std::size_t i = 0; i < samples.size(); ++i) values[i] = samples[i].at<cv::Vec3f>(r, c)[k];
                // A partial sort is enough to put the middle value in place. With an even count
                // this is the upper of the two middle values: of 100 samples, the 51st smallest.
                std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
                f.street.at<cv::Vec3f>(r, c)[k] = values[values.size() / 2];
            }
    readFrames(foliage.string(), 1, rows, cols, f.foliage);
    // From frame 53 on a hand reaches into that video: only the foliage before it is background.
    if (f.foliage.size() > kFoliageFrames) f.foliage.resize(kFoliageFrames);
    return f;
}

// Keys come in as time, x and y, with the position of the mover's centre as fractions of the
// frame. At 320 by 240 a person is 13.4 wide and 38.4 high, so a key at x = -0.05 puts the centre
// at -16 and the whole figure outside the left edge.
Mover HardScene::Impl::person(cv::Vec3f shirt, cv::Vec3f trousers, std::vector<cv::Vec3d> keys) const {
    Mover m{Kind::Person, 0.042 * cols, 0.16 * rows, shirt, trousers, std::move(keys)};
    // Key times go through T, as do the thresholds in light(), so motion and light changes keep
    // their relative timing.
    for (auto &k : m.keys) k = cv::Vec3d(T(k[0]), k[1] * cols, k[2] * rows);
    return m;
}

// Takes keys in the same form as person(). At 320 columns a car is 70.4 wide, so it needs -0.15 or
// 1.15 to start out of sight: a centre at -48 leaves its front at -12.8. The second colour is
// fixed here; a scene that wants another must overwrite it.
Mover HardScene::Impl::car(cv::Vec3f body, std::vector<cv::Vec3d> keys) const {
    Mover m{Kind::Car, 0.22 * cols, 0.12 * rows, body, cv::Vec3f(52, 62, 74), std::move(keys)};
    for (auto &k : m.keys) k = cv::Vec3d(T(k[0]), k[1] * cols, k[2] * rows);
    return m;
}

// Mean RGB of a part of the street plate, given as fractions of the frame. The kMargin offset
// skips the plate's extra border, so the fractions mean the same place as in a mover's keys when
// the camera is at rest.
cv::Vec3f HardScene::Impl::plateColour(double fx0, double fy0, double fx1, double fy1) const {
    const cv::Rect box(kMargin + static_cast<int>(fx0 * cols), kMargin + static_cast<int>(fy0 * rows),
                       static_cast<int>((fx1 - fx0) * cols), static_cast<int>((fy1 - fy0) * rows));
    const cv::Scalar m = cv::mean(footage->street(box));
    return cv::Vec3f(static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2]));
}

// The constructor has already rejected unknown names, so a category that is not a failure mode
// must be one of the hard categories.
void HardScene::Impl::build() {
    const auto &modes = failureModeCategories();
    if (std::find(modes.begin(), modes.end(), category) != modes.end()) buildMode();
    else buildHard();
}

// Fills in the occluders and movers of one category, then the camera offsets. The order of the
// pushes matters: drawObjects paints in list order, so a later mover covers an earlier one.
void HardScene::Impl::buildHard() {
    const cv::Vec3f red(176, 50, 46), blue(46, 70, 148), dark(50, 48, 56), green(68, 118, 62), yellow(206, 176, 58),
        white(224, 224, 218), beige(168, 148, 118), purple(110, 60, 120), grey(70, 70, 72);
    const bool street = category != "foliage";
    if (street) {
        // A lamp post and a sign in front of everything.
        occluders.push_back({cv::Rect2d(0.36 * cols, 0.18 * rows, 3.0, 0.62 * rows), cv::Vec3f(40, 42, 46)});
        // Centred on the post: 9 pixels to the left, the post's 3, and 9 to the right make 21. It
        // is pushed second and so is painted over the post.
        occluders.push_back({cv::Rect2d(0.36 * cols - 9, 0.18 * rows, 21.0, 13.0), cv::Vec3f(28, 86, 168)});
    }
    // People crossing at sub-pixel speeds while the model is scored.
    auto passers = [&] {
        // Default scoring starts at frame 101, so with default options these key times all fall
        // after the training frames.
        movers.push_back(person(red, dark, {{104, -0.05, 0.55}, {300, 1.05, 0.6}}));
        movers.push_back(person(blue, beige, {{130, 1.05, 0.72}, {360, -0.05, 0.68}}));
        movers.push_back(person(yellow, blue, {{220, 0.2, 1.1}, {400, 0.55, -0.1}}));
    };
    if (category == "busyStreet") {
        passers();
        movers.push_back(person(green, dark, {{20, -0.05, 0.4}, {95, 0.6, 0.45}, {200, 1.05, 0.5}}));
        movers.push_back(person(purple, grey, {{150, 0.8, -0.1}, {330, 0.75, 1.1}}));
        movers.push_back(car(white, {{240, 1.15, 0.85}, {330, -0.15, 0.83}}));
    } else if (category == "parkedLightChange") {
        // A car parks, the light dims while it stands, it leaves; the light changes again.
        movers.push_back(car(red, {{110, -0.15, 0.78}, {140, 0.5, 0.78}, {300, 0.5, 0.78}, {335, 1.15, 0.78}}));
        movers.push_back(person(blue, beige, {{120, 1.05, 0.5}, {320, -0.05, 0.45}}));
        movers.push_back(person(green, dark, {{330, -0.05, 0.62}, {400, 0.45, 0.58}}));
    } else if (category == "standingPerson") {
        // People who stand through training, then walk away.
        movers.push_back(person(red, dark, {{1, 0.28, 0.5}, {130, 0.28, 0.5}, {260, 1.05, 0.55}}));
        movers.push_back(person(yellow, blue, {{1, 0.7, 0.66}, {112, 0.7, 0.66}, {200, -0.05, 0.7}}));
        movers.push_back(person(blue, beige, {{210, 1.05, 0.4}, {400, 0.3, 0.42}}));
    } else if (category == "castShadow") {
        // Hard shadows on the textured ground, and dark grey objects that are not shadows.
        passers();
        movers.push_back(person(grey, grey * 0.9f, {{150, -0.05, 0.45}, {390, 1.05, 0.5}}));
        movers.push_back(car(grey, {{200, 1.15, 0.8}, {300, -0.15, 0.82}}));
        movers.push_back(car(white, {{300, -0.15, 0.86}, {390, 1.15, 0.84}}));
        // Runs after all pushes of this branch; a mover added later would keep its own setting and
        // might cast no shadow.
        for (Mover &m : movers) m.shadow = true;
    } else if (category == "camouflage") {
        // Clothes and a car in the colours of the ground they cross.
        const cv::Vec3f a = plateColour(0.0, 0.45, 1.0, 0.65), b = plateColour(0.0, 0.7, 1.0, 0.9);
        // The factors keep the clothes within 6 percent of the mean ground colour: a mean of 100
        // gives a shirt of 106 and trousers of 94.
        movers.push_back(person(a * 1.06f, a * 0.94f, {{104, -0.05, 0.55}, {330, 1.05, 0.56}}));
        movers.push_back(person(b * 0.93f, b * 1.05f, {{140, 1.05, 0.8}, {380, -0.05, 0.78}}));
        movers.push_back(car(b * 1.08f, {{200, -0.15, 0.7}, {320, 1.15, 0.72}}));
        // Replaces the fixed second colour set by car(). It must directly follow that push,
        // because back() has to be the car.
        movers.back().second = b * 0.8f;
        // A clearly coloured person for contrast with the camouflaged movers.
        movers.push_back(person(red, dark, {{250, 0.5, 1.1}, {400, 0.5, 0.3}}));
    } else if (category == "subpixelJitter") {
        passers();
        movers.push_back(car(blue, {{160, 1.15, 0.84}, {260, -0.15, 0.82}}));
    } else if (category == "foliage") {
        movers.push_back(person(red, dark, {{104, -0.05, 0.62}, {280, 1.05, 0.66}}));
        movers.push_back(person(white, blue, {{180, 1.05, 0.75}, {400, 0.2, 0.72}}));
        movers.push_back(person(yellow, dark, {{240, 0.6, 1.1}, {400, 0.65, 0.5}}));
    } else if (category == "shortClip") {
        // 40 frames: one walker already there while the model trains.
        movers.push_back(person(red, dark, {{1, 0.1, 0.55}, {40, 0.5, 0.57}}));
        movers.push_back(person(blue, beige, {{18, 1.05, 0.7}, {40, 0.75, 0.68}}));
        movers.push_back(car(white, {{22, -0.15, 0.84}, {40, 0.45, 0.84}}));
    }
    // One entry more than there are frames, because frames count from 1 and render() indexes by t;
    // entry 0 belongs to no written frame.
    shake.assign(static_cast<std::size_t>(frames) + 1, cv::Point(0, 0));
    if (category == "subpixelJitter") randomShake(0.6, 1.5, 0.0);
}

// Camera offsets per frame: normal steps of `sigma` pixels clamped to
// `largest`; with `roll`, also a roll of up to that many degrees.
void HardScene::Impl::randomShake(double sigma, double largest, double roll) {
    // Offsets and roll use separate generators, so asking for a roll leaves the sequence of
    // offsets unchanged.
    Random rng(seed * 31u + 17u);
    for (cv::Point &s : shake) {
        auto step = [&] {
            // Offsets are stored in canvas samples, not pixels, so the smallest camera step is
            // 1/kSub of a pixel. The clamp also bounds how far background() moves its crop, which
            // must stay inside the plate's margin.
            return static_cast<int>(std::lround(std::clamp(sigma * rng.normal(), -largest, largest) * kSub));
        };
        s = cv::Point(step(), step());
    }
    // effects.angle stays empty here, and render() takes that as the sign to skip the warp.
    if (roll <= 0.0) return;
    Random turn(seed * 53u + 29u);
    effects.angle.assign(shake.size(), 0.0);
    // The spread is 0.4 of the limit: with a roll of 1 degree, the standard deviation is 0.4 and
    // the clamp acts from 2.5 deviations on.
    for (double &a : effects.angle) a = std::clamp(0.4 * roll * turn.normal(), -roll, roll);
}

// Gain for channel k, in RGB order, at frame t. Other categories get exactly 1 here, and their
// light changes come through the effects that sense() applies.
double HardScene::Impl::light(int t, int k) const {
    if (category != "parkedLightChange") return 1.0;
    // Dims by a fifth while the car is parked, a little bluer; a lamp lifts it after the car has gone.
    double g = 1.0;
    if (t > T(160)) g = 1.0 - 0.2 * std::min(1.0, (t - T(160)) / T(100));
    // Added to the dimmed value, so after a full dimming to 0.8 the light ends at 0.9 and does not
    // return to 1.
    if (t > T(350)) g += 0.1 * std::min(1.0, (t - T(350)) / T(20));
    const double tint[3] = {-0.15, -0.05, 0.1};
    // The tint grows with the distance from full light and vanishes at g = 1. At g = 0.8 the
    // channels get 0.776, 0.792 and 0.816, so red loses most and blue least.
    return g * (1.0 + (1.0 - g) * tint[k]);
}


// Returns a fine canvas that the caller may paint on. The offset s is in canvas samples and moves
// the street crop; the foliage video fills the frame whatever s is.
cv::Mat HardScene::Impl::background(int t, cv::Point s) const {
    const int R4 = rows * kSub, C4 = cols * kSub;
    cv::Mat canvas;
    if (category == "foliage") {
        // The foliage video forwards then backwards, as long as the scene needs.
        const int n = static_cast<int>(footage->foliage.size()), period = std::max(1, 2 * n - 2);
        // With 52 frames the period is 102: t = 52 shows the last index 51, t = 53 gives 52 and
        // folds back to 50, and t = 103 starts again at 0, so neither end is shown twice in a row.
        // t must be at least 1, or the index would be negative.
        int i = (t - 1) % period;
        if (i >= n) i = period - i;
        cv::resize(footage->foliage[static_cast<std::size_t>(i)], canvas, cv::Size(C4, R4), 0, 0, cv::INTER_NEAREST);
    } else {
        // The crop is only a view into plate4. Without the clone, shadows and objects would be
        // painted into the plate and show up in every later frame.
        canvas = plate4(cv::Rect(kMargin * kSub + s.x, kMargin * kSub + s.y, C4, R4)).clone();
    }
    if (!effects.water.empty()) drawWater(t, s, canvas);
    return canvas;
}

// Water: the foliage mirrored in it, broken up by ripples that travel, and
// glints where the waves face the light. Made at frame resolution.
void HardScene::Impl::drawWater(int t, cv::Point s, cv::Mat &canvas) const {
    // The water area is given as fractions of the frame and has to lie inside it, since the result
    // is copied into a sub-rectangle of the canvas.
    const cv::Rect2d &w = effects.water;
    const int r0 = static_cast<int>(w.y * rows), r1 = static_cast<int>((w.y + w.height) * rows);
    const int c0 = static_cast<int>(w.x * cols), c1 = static_cast<int>((w.x + w.width) * cols);
    const int n = static_cast<int>(footage->foliage.size()), period = std::max(1, 2 * n - 2);
    int i = (t - 1) % period;
    if (i >= n) i = period - i;
    const cv::Mat &tree = footage->foliage[static_cast<std::size_t>(i)];
    cv::Mat surface(r1 - r0, c1 - c0, CV_32FC3);
    const double ox = s.x / static_cast<double>(kSub), oy = s.y / static_cast<double>(kSub);
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c) {
            const double x = c + ox, y = r + oy; // on the water, which stays where it is
            const double dx = 1.8 * std::sin(0.35 * y + 0.19 * t) + 0.8 * std::sin(0.11 * x - 0.07 * t);
            const double dy = 0.6 * std::sin(0.23 * x + 0.13 * t);
            const int sx = std::clamp(static_cast<int>(std::lround(x + dx)), 0, cols - 1);
            // Mirrors the foliage: the top row of the water reads the bottom row of the video, and
            // each row further down reads 0.8 of a row higher. With 240 rows, 50 rows down reads
            // row 199 before the ripple. The clamp catches what the ripples push outside.
            const int sy = std::clamp(static_cast<int>(std::lround(rows - 1 - (y - r0) * 0.8 + dy)), 0, rows - 1);
            const double wave = std::sin(0.8 * x + 0.5 * y - 0.3 * t) * std::sin(0.37 * x - 0.61 * y + 0.23 * t);
            // The sixth power leaves only the crests bright: a wave of 1 adds 70, a wave of 0.5
            // about 1. Foam is worked out only when some mover leaves a wake.
            const double glint = (wave > 0 ? 70.0 * std::pow(wave, 6) : 0.0) + (effects.wakes.empty() ? 0.0 : 110.0 * foam(t, x, y));
            const cv::Vec3f f = tree.at<cv::Vec3f>(sy, sx);
            // Dims the reflection and shifts it to blue: a foliage pixel of 100, 100, 100 without
            // glint becomes 53, 80, 102.
            surface.at<cv::Vec3f>(r - r0, c - c0) =
                cv::Vec3f(static_cast<float>(0.35 * f[0] + 18 + glint), static_cast<float>(0.42 * f[1] + 38 + glint),
                          static_cast<float>(0.5 * f[2] + 52 + glint));
        }
    cv::Mat big;
    cv::resize(surface, big, cv::Size((c1 - c0) * kSub, (r1 - r0) * kSub), 0, 0, cv::INTER_NEAREST);
    // This happens before shadows and movers are drawn, so a boat is painted over its own foam.
    big.copyTo(canvas(cv::Rect(c0 * kSub, r0 * kSub, big.cols, big.rows)));
}

// A boat pushes a wave along its hull and leaves a trail of foam that
// widens and fades behind it, broken up by small travelling waves.
double HardScene::Impl::foam(int t, double x, double y) const {
    double most = 0.0;
    // Wakes are indices into movers, so the order of that list must not change once they are set.
    for (std::size_t i : effects.wakes) {
        const Mover &m = movers[i];
        double bx, by;
        if (!m.at(t * effects.pace, bx, by)) continue;
        const double heading = m.keys.back()[1] >= m.keys.front()[1] ? 1.0 : -1.0;
        // Positive behind the stern, negative beside the hull. For a boat 70 wide at bx = 160
        // heading right, the stern is at 125: x = 105 gives 20 and x = 135 gives -10.
        const double behind = (bx - heading * 0.5 * m.w - x) * heading; // from the stern, backwards
        // The reach runs from 0.2 of a hull length ahead of the bow to three lengths behind the
        // stern.
        if (behind < -1.2 * m.w || behind > 3.0 * m.w) continue;
        const double along = std::max(0.0, behind);
        const double half = 0.5 * m.h + 6.0 + 0.3 * along, side = std::fabs(y - by);
        if (side >= half + 5.0) continue;
        // Falls from 1 to 0 over 10 pixels centred on the foam's half width, and is smoothed by
        // the cubic in the last step.
        const double edge = std::clamp((half + 5.0 - side) / 10.0, 0.0, 1.0);
        // The trail drops to about 37 percent at 1.2 hull lengths behind the stern. The second
        // factor rises from 0 to 1 between the front limit and the bow, so the foam has no hard
        // front edge.
        const double fade = std::exp(-along / (1.2 * m.w)) * std::clamp((behind + 1.2 * m.w) / (0.2 * m.w), 0.0, 1.0);
        const double ripple = 0.7 + 0.3 * std::sin(0.55 * x + 0.8 * y - 0.35 * t) * std::sin(0.31 * x - 0.47 * y + 0.29 * t);
        most = std::max(most, edge * edge * (3.0 - 2.0 * edge) * fade * ripple);
    }
    return most;
}

namespace {

// Calls visit for each canvas sample in a box given in frame pixels, passing the sample's indices
// and its centre in frame pixels. The range is clipped to the canvas, so a box partly outside is
// cut and one wholly outside visits nothing; callers need no bounds checks.
template <typename Visit>
void sampleBox(int R4, int C4, double x0, double y0, double x1, double y1, Visit &&visit) {
    const int r0 = std::max(0, static_cast<int>(std::floor(y0 * kSub))), r1 = std::min(R4, static_cast<int>(std::ceil(y1 * kSub)));
    const int c0 = std::max(0, static_cast<int>(std::floor(x0 * kSub))), c1 = std::min(C4, static_cast<int>(std::ceil(x1 * kSub)));
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c) visit(r, c, (c + 0.5) / kSub, (r + 0.5) / kSub);
}

} // namespace

// Shadows first, so that every object stands over every shadow. The light
// falls from the upper left: a point `up` pixels above the foot line lands
// 0.8 up to the right and 0.35 up below it. Soft shadows are found first
// and darken the ground by their blurred cover.
void HardScene::Impl::drawShadows(double st, double ox, double oy, cv::Mat &canvas, cv::Mat &shadow) const {
    const bool soft = effects.softShadows;
    cv::Vec3f colour;
    for (const Mover &m : movers) {
        double x, y;
        if (!m.shadow || !m.at(st, x, y)) continue;
        x -= ox;
        y -= oy;
        const double foot = y + 0.5 * m.h;
        // The box holds the whole projection: the top of the mover, m.h above the foot line, lands
        // 0.8 m.h to the right and 0.35 m.h below it.
        sampleBox(canvas.rows, canvas.cols, x - 0.5 * m.w, foot, x + 0.5 * m.w + 0.8 * m.h, foot + 0.35 * m.h,
                  [&](int r, int c, double px, double py) {
                      // Works backwards from the ground to the mover. A sample 7 pixels below the
                      // foot line has up = 20, so the shape is tested 16 pixels to the left and 20
                      // above the foot line; shade() then decides whether the light is blocked
                      // there.
                      const double up = (py - foot) / 0.35;
                      // A sample that is already in shadow is skipped, so crossing shadows do not
                      // darken the ground twice. The colour from shade() is not used here.
                      if (up < 0 || shadow.at<float>(r, c) > 0 || !m.shade(px - 0.8 * up - x, foot - up - y, st, colour))
                          return;
                      if (!soft) {
                          cv::Vec3f &v = canvas.at<cv::Vec3f>(r, c);
                          // Blue is dimmed least, as open shade is lit by the sky.
                          v = cv::Vec3f(v[0] * 0.55f, v[1] * 0.58f, v[2] * 0.68f);
                      }
                      shadow.at<float>(r, c) = 1.f;
                  });
    }
    if (!soft) return;
    // The deviation is 1.2 frame pixels, scaled to canvas samples. The blurred mask also feeds the
    // ground truth, so the soft rim is labelled as shadow too.
    cv::GaussianBlur(shadow, shadow, cv::Size(0, 0), 1.2 * kSub);
    for (int r = 0; r < canvas.rows; ++r)
        for (int c = 0; c < canvas.cols; ++c) {
            const float a = shadow.at<float>(r, c);
            if (a <= 0.f) continue;
            cv::Vec3f &v = canvas.at<cv::Vec3f>(r, c);
            // Full cover gives the same factors as a hard shadow, 0.55, 0.58 and 0.68; half cover
            // takes away half as much.
            v = cv::Vec3f(v[0] * (1.f - 0.45f * a), v[1] * (1.f - 0.42f * a), v[2] * (1.f - 0.32f * a));
        }
}

// Paints movers in list order and then the occluders, keeping the masks in step with the picture.
// It must follow drawShadows, whose marks it clears wherever something stands in front of the
// ground.
void HardScene::Impl::drawObjects(double st, double ox, double oy, cv::Mat &canvas, cv::Mat &object,
                                  cv::Mat &shadow) const {
    cv::Vec3f colour;
    for (const Mover &m : movers) {
        double x, y;
        if (!m.at(st, x, y)) continue;
        x -= ox;
        y -= oy;
        sampleBox(canvas.rows, canvas.cols, x - 0.5 * m.w, y - 0.5 * m.h, x + 0.5 * m.w, y + 0.5 * m.h,
                  [&](int r, int c, double px, double py) {
                      if (!m.shade(px - x, py - y, st, colour)) return;
                      canvas.at<cv::Vec3f>(r, c) = colour;
                      object.at<float>(r, c) = 1.f;
                      shadow.at<float>(r, c) = 0.f;
                  });
    }
    // Occluders clear both masks: a person or shadow hidden behind the post must be labelled
    // static, since the camera sees only the post.
    for (const Occluder &o : occluders)
        sampleBox(canvas.rows, canvas.cols, o.box.x - ox, o.box.y - oy, o.box.x + o.box.width - ox,
                  o.box.y + o.box.height - oy, [&](int r, int c, double, double) {
                      canvas.at<cv::Vec3f>(r, c) = o.colour;
                      object.at<float>(r, c) = 0.f;
                      shadow.at<float>(r, c) = 0.f;
                  });
}

// Flakes of 2 to 3 pixels, bright and half transparent, falling and
// drifting in front of everything; they are weather, not objects.
void HardScene::Impl::drawSnow(int t, cv::Mat &canvas) const {
    // Seeded without t, so each frame draws the same flakes with the same start, speed and size,
    // and only t moves them. The order of the draws below is therefore part of the result.
    Random rng(seed * 7919u + 13u);
    for (int i = 0; i < effects.flakes; ++i) {
        const double x0 = rng.uniform() * cols, y0 = rng.uniform() * rows, fall = 1.0 + 2.0 * rng.uniform();
        const double drift = 0.6 * (rng.uniform() - 0.5), phase = 6.28 * rng.uniform();
        const double radius = 1.0 + 0.5 * rng.uniform(), alpha = 0.45 + 0.35 * rng.uniform();
        // Runs from 4 pixels above the frame to 4 below it and wraps there. The radius is at most
        // 1.5, so the jump is out of sight. With 240 rows, y0 = 100 and fall = 2, frame 100 gives
        // 300, which wraps to 52 and ends at 48.
        const double y = std::fmod(y0 + fall * t, rows + 8.0) - 4.0;
        // Adding 4 * cols keeps the argument of fmod positive under leftward drift, which is at
        // most 0.3 pixels a frame; at 320 columns that covers over 4000 frames.
        const double x = std::fmod(x0 + drift * t + 2.0 * std::sin(0.05 * t + phase) + 4.0 * cols, cols);
        sampleBox(canvas.rows, canvas.cols, x - radius, y - radius, x + radius, y + radius,
                  [&](int r, int c, double px, double py) {
                      if ((px - x) * (px - x) + (py - y) * (py - y) > radius * radius) return;
                      cv::Vec3f &v = canvas.at<cv::Vec3f>(r, c);
                      // Only the canvas is blended. The masks are left alone, so a flake does not
                      // alter the ground truth.
                      v = v * static_cast<float>(1.0 - alpha) + cv::Vec3f(236, 238, 242) * static_cast<float>(alpha);
                  });
    }
}

void HardScene::Impl::render(int t, cv::Mat &bgr, cv::Mat &truth) const {
    const int R4 = rows * kSub, C4 = cols * kSub;
    const cv::Point s = shake[static_cast<std::size_t>(std::clamp(t, 0, frames))];
    // Movers follow this scaled time, while background, snow, light and noise follow the frame
    // number t.
    const double st = t * effects.pace; // scene time
    cv::Mat canvas = background(t, s);
    cv::Mat object = cv::Mat::zeros(R4, C4, CV_32F), shadow = cv::Mat::zeros(R4, C4, CV_32F);
    const double ox = s.x / static_cast<double>(kSub), oy = s.y / static_cast<double>(kSub); // world to frame
    drawShadows(st, ox, oy, canvas, shadow);
    drawObjects(st, ox, oy, canvas, object, shadow);
    if (effects.flakes) drawSnow(t, canvas);
    if (!effects.angle.empty()) {
        // The camera rolls about the frame's centre.
        const double a = effects.angle[static_cast<std::size_t>(std::clamp(t, 0, frames))];
        // All three layers turn by the same matrix, so the labels stay on the picture. Uncovered
        // corners are filled by reflection in the picture but with 0 in the masks, so no object or
        // shadow is claimed there.
        const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(0.5f * C4, 0.5f * R4), a, 1.0);
        cv::warpAffine(canvas, canvas, turn, canvas.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
        cv::warpAffine(object, object, turn, object.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        cv::warpAffine(shadow, shadow, turn, shadow.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    }
    cv::Mat rgb, cover, shade;
    // Area averaging turns the samples of each pixel into one value: anti-aliased colour here, and
    // the covered fraction for the two masks.
    cv::resize(canvas, rgb, cv::Size(cols, rows), 0, 0, cv::INTER_AREA);
    cv::resize(object, cover, cv::Size(cols, rows), 0, 0, cv::INTER_AREA);
    cv::resize(shadow, shade, cv::Size(cols, rows), 0, 0, cv::INTER_AREA);
    truth.create(rows, cols, CV_8UC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const float a = cover.at<float>(r, c), b = shade.at<float>(r, c);
            // Objects win over shadow: full cover gives 255, half cover 170 even if the rest is
            // shaded, and no cover with a quarter in shadow 50. The small tolerances absorb
            // rounding in the averages.
            truth.at<uint8_t>(r, c) = a > 0.999f ? 255 : a > 0.001f ? 170 : b > 0.001f ? 50 : 0;
        }
    sense(t, rgb, bgr);
}

// The light and the sensor: the scene's light (over time, over the frame,
// and the camera's exposure while a mover is in view), haze, then sensor
// noise whose variance grows with the signal, partly shared by the three
// channels (wholly in grey video).
void HardScene::Impl::sense(int t, const cv::Mat &rgb, cv::Mat &bgr) const {
    const SceneEffects &e = effects;
    double exposure = e.gain.empty() ? 1.0 : e.gain[static_cast<std::size_t>(std::clamp(t, 0, frames))];
    // The entries run parallel to movers, entry i belonging to mover i, so there must not be more
    // of them than movers.
    for (std::size_t i = 0; i < e.exposure.size(); ++i) {
        double x, y;
        // True while any part of the mover's width is inside the frame: at 320 columns and a width
        // of 70.4, for centres between -35.2 and 355.2. Factors of several visible movers
        // multiply.
        if (movers[i].at(t * e.pace, x, y) && std::fabs(x - 0.5 * cols) < 0.5 * (cols + movers[i].w))
            exposure *= e.exposure[i];
    }
    // A fresh generator for each frame, seeded from the scene seed and t, lets frames be rendered
    // in any order or alone with the same noise. The unsigned product may wrap, which is well
    // defined.
    Random rng(seed * 104729u + static_cast<unsigned>(t) * 2654435761u);
    bgr.create(rows, cols, CV_8UC3);
    const double g[3] = {light(t, 0) * exposure, light(t, 1) * exposure, light(t, 2) * exposure};
    const bool flat = e.light.empty();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const cv::Vec3f v = rgb.at<cv::Vec3f>(r, c);
            const double here = flat ? 1.0 : e.light.at<float>(r, c);
            const double common = rng.normal();
            cv::Vec3b &out = bgr.at<cv::Vec3b>(r, c);
            for (int k = 0; k < 3; ++k) {
                double signal = (e.grey ? (v[0] + v[1] + v[2]) / 3.0 : v[k]) * g[k] * here;
                // Haze pulls each value towards 115 and so lowers contrast: at 0.3, a signal of
                // 200 becomes 174.5. It comes after the light gains, so they do not scale the haze
                // itself.
                if (e.haze > 0) signal = signal * (1.0 - e.haze) + 115.0 * e.haze;
                const double sigma = std::sqrt(e.noiseFloor + e.noiseSlope * std::max(0.0, signal));
                // Grey video uses the one shared draw for all three channels. In colour, each
                // channel adds its own draw, which carries half of sigma squared, next to the
                // shared part.
                const double x = e.grey ? signal + sigma * common
                                        : signal + sigma * (e.sharedNoise * common + 0.7071 * rng.normal());
                // The scene is held as RGB, so the index is reversed to store BGR. Rounding and
                // clamping come last, so bright areas saturate with their noise included.
                out[2 - k] = static_cast<uint8_t>(std::clamp(std::lround(x), 0L, 255L));
            }
        }
}

HardScene::HardScene(const std::string &category, const HardFootage &footage, const HardSceneOptions &options)
    : impl_(new Impl) {
    std::vector<std::string> names = hardCategories();
    names.insert(names.end(), failureModeCategories().begin(), failureModeCategories().end());
    if (std::find(names.begin(), names.end(), category) == names.end()) {
        std::string list;
        for (const auto &n : names) list += (list.empty() ? "" : ", ") + n;
        throw std::invalid_argument("unknown hard scene '" + category + "'; choose one of: " + list);
    }
    if (footage.street.empty() || footage.foliage.empty())
        throw std::invalid_argument("hard scene: no footage loaded");
    Impl &m = *impl_;
    m.category = category;
    // Only a pointer is kept, and background() reads the foliage through it. The footage must
    // outlive the scene.
    m.footage = &footage;
    m.rows = footage.rows;
    m.cols = footage.cols;
    m.seed = options.seed;
    m.frames = category == "shortClip" ? 40 : options.frames;
    m.firstScored = category == "shortClip" ? 21 : options.firstScored;
    if (m.frames < 2 || m.firstScored < 1 || m.firstScored > m.frames)
        throw std::invalid_argument("hard scene: at least 2 frames, scored frames inside the video");
    // Enlarged once, as every street frame crops from it. Repeating each pixel kSub times lets the
    // crop move by fractions of a pixel without blurring the plate at rest.
    cv::resize(footage.street, m.plate4, cv::Size(footage.street.cols * kSub, footage.street.rows * kSub), 0, 0,
               cv::INTER_NEAREST);
    m.roiMask = cv::Mat(m.rows, m.cols, CV_8U, cv::Scalar(255));
    // Must come last: building reads the category, footage, size, seed and frame count set above.
    m.build();
}

// Defined here, where Impl is a complete type, because unique_ptr needs that to delete it.
HardScene::~HardScene() = default;
int HardScene::frames() const { return impl_->frames; }
int HardScene::firstScored() const { return impl_->firstScored; }
const cv::Mat &HardScene::roi() const { return impl_->roiMask; }
void HardScene::render(int t, cv::Mat &bgr, cv::Mat &truth) const { impl_->render(t, bgr, truth); }

// Renders and writes one frame at a time, so memory use does not grow with the length of the
// video. Existing folders are accepted.
int writeHardScene(const std::string &dir, const std::string &category, const HardFootage &footage,
                   const HardSceneOptions &options) {
    HardScene scene(category, footage, options);
    const fs::path root(dir);
    fs::create_directories(root / "input");
    fs::create_directories(root / "groundtruth");
    writeImageAtomic((root / "ROI.bmp").string(), scene.roi());
    char name[32];
    cv::Mat bgr, truth;
    for (int t = 1; t <= scene.frames(); ++t) {
        scene.render(t, bgr, truth);
        std::snprintf(name, sizeof name, "in%06d.jpg", t);
        writeImageAtomic((root / "input" / name).string(), bgr, {cv::IMWRITE_JPEG_QUALITY, 80});
        std::snprintf(name, sizeof name, "gt%06d.png", t);
        // PNG is lossless, so the label values survive exactly; JPEG would smear them at the
        // edges.
        writeImageAtomic((root / "groundtruth" / name).string(), truth);
    }
    // Holds the first and last scored frame, with default options "101 400". It is written after
    // all frames.
    writeFileAtomic((root / "temporalROI.txt").string(),
                    std::to_string(scene.firstScored()) + " " + std::to_string(scene.frames()) + "\n");
    return scene.frames();
}

} // namespace backdrop::runner
