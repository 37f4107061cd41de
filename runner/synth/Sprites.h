// The objects the composited scenes are made of: people and vehicles on
// key-framed paths, drawn from their shape at any sub-pixel offset, with an
// optional real texture (a luminance pattern cut from footage) on their
// surface, and the occluders that stand in front of everything.
#ifndef BACKDROP_RUNNER_SYNTH_SPRITES_H
#define BACKDROP_RUNNER_SYNTH_SPRITES_H

#include <opencv2/core.hpp>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace backdrop::runner::synth {

// Portable random numbers: mt19937 is the same everywhere; the conversions are ours.
struct Random {
    explicit Random(unsigned seed) : engine(seed) {}
    double uniform() { return (engine() + 0.5) / 4294967296.0; }
    double normal() {
        const double u = uniform(), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
    std::mt19937 engine;
};

enum class Kind { Person, Car };

struct Mover {
    Mover(Kind kind, double w, double h, cv::Vec3f colour, cv::Vec3f second, std::vector<cv::Vec3d> keys)
        : kind(kind), w(w), h(h), colour(colour), second(second), keys(std::move(keys)) {}
    Kind kind;
    double w, h;                 // size in pixels
    cv::Vec3f colour, second;    // RGB: body and trousers / windows
    std::vector<cv::Vec3d> keys; // (frame, centre x, centre y) in frame pixels
    bool shadow = false;
    cv::Vec3f skin{186, 150, 124}; // people's heads
    // People: legs and arms as thin limbs that swing with the stride,
    // instead of one ellipse for the body.
    bool limbs = false;
    // Luminance pattern (CV_32F, mean about 1) the surface is multiplied
    // by, 1 + amplitude x (pattern - 1), read from `origin` on.
    const cv::Mat *texture = nullptr;
    cv::Point2d origin;
    double amplitude = 0.0;

    // Centre at time t, or false outside the path's time.
    bool at(double t, double &x, double &y) const;
    // Colour at offset (dx, dy) from the centre at time t, or false outside the object.
    bool shade(double dx, double dy, double t, cv::Vec3f &out) const;

  private:
    bool shapeColour(double dx, double dy, double t, cv::Vec3f &out) const;
    bool personColour(double dx, double dy, double t, cv::Vec3f &out) const;
};

struct Occluder {
    cv::Rect2d box; // frame pixels
    cv::Vec3f colour;
};

} // namespace backdrop::runner::synth

#endif
