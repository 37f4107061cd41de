// The inside of a composited scene, shared by the file that renders the
// scenes (HardScene.cpp) and the file that sets up the failure-mode scenes
// (FailureModes.cpp).
#ifndef BACKDROP_RUNNER_SYNTH_HARD_SCENE_IMPL_H
#define BACKDROP_RUNNER_SYNTH_HARD_SCENE_IMPL_H

#include "synth/HardScene.h"
#include "synth/Sprites.h"

#include <string>
#include <vector>

namespace backdrop::runner {

constexpr int kSceneSub = 4;    // objects, shadows and occluders are drawn at 4 x 4 samples per pixel
constexpr int kSceneMargin = 4; // the street plate is this much larger than the frame on every side (camera shake)

// What a scene does to the light, the camera and the sensor beyond the
// objects on their paths.
struct SceneEffects {
    double pace = 1.0;              // scene time per frame (a low frame rate: several)
    std::vector<double> gain;       // per frame 0 .. frames, all channels (empty: 1)
    std::vector<double> angle;      // per frame, camera roll in degrees (empty: none)
    cv::Mat light;                  // rows x cols CV_32F light over the frame (empty: 1)
    double noiseFloor = 3.0;        // sensor noise variance: floor + slope x signal
    double noiseSlope = 0.05;
    double sharedNoise = 0.7071;    // weight of the part of the noise the channels share
    bool grey = false;              // one grey value in all three channels (thermal-like)
    double haze = 0.0;              // frame x (1 - haze) + 255 x haze x 0.45 (bad weather)
    bool softShadows = false;       // shadow edges blurred over about two pixels
    int flakes = 0;                 // snow flakes in view at any time
    cv::Rect2d water;               // fractions of the frame covered by rippling water (empty: none)
    std::vector<std::size_t> wakes; // movers that stir the water: foam along the hull and in a trail behind
    // Per mover (empty: none), the camera's exposure gain while it is in view.
    std::vector<double> exposure;
};

struct HardScene::Impl {
    std::string category;
    const HardFootage *footage;
    int frames, firstScored, rows, cols;
    unsigned seed;
    cv::Mat plate4; // the street plate at 4 x 4 samples per pixel
    cv::Mat roiMask;
    std::vector<synth::Mover> movers;
    std::vector<synth::Occluder> occluders;
    std::vector<cv::Point> shake; // camera offset per frame, in quarter pixels
    SceneEffects effects;
    cv::Mat pattern; // real texture for the objects: the foliage's luminance over its local mean

    double T(double t400) const { return category == "shortClip" ? t400 : t400 * frames / 400.0; }
    synth::Mover person(cv::Vec3f shirt, cv::Vec3f trousers, std::vector<cv::Vec3d> keys) const;
    synth::Mover car(cv::Vec3f body, std::vector<cv::Vec3d> keys) const;
    // The plate's mean colour over a box of the frame (fractions): camouflage.
    cv::Vec3f plateColour(double fx0, double fy0, double fx1, double fy1) const;

    void build();
    void buildHard();
    // The failure-mode scenes (FailureModes.cpp).
    void buildMode();
    void addPassers();
    void modeGainJump();
    void modeLightDrop();
    void modeHardMix();
    void modeNight();
    void modeThermal();
    void modeSnow();
    void modeCrowdedTraining();
    void modeBoat();
    void modeCleanStreet();
    void modeLowFrameRate();
    void modeJitterRotation();
    void randomShake(double sigma, double largest, double roll);

    double light(int t, int k) const;
    void render(int t, cv::Mat &bgr, cv::Mat &truth) const;
    cv::Mat background(int t, cv::Point s) const;
    void drawWater(int t, cv::Point s, cv::Mat &canvas) const;
    // The foam the movers of effects.wakes raise at water pixel (x, y) at frame t: 0 to about 1.
    double foam(int t, double x, double y) const;
    void drawShadows(double st, double ox, double oy, cv::Mat &canvas, cv::Mat &shadow) const;
    void drawObjects(double st, double ox, double oy, cv::Mat &canvas, cv::Mat &object, cv::Mat &shadow) const;
    void drawSnow(int t, cv::Mat &canvas) const;
    void sense(int t, const cv::Mat &rgb, cv::Mat &bgr) const;
};

} // namespace backdrop::runner

#endif
