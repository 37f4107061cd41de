// The first masks after training are as clean as later ones: on a street
// with nothing moving, frame 1 shows no more foreground than frame 50, with
// and without the warm start, and a short training clip does not change that.
#include "model/BackgroundModel.h"
#include "base/FrameConversion.h"
#include "synth/SyntheticScene.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace backdrop::runner;

namespace {

double foreground(const std::vector<uint8_t> &mask) {
    return static_cast<double>(std::count(mask.begin(), mask.end(), 255)) / mask.size();
}

TEST(StartUp, FirstMasksAsCleanAsLaterOnes) {
    // The shadow scene's street is empty until frame 100.
    SyntheticScene scene("shadow");
    Plugins plugins(BACKDROP_PLUGIN_DIR);
    for (const int T : {50, 8})
        for (const bool warm : {false, true}) {
            MaskSettings mask;
            mask.warmStart = warm;
            mask.cleanup = false; // the raw masks: specks count
            BackgroundModel model(plugins, 120, 160, T, ModelSettings{}, mask);
            cv::Mat bgr, truth;
            for (int t = 0; t < T; ++t) {
                scene.render(t + 1, bgr, truth);
                bgrToPlanes(bgr.data, 120, 160, bgr.step, model.trainingSlot(t));
            }
            model.train();
            std::vector<double> fraction;
            for (int t = 1; t <= 50; ++t) {
                scene.render(t, bgr, truth);
                bgrToPlanes(bgr.data, 120, 160, bgr.step, model.framePlanes());
                model.update();
                fraction.push_back(foreground(model.mask()));
            }
            // A few pixels in 19,200 are noise; 1.5 times frame 50 or 0.1 %, whichever is larger.
            EXPECT_LE(fraction.front(), std::max(1.5 * fraction.back(), 0.001)) << "T " << T << " warm " << warm;
            EXPECT_LE(fraction[1], std::max(1.5 * fraction.back(), 0.001)) << "T " << T << " warm " << warm;
        }
}

} // namespace
