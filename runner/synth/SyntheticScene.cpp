/*
 * Builds a small street scene from a category and a seed, then draws each frame with its label
 * mask and can write the whole set to a folder. The constructor fixes all that lasts: the plate,
 * the sprites' paths, the camera offsets and the region of interest. For a frame, renderWorld
 * paints a world slightly larger than the frame, with labels alongside, and render cuts out the
 * shaken view, applies light and noise and converts RGB to BGR. Rendering changes none of that
 * stored state and seeds its noise from the frame number, so frames can be drawn in any order.
 */
#include "synth/SyntheticScene.h"
#include "base/AtomicFile.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace backdrop::runner {

const std::vector<std::string> &syntheticCategories() {
    static const std::vector<std::string> names = {"baseline", "shadow", "dynamicBackground", "cameraJitter",
                                                   "lightChange", "intermittentObjectMotion", "slowObject"};
    return names;
}

namespace {

constexpr int kMargin = 3; // the world is this much larger than the frame on every side (camera shake)

// Portable random numbers: mt19937 is the same everywhere; the conversions are ours.
struct Random {
    explicit Random(unsigned seed) : engine(seed) {}
    // The added half keeps the result strictly between 0 and 1, so normal never takes the
    // logarithm of zero.
    double uniform() { return (engine() + 0.5) / 4294967296.0; }
    // Box-Muller: two uniform draws give two independent normal values, the cosine one now and the
    // sine one on the next call. The kept value is part of the generator's state, so adding or
    // dropping a call shifts the later numbers.
    double normal() {
        if (spare) {
            spare = false;
            return spareValue;
        }
        const double u = uniform(), v = uniform();
        const double radius = std::sqrt(-2.0 * std::log(u)), angle = 6.283185307179586 * v;
        spare = true;
        spareValue = radius * std::sin(angle);
        return radius * std::cos(angle);
    }
    std::mt19937 engine;
    bool spare = false;
    double spareValue = 0;
};

// Smooth random texture in [-1, 1] with features about `cell` pixels wide.
cv::Mat valueNoise(Random &rng, int rows, int cols, int cell) {
    // The three extra cells leave room to cut the result one cell in from the border. With cols =
    // 166 and cell = 14 there are 11 + 3 = 14 cells, 196 pixels, and the cut takes 14 to 179.
    cv::Mat coarse(rows / cell + 3, cols / cell + 3, CV_32F);
    for (int r = 0; r < coarse.rows; ++r)
        for (int c = 0; c < coarse.cols; ++c) coarse.at<float>(r, c) = static_cast<float>(2.0 * rng.uniform() - 1.0);
    cv::Mat fine;
    cv::resize(coarse, fine, cv::Size(coarse.cols * cell, coarse.rows * cell), 0, 0, cv::INTER_CUBIC);
    return fine(cv::Rect(cell, cell, cols, rows)).clone();
}

enum class Kind { Person, Car, Box };

// An object on a key-framed path. Its place in the list of sprites is also its depth, since later
// ones are painted over earlier ones.
struct Sprite {
    Kind kind;
    float w, h;               // size in pixels
    cv::Vec3f colour, second; // RGB: body and trousers / windows
    std::vector<cv::Vec3f> keys; // (frame, centre x, centre y) in world pixels
    bool staticUntilMoved = false; // part of the scene until it first moves

    bool at(double t, double &x, double &y) const {
        if (t < keys.front()[0] || t > keys.back()[0]) return false;
        for (std::size_t i = 1; i < keys.size(); ++i) {
            if (t <= keys[i][0]) {
                const double span = keys[i][0] - keys[i - 1][0];
                const double a = span > 0 ? (t - keys[i - 1][0]) / span : 1.0;
                x = keys[i - 1][1] + a * (keys[i][1] - keys[i - 1][1]);
                y = keys[i - 1][2] + a * (keys[i][2] - keys[i - 1][2]);
                return true;
            }
        }
        x = keys.back()[1];
        y = keys.back()[2];
        return true;
    }
    bool moving(double t) const {
        if (!staticUntilMoved) return true;
        // Needs two keys. For the box, whose second key is frame 150 of 240, frame 150 is still
        // static and 151 is motion.
        return t > keys[1][0]; // keys[0] .. keys[1]: parked
    }
    // Colour of the sprite at offset (dx, dy) from its centre, or false when outside.
    bool shade(double dx, double dy, cv::Vec3f &out) const {
        const double u = dx / (0.5 * w), v = dy / (0.5 * h); // -1 .. 1 across the box
        switch (kind) {
        case Kind::Person: {
            // The head is tested before the body, so it wins where the two overlap. Both radii use
            // the width, which keeps it round.
            const double hx = dx / (0.32 * w), hy = (dy + 0.36 * h) / (0.32 * w);
            if (hx * hx + hy * hy <= 1.0) {
                out = cv::Vec3f(196, 158, 128);
                return true;
            }
            const double bx = dx / (0.5 * w), by = (dy - 0.12 * h) / (0.38 * h);
            if (bx * bx + by * by > 1.0) return false;
            out = (dy > 0.15 * h ? second : colour) * static_cast<float>(1.08 - 0.12 * (bx + 1.0));
            return true;
        }
        case Kind::Car:
            if (std::fabs(u) > 1.0 || std::fabs(v) > 1.0) return false;
            if (std::fabs(u) > 0.92 && std::fabs(v) > 0.8) return false; // rounded corners
            if (v > 0.7 && (std::fabs(u + 0.6) < 0.18 || std::fabs(u - 0.6) < 0.18)) out = cv::Vec3f(25, 25, 28);
            else if (v < -0.2 && v > -0.85 && std::fabs(u) < 0.75) out = second;
            else out = colour * static_cast<float>(1.0 - 0.1 * v);
            return true;
        case Kind::Box:
            if (std::fabs(u) > 1.0 || std::fabs(v) > 1.0) return false;
            out = colour * static_cast<float>(1.0 - 0.06 * (u + v)) ;
            if (std::fabs(u) > 0.9 || std::fabs(v) > 0.9) out = second;
            return true;
        }
        return false;
    }
};

} // namespace

// Paths and plate use world pixels, in which the unshaken frame starts at (kMargin, kMargin).
// Sizes must be set before anything is built, because X, Y, T and the plate depend on them.
struct SyntheticScene::Impl {
    std::string category;
    SceneOptions o;
    int wrows, wcols;          // world size
    cv::Mat plate;             // CV_32FC3 RGB, world size
    cv::Mat leaves;            // leaf texture for the tree (world size)
    cv::Mat roiMask;
    std::vector<Sprite> sprites;
    std::vector<cv::Point> shake; // per frame camera offset
    unsigned seed;

    // With 120 frames, T(104) = 52: the action is squeezed to fit. The scored range is a separate
    // option and does not move with it.
    double T(double frame240) const { return frame240 * o.frames / 240.0; } // times are set for 240 frames
    // Fractions outside 0 to 1 place a sprite out of view: with 160 columns X(1.1) = 179, past the
    // world's 166.
    double X(double f) const { return kMargin + f * o.cols; }
    double Y(double f) const { return kMargin + f * o.rows; }

    void buildPlate(Random &rng) {
        plate.create(wrows, wcols, CV_32FC3);
        // These draws come first from the shared generator; changing their number or order changes
        // the leaves and the shake too.
        const cv::Mat grain = valueNoise(rng, wrows, wcols, 3);
        const cv::Mat patches = valueNoise(rng, wrows, wcols, 14);
        const int horizon = static_cast<int>(Y(0.42));
        const int kerb = static_cast<int>(Y(0.5));
        for (int r = 0; r < wrows; ++r)
            for (int c = 0; c < wcols; ++c) {
                const float g = grain.at<float>(r, c), p = patches.at<float>(r, c);
                cv::Vec3f v;
                if (r < horizon) { // facade with a grid of windows
                    v = cv::Vec3f(158, 142, 124) + cv::Vec3f(14, 12, 10) * p + cv::Vec3f(6, 6, 6) * g;
                    // Remainders repeat the windows: with 120 rows, 7 rows of glass in each 15.
                    // Pixels before the first window give a negative remainder, which the tests
                    // for >= 0 leave as wall.
                    const int wr = (r - static_cast<int>(Y(0.06))) % std::max(4, o.rows / 8);
                    const int wc = (c - static_cast<int>(X(0.03))) % std::max(5, o.cols / 9);
                    if (r > Y(0.05) && r < horizon - 3 && wr >= 0 && wr < std::max(2, o.rows / 16) && wc >= 0 &&
                        wc < std::max(3, o.cols / 18))
                        v = cv::Vec3f(62, 74, 92) + cv::Vec3f(10, 10, 14) * p;
                } else if (r < kerb) { // pavement
                    v = cv::Vec3f(168, 160, 150) + cv::Vec3f(8, 8, 8) * g + cv::Vec3f(6, 6, 5) * p;
                    if ((c / std::max(4, o.cols / 20)) % 2 == 0 && r == horizon + (kerb - horizon) / 2)
                        v = cv::Vec3f(120, 115, 110);
                } else { // road with a dashed line
                    v = cv::Vec3f(104, 106, 112) + cv::Vec3f(12, 12, 12) * g + cv::Vec3f(8, 8, 8) * p;
                    if (std::abs(r - static_cast<int>(Y(0.78))) <= 0 && (c / std::max(6, o.cols / 12)) % 2 == 0)
                        v = cv::Vec3f(222, 220, 210);
                }
                plate.at<cv::Vec3f>(r, c) = v;
            }
        // Two poles and a sign: hard vertical edges.
        for (double fx : {0.18, 0.66}) {
            const int c0 = static_cast<int>(X(fx));
            cv::rectangle(plate, cv::Point(c0, static_cast<int>(Y(0.1))), cv::Point(c0 + 1, kerb),
                          cv::Scalar(48, 50, 55), cv::FILLED);
        }
        cv::rectangle(plate, cv::Point(static_cast<int>(X(0.62)), static_cast<int>(Y(0.1))),
                      cv::Point(static_cast<int>(X(0.72)), static_cast<int>(Y(0.18))), cv::Scalar(30, 90, 170),
                      cv::FILLED);
        leaves = valueNoise(rng, wrows, wcols, 2);
    }

    Sprite person(double y, cv::Vec3f shirt, cv::Vec3f trousers, std::vector<cv::Vec3f> keys) const {
        Sprite s{Kind::Person, static_cast<float>(0.07 * o.cols), static_cast<float>(0.3 * o.rows), shirt, trousers,
                 std::move(keys)};
        // key leaves the height at zero, so it is filled in here; a sprite made without this
        // helper must do it itself, as the box does.
        for (auto &k : s.keys) k[2] = static_cast<float>(Y(y));
        return s;
    }
    Sprite car(double y, cv::Vec3f body, std::vector<cv::Vec3f> keys) const {
        Sprite s{Kind::Car, static_cast<float>(0.28 * o.cols), static_cast<float>(0.16 * o.rows), body,
                 cv::Vec3f(55, 66, 78), std::move(keys)};
        for (auto &k : s.keys) k[2] = static_cast<float>(Y(y));
        return s;
    }
    cv::Vec3f key(double frame240, double fx) const {
        return cv::Vec3f(static_cast<float>(T(frame240)), static_cast<float>(X(fx)), 0.f);
    }

    void buildSprites(Random &rng) {
        const cv::Vec3f red(178, 52, 48), blue(48, 72, 150), dark(52, 50, 58), grey(112, 110, 116),
            green(70, 120, 64), yellow(210, 180, 60), white(225, 225, 220), beige(170, 150, 120);
        (void)rng;
        // Every scene: people crossing while the model is scored, a car, and a
        // person close in colour to the road.
        sprites.push_back(person(0.56, red, dark, {key(104, 1.1), key(196, -0.1)}));
        sprites.push_back(person(0.62, grey, grey * 0.9f, {key(120, -0.1), key(224, 1.1)}));
        if (category != "intermittentObjectMotion" && category != "slowObject")
            sprites.push_back(car(0.84, blue, {key(150, -0.2), key(205, 1.2)}));
        if (category == "baseline" || category == "cameraJitter" || category == "lightChange")
            sprites.push_back(person(0.5, green, blue, {key(30, -0.1), key(95, 1.1)})); // during training
        if (category == "shadow") {
            sprites.push_back(person(0.6, yellow, dark, {key(160, 1.1), key(236, 0.3)}));
            sprites.push_back(car(0.86, white, {key(180, 1.2), key(232, -0.2)}));
        }
        if (category == "dynamicBackground") {
            // The water covers the left 0.6 of the frame; the boat's centre stops at 0.35 and its
            // half width is 0.14, so it stays on the water.
            Sprite boat = car(0.9, white, {key(140, -0.2), key(230, 0.35)});
            boat.h *= 0.7f;
            sprites.push_back(boat);
        }
        // Two keys with the same x hold the car still from 124 to 214. It is labelled as motion
        // while parked too, because staticUntilMoved is left false.
        if (category == "intermittentObjectMotion") {
            // A car drives in, stays parked, and leaves; a box that was there
            // from the start is carried away, uncovering the road behind it.
            sprites.push_back(car(0.82, yellow, {key(104, -0.2), key(124, 0.35), key(214, 0.35), key(240, 1.3)}));
            Sprite box{Kind::Box, static_cast<float>(0.14 * o.cols), static_cast<float>(0.16 * o.rows), beige,
                       cv::Vec3f(120, 100, 80), {key(1, 0.82), key(150, 0.82), key(200, 1.2)}};
            for (auto &k : box.keys) k[2] = static_cast<float>(Y(0.7));
            box.staticUntilMoved = true;
            sprites.push_back(box);
        }
        if (category == "slowObject") {
            // A large, nearly uniform van creeping at a fifth of a pixel per frame and a slow walker.
            Sprite van = car(0.8, cv::Vec3f(196, 198, 204), {key(101, 0.0), key(240, 0.2)});
            van.w = static_cast<float>(0.36 * o.cols);
            van.h = static_cast<float>(0.22 * o.rows);
            van.second = cv::Vec3f(180, 184, 192);
            sprites.push_back(van);
            sprites.push_back(person(0.55, green, dark, {key(101, 0.75), key(240, 0.45)}));
        }
    }

    void buildShake(Random &rng) {
        // One entry per frame number, with entry 0 included so that t indexes directly. Other
        // categories keep the zero offsets.
        shake.assign(static_cast<std::size_t>(o.frames) + 1, cv::Point(0, 0));
        if (category != "cameraJitter") return;
        for (auto &s : shake) {
            // The limit of 2 must stay within kMargin, or the view cut in render would leave the
            // world.
            auto step = [&] { return static_cast<int>(std::lround(std::clamp(1.1 * rng.normal(), -2.0, 2.0))); };
            s = cv::Point(step(), step());
        }
    }

    double light(int t, int channel) const {
        if (category != "lightChange") return 1.0;
        // A slow fall of a fifth (a cloud), then a sudden partial return (a lamp);
        // the dimmer light is a little bluer.
        double g = 1.0;
        if (t > T(110)) g = 1.0 - 0.2 * std::min(1.0, (t - T(110)) / T(60));
        if (t >= T(200)) g += 0.12;
        const double tint[3] = {-0.15, -0.05, 0.1}; // red, green, blue
        // The tint grows with the dimming and vanishes at full light. At g = 0.8 red gets 0.8 x
        // 0.97 = 0.776 and blue 0.8 x 1.02 = 0.816.
        return g * (1.0 + (1.0 - g) * tint[channel]);
    }

    void renderWorld(int t, cv::Mat &world, cv::Mat &label) const {
        // A fresh copy each time keeps the last frame's objects out and the plate intact. The
        // painting order below is plate, water and tree, then sprites.
        plate.copyTo(world);
        label = cv::Mat::zeros(wrows, wcols, CV_8U);
        if (category == "dynamicBackground") {
            // Water along the bottom left, a tree in the top right.
            const int top = static_cast<int>(Y(0.74));
            for (int r = top; r < wrows; ++r)
                for (int c = 0; c < static_cast<int>(X(0.6)); ++c) {
                    // Two sine waves moving at different speeds are multiplied, so the ripple
                    // stays within -1 to 1 and does not look like one plain travelling wave. The
                    // label is left at 0, since water is background.
                    const double wave = std::sin(0.55 * c + 0.9 * (r - top) - 0.45 * t) *
                                        std::sin(0.31 * (r - top) * 1.7 + 0.2 * c - 0.27 * t);
                    cv::Vec3f v(38, 92, 112);
                    v += cv::Vec3f(26, 30, 30) * static_cast<float>(wave);
                    if (wave > 0.82) v = cv::Vec3f(210, 222, 226); // glints
                    world.at<cv::Vec3f>(r, c) = v;
                }
            const double sway = 2.6 * std::sin(0.31 * t) + 1.2 * std::sin(0.83 * t + 1.0);
            const double cx = X(0.82) + sway, cy = Y(0.22), ax = 0.16 * o.cols, ay = 0.2 * o.rows;
            for (int r = 0; r < wrows; ++r)
                for (int c = 0; c < wcols; ++c) {
                    const double u = (c - cx) / ax, v = (r - cy) / ay;
                    // The texture shifts by the full sway at the crown's top, where v = -1, and
                    // not at all at its bottom. The clamp keeps the lookup inside the texture.
                    const int sc = std::clamp(static_cast<int>(std::lround(c - sway * (1.0 - v) * 0.5)), 0, wcols - 1);
                    const float n = leaves.at<float>(r, sc);
                    // Noise makes the outline ragged: the limit on u * u + v * v runs from 0.65
                    // where n = 1 to 1.35 where n = -1.
                    if (u * u + v * v + 0.35 * n <= 1.0)
                        world.at<cv::Vec3f>(r, c) = cv::Vec3f(54, 112, 44) + cv::Vec3f(30, 40, 20) * n;
                }
        }
        for (const Sprite &s : sprites) {
            double x, y;
            if (!s.at(t, x, y)) continue;
            const bool cast = category == "shadow" && s.kind != Kind::Box;
            const int x0 = static_cast<int>(std::floor(x - s.w)), x1 = static_cast<int>(std::ceil(x + 1.6 * s.w));
            const int y0 = static_cast<int>(std::floor(y - s.h)), y1 = static_cast<int>(std::ceil(y + s.h));
            cv::Vec3f colour;
            if (cast) {
                // The shadow lies on the ground from the object's foot line down
                // and to the right: a point `up` pixels above the foot line falls
                // 0.9 up to the right and 0.3 up below it.
                const double foot = y + 0.5 * s.h;
                // The flattened shadow is 0.3 of the height tall, and the columns reach out by a
                // further s.h since the head's shadow shifts by 0.9 of it.
                for (int r = std::max(0, static_cast<int>(foot)); r < std::min(wrows, static_cast<int>(foot + 0.3 * s.h) + 1); ++r)
                    for (int c = std::max(0, x0); c < std::min(wcols, x1 + static_cast<int>(s.h)); ++c) {
                        // Works back from the ground pixel to the point that casts on it: 3 rows
                        // below the foot line gives up = 10, so the sprite is read 9 columns to
                        // the left and 10 pixels above its foot.
                        const double up = (r - foot) / 0.3;
                        if (up < 0 || !s.shade(c - 0.9 * up - x, foot - up - y, colour)) continue;
                        if (label.at<uint8_t>(r, c) != 0) continue; // shadows do not darken each other
                        cv::Vec3f &w = world.at<cv::Vec3f>(r, c);
                        w = cv::Vec3f(w[0] * 0.58f, w[1] * 0.61f, w[2] * 0.7f);
                        label.at<uint8_t>(r, c) = 50;
                    }
            }
            for (int r = std::max(0, y0); r < std::min(wrows, y1); ++r)
                for (int c = std::max(0, x0); c < std::min(wcols, x1); ++c)
                    if (s.shade(c - x, r - y, colour)) {
                        world.at<cv::Vec3f>(r, c) = colour;
                        // Drawn after the shadow, so the object covers it in colour and label
                        // alike. A sprite yet to move writes 0, even over an earlier one's 255.
                        label.at<uint8_t>(r, c) = s.moving(t) ? 255 : 0;
                    }
        }
    }
};

SyntheticScene::SyntheticScene(const std::string &category, const SceneOptions &options) : impl_(new Impl) {
    const auto &names = syntheticCategories();
    if (std::find(names.begin(), names.end(), category) == names.end()) {
        std::string list;
        for (const auto &n : names) list += (list.empty() ? "" : ", ") + n;
        throw std::invalid_argument("unknown category '" + category + "'; choose one of: " + list);
    }
    // Checked before the options size any buffers; firstScored may equal frames, which leaves one
    // scored frame.
    if (options.rows < 16 || options.cols < 16 || options.frames < 2 || options.firstScored < 1 ||
        options.firstScored > options.frames)
        throw std::invalid_argument("synthetic scene: at least 16 x 16 pixels and 2 frames, scored frames inside the video");
    Impl &m = *impl_;
    m.category = category;
    m.o = options;
    m.wrows = options.rows + 2 * kMargin;
    m.wcols = options.cols + 2 * kMargin;
    m.seed = options.seed;
    // The category's index is mixed in, so one seed gives each category its own textures: seed 1
    // with shadow, index 1, gives 7920.
    Random rng(options.seed * 7919u + static_cast<unsigned>(std::find(names.begin(), names.end(), category) - names.begin()));
    m.buildPlate(rng);
    m.buildSprites(rng);
    m.buildShake(rng);
    m.roiMask = cv::Mat(options.rows, options.cols, CV_8U, cv::Scalar(255));
    // The same 8 rows that render overwrites; both must change together.
    if (category == "baseline") m.roiMask.rowRange(0, 8).setTo(0); // a time stamp runs there
}

// Defined here because the unique_ptr can only delete Impl where the type is complete.
SyntheticScene::~SyntheticScene() = default;
const cv::Mat &SyntheticScene::roi() const { return impl_->roiMask; }
const SceneOptions &SyntheticScene::options() const { return impl_->o; }

void SyntheticScene::render(int t, cv::Mat &bgr, cv::Mat &truth) const {
    const Impl &m = *impl_;
    cv::Mat world, label;
    m.renderWorld(t, world, label);
    const cv::Point s = m.shake[static_cast<std::size_t>(std::clamp(t, 0, m.o.frames))];
    const cv::Rect view(kMargin + s.x, kMargin + s.y, m.o.cols, m.o.rows);
    truth = label(view).clone();
    truth.setTo(85, m.roiMask == 0);
    // Sensor noise, new every frame, after the light.
    Random rng(m.seed * 104729u + static_cast<unsigned>(t) * 2654435761u);
    bgr.create(m.o.rows, m.o.cols, CV_8UC3);
    for (int r = 0; r < m.o.rows; ++r)
        for (int c = 0; c < m.o.cols; ++c) {
            const cv::Vec3f v = world.at<cv::Vec3f>(r + view.y, c + view.x);
            cv::Vec3b &out = bgr.at<cv::Vec3b>(r, c);
            for (int k = 0; k < 3; ++k) {
                // Light scales the scene but not the noise, whose spread is 3 grey levels in each
                // channel.
                const double x = v[k] * m.light(t, k) + 3.0 * rng.normal();
                // The limit comes before the cast: 257 would otherwise wrap to 1. The index 2 - k
                // turns RGB into BGR.
                out[2 - k] = static_cast<uint8_t>(std::clamp(std::lround(x), 0L, 255L));
            }
        }
    if (m.category == "baseline") {
        bgr.rowRange(0, 8).setTo(cv::Scalar(0, 0, 0));
        cv::putText(bgr, std::to_string(100000 + t), cv::Point(2, 7), cv::FONT_HERSHEY_PLAIN, 0.5,
                    cv::Scalar(255, 255, 255));
    }
}

int writeSyntheticScene(const std::string &dir, const std::string &category, const SceneOptions &options) {
    // Bad input throws here, before any folder is made.
    SyntheticScene scene(category, options);
    const fs::path root(dir);
    fs::create_directories(root / "input");
    fs::create_directories(root / "groundtruth");
    writeImageAtomic((root / "ROI.bmp").string(), scene.roi());
    char name[32];
    cv::Mat bgr, truth;
    for (int t = 1; t <= options.frames; ++t) {
        scene.render(t, bgr, truth);
        std::snprintf(name, sizeof name, "in%06d.jpg", t);
        writeImageAtomic((root / "input" / name).string(), bgr, {cv::IMWRITE_JPEG_QUALITY, 92});
        std::snprintf(name, sizeof name, "gt%06d.png", t);
        // PNG is lossless, which the truth needs: JPEG would blur the label values 0, 50, 85 and
        // 255.
        writeImageAtomic((root / "groundtruth" / name).string(), truth);
    }
    // Written last, after all the frames; with the default options it holds 101 and 240.
    writeFileAtomic((root / "temporalROI.txt").string(),
                    std::to_string(options.firstScored) + " " + std::to_string(options.frames) + "\n");
    return options.frames;
}

} // namespace backdrop::runner
