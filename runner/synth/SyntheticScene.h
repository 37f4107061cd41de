// Procedural test scenes in the CDnet layout, with exact ground truth, one
// per kind of scene where background subtraction is known to fail.
#ifndef BACKDROP_RUNNER_SYNTH_SYNTHETIC_SCENE_H
#define BACKDROP_RUNNER_SYNTH_SYNTHETIC_SCENE_H

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

namespace backdrop::runner {

// baseline, shadow, dynamicBackground, cameraJitter, lightChange,
// intermittentObjectMotion, slowObject.
const std::vector<std::string> &syntheticCategories();

struct SceneOptions {
    int rows = 120;
    int cols = 160;
    int frames = 240;
    int firstScored = 101; // temporalROI.txt: frames firstScored .. frames are scored
    unsigned seed = 1;
};

// Renders the frames of one scene: a textured street plate with sensor
// noise and people, cars and boxes on set paths, plus what the category adds
// (cast shadows, rippling water and a swaying tree, camera shake of up to
// two pixels, a slow then a sudden change of light, a car that stops and a
// parked box that leaves, objects that creep).
class SyntheticScene {
  public:
    SyntheticScene(const std::string &category, const SceneOptions &options = {});
    ~SyntheticScene();
    // Frame t (1-based): bgr (rows x cols, CV_8UC3) and its ground truth
    // (CV_8UC1: 0 static, 50 shadow, 85 outside the region of interest, 255 motion).
    void render(int t, cv::Mat &bgr, cv::Mat &truth) const;
    // Region of interest: 255 inside, 0 outside (CV_8UC1).
    const cv::Mat &roi() const;
    const SceneOptions &options() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Writes a CDnet video folder at `dir`: input/in%06d.jpg, groundtruth/gt%06d.png,
// ROI.bmp and temporalROI.txt. Returns the number of frames written.
int writeSyntheticScene(const std::string &dir, const std::string &category, const SceneOptions &options = {});

} // namespace backdrop::runner

#endif
