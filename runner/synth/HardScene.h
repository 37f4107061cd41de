// Harder test scenes in the CDnet layout, composited on real footage: a
// street plate (the per-pixel median of a street video) or a real video of
// moving foliage as the background itself, with anti-aliased objects on
// sub-pixel paths, static occluders, signal-dependent sensor noise that is
// correlated across channels, and JPEG compression when written. Each scene
// carries one event that breaks background models.
#ifndef BACKDROP_RUNNER_SYNTH_HARD_SCENE_H
#define BACKDROP_RUNNER_SYNTH_HARD_SCENE_H

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

namespace backdrop::runner {

// busyStreet, parkedLightChange, standingPerson, castShadow, camouflage,
// subpixelJitter, foliage, shortClip.
const std::vector<std::string> &hardCategories();
// The scenes of the failure modes, made the same way: gainJump, lightDrop,
// hardMix, night, thermal, snow, crowdedTraining, boat, cleanStreet,
// lowFrameRate, jitterRotation.
const std::vector<std::string> &failureModeCategories();

// The real footage the scenes are made of, at the scenes' size.
struct HardFootage {
    cv::Mat street;               // CV_32FC3 RGB, the median plate, larger than the frame by the jitter margin
    std::vector<cv::Mat> foliage; // CV_32FC3 RGB frames of the foliage video, frame size
    int rows = 0, cols = 0;
};

// Reads `dir`/vtest.avi (the street) and `dir`/tree.avi (the foliage).
// Throws std::runtime_error naming what is missing when either cannot be read.
HardFootage loadHardFootage(const std::string &dir, int rows = 240, int cols = 320);

struct HardSceneOptions {
    int frames = 400;     // shortClip: 40 whatever this says
    int firstScored = 101; // shortClip: 21
    unsigned seed = 1;
};

class HardScene {
  public:
    HardScene(const std::string &category, const HardFootage &footage, const HardSceneOptions &options = {});
    ~HardScene();
    int frames() const;
    int firstScored() const;
    // Frame t (1-based): bgr (CV_8UC3, before JPEG) and its ground truth
    // (CV_8UC1: 0 static, 50 shadow, 170 an object covering part of the
    // pixel, 255 an object covering all of it).
    void render(int t, cv::Mat &bgr, cv::Mat &truth) const;
    const cv::Mat &roi() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Writes a CDnet video folder at `dir` (JPEG quality 80). Returns the number of frames.
int writeHardScene(const std::string &dir, const std::string &category, const HardFootage &footage,
                   const HardSceneOptions &options = {});

} // namespace backdrop::runner

#endif
