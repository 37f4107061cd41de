/*
 * Works out where a keyed object is at a given time and what colour it shows at an offset from its
 * centre, with false meaning absent or outside. A caller first gets the centre from at, then asks
 * shade about each sample, which takes the plain shape colour and multiplies it by the optional
 * pattern. Nothing is stored between calls, so samples can be asked for in any order.
 */
#include "synth/Sprites.h"

#include <algorithm>

namespace backdrop::runner::synth {

bool Mover::at(double t, double &x, double &y) const {
    // Both ends of the path count as inside it. There must be at least one key, and the keys must
    // be in time order.
    if (t < keys.front()[0] || t > keys.back()[0]) return false;
    for (std::size_t i = 1; i < keys.size(); ++i)
        if (t <= keys[i][0]) {
            const double span = keys[i][0] - keys[i - 1][0];
            // A zero span is met only when the first two keys share a frame; the later one then
            // wins.
            const double a = span > 0 ? (t - keys[i - 1][0]) / span : 1.0;
            x = keys[i - 1][1] + a * (keys[i][1] - keys[i - 1][1]);
            y = keys[i - 1][2] + a * (keys[i][2] - keys[i - 1][2]);
            return true;
        }
    x = keys.back()[1];
    y = keys.back()[2];
    return true;
}

bool Mover::shade(double dx, double dy, double t, cv::Vec3f &out) const {
    if (!shapeColour(dx, dy, t, out)) return false;
    if (texture && amplitude != 0.0) {
        // The pattern moves with the object: read it at the offset from the centre.
        const int r = static_cast<int>(std::floor(origin.y + dy)), c = static_cast<int>(std::floor(origin.x + dx));
        // The second modulo brings negative offsets into range: with 100 rows, -3 becomes 97.
        const int rr = ((r % texture->rows) + texture->rows) % texture->rows;
        const int cc = ((c % texture->cols) + texture->cols) % texture->cols;
        out *= static_cast<float>(std::max(0.2, 1.0 + amplitude * (texture->at<float>(rr, cc) - 1.0)));
    }
    return true;
}

bool Mover::personColour(double dx, double dy, double t, cv::Vec3f &out) const {
    const double hx = dx / (0.32 * w), hy = (dy + 0.36 * h) / (0.32 * w);
    if (hx * hx + hy * hy <= 1.0) {
        out = skin;
        return true;
    }
    if (!limbs) {
        const double bx = dx / (0.5 * w), by = (dy - 0.12 * h) / (0.38 * h);
        if (bx * bx + by * by > 1.0) return false;
        const float fold = static_cast<float>(1.0 + 0.06 * std::sin(1.3 * dy + 0.4 * dx) - 0.08 * bx);
        out = (dy > 0.15 * h ? second : colour) * fold;
        return true;
    }
    // Torso, then legs and arms that swing with a stride of about 18 frames.
    const double swing = 0.25 * w * std::sin(0.35 * t);
    const double tx = dx / (0.42 * w), ty = (dy + 0.05 * h) / (0.2 * h);
    if (tx * tx + ty * ty <= 1.0) {
        out = colour * static_cast<float>(1.0 + 0.06 * std::sin(1.3 * dy + 0.4 * dx) - 0.08 * tx);
        return true;
    }
    if (dy >= 0.1 * h && dy <= 0.5 * h) {
        const double along = (dy - 0.1 * h) / (0.4 * h);
        for (const double side : {-1.0, 1.0})
            if (std::fabs(dx - (side * 0.18 * w + side * swing * along)) <= 0.1 * w) {
                out = second * static_cast<float>(1.0 - 0.1 * along);
                return true;
            }
    }
    // The minus sign swings each arm against the leg on its side. A hand can reach 0.52 + 0.25 +
    // 0.07 = 0.84 w from the centre, so the drawn area must be wider than w.
    if (dy >= -0.2 * h && dy <= 0.12 * h) {
        const double along = (dy + 0.2 * h) / (0.32 * h);
        for (const double side : {-1.0, 1.0})
            if (std::fabs(dx - (side * 0.52 * w - side * swing * along)) <= 0.07 * w) {
                out = colour * 0.9f;
                return true;
            }
    }
    return false;
}

bool Mover::shapeColour(double dx, double dy, double t, cv::Vec3f &out) const {
    if (kind == Kind::Person) return personColour(dx, dy, t, out);
    const double u = dx / (0.5 * w), v = dy / (0.5 * h);
    if (std::fabs(u) > 1.0 || std::fabs(v) > 1.0) return false;
    const double cu = std::fabs(u) - 0.9, cv_ = std::fabs(v) - 0.75;
    // A quarter ellipse of 0.1 by 0.25 rounds each corner: u = 0.97, v = 0.95 gives 0.49 + 0.64 =
    // 1.13, which is outside.
    if (cu > 0 && cv_ > 0 && cu * cu / 0.01 + cv_ * cv_ / 0.0625 > 1.0) return false; // rounded corners
    if (v > 0.65 && (std::fabs(u + 0.6) < 0.2 || std::fabs(u - 0.6) < 0.2)) out = cv::Vec3f(24, 24, 27);
    else if (v < -0.15 && v > -0.85 && std::fabs(u) < 0.78) out = second * static_cast<float>(1.0 + 0.15 * u);
    else out = colour * static_cast<float>(1.0 - 0.12 * v);
    return true;
}

} // namespace backdrop::runner::synth
