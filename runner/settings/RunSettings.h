// What a run is asked to do: the model's settings, the steps from map to
// mask, and the outputs. Plain values whose initial values are the defaults
// of the command and of Python alike; the table of options that fills them
// and checks them is Settings.h.
#ifndef BACKDROP_RUNNER_SETTINGS_RUN_SETTINGS_H
#define BACKDROP_RUNNER_SETTINGS_RUN_SETTINGS_H

#include <atomic>

namespace backdrop::runner {

namespace report {
class Curves;
}

// Settings of the model that travel in the record. The defaults are the
// runner's, chosen on the synthetic scenes (README): a slower step and a
// longer wait before a restart than NewModelRecord.m's 0.01 and 100 keep
// slow and stopped objects in the foreground and still follow the light.
// exact: the plug-ins' double record, bit for bit; fast: the engine's
// single-precision model (FastUpdate.h), close to exact but not its bits.
enum class Precision { Exact, Fast };

struct ModelSettings {
    double epsilon = 0.005;            // step size of the per-frame update
    double noise[3] = {16, 16, 16};    // per-channel variance added to the covariance
    double z = 1000;                   // foreground frames in a row before a pixel restarts
    Precision precision = Precision::Exact;
};

// Quellant on the background map, its kernel shaped by the frame's
// brightness gradients, so the map is averaged along edges, not across.
struct SmoothingSettings {
    bool enabled = false;
    int window = 5;   // K: a K x K window of ones
    double h = 0.25;  // bandwidth H; gradients are in units of full brightness per pixel
};

struct ShadowEvidence {
    int minArea = 8;              // smaller candidate regions stay foreground
    double minTexture = 0.3;      // correlation of the frame's gradients with the model's, over the region
    double flatGround = 4.0;      // mean squared gradient (R+G+B per pixel) of the model below this: no texture to test
    double maxRatioSpread = 0.08; // standard deviation of the brightness ratio over the region
};

// A foreground pixel that is darker than the model's mean by a ratio in
// [minRatio, maxRatio) and keeps its chromaticity is a shadow and counts as
// background. The ratio is the colour's projection on the mean colour; the
// chromaticity change is the distance of the colour from that projection,
// relative to its length (about the angle between the two, in radians),
// and must stay below `chroma`. A shadow also keeps the texture of the
// ground: over the 5 x 5 pixels around it, the frame's brightness must
// correlate with the model mean's by more than `texture` (-1 or less: no
// texture test; ground without texture passes). By default the texture is
// judged over the whole region of such pixels instead (`regions`).
struct ShadowSettings {
    bool enabled = true;
    double minRatio = 0.4;
    double maxRatio = 0.8;
    double chroma = 0.1;
    double texture = -1.0;
    // The pixels that pass go on to the test of their whole region (see mask/ShadowEvidence.h).
    bool regions = true;
    ShadowEvidence evidence;
};

struct GhostSettings {
    bool enabled = true;
    int minAge = 15;          // the region's median Counter: foreground this many frames in a row at least
    int minArea = 25;         // pixels
    double ratio = 0.5;       // the frame's step across the outline below this share of the model's
    double minContrast = 15.0; // the model's step across the outline at least this (RGB distance)
    double settled = 20.0;     // a ghost pixel restarts once its foreground mean is this close to the frame
    // A region that moves is no ghost, however slowly: its leading edge
    // has just turned foreground. At most this share of its pixels may be
    // younger than minAge (1 or more: no such test).
    double maxYoung = 1.0;
    // A region that moves over the ground, however slowly, has been
    // foreground for longer the further back a pixel lies, so its old
    // pixels' ages spread evenly, while a ghost's are much the same. No
    // ghost when the inter-quartile range of the ages of its pixels older
    // than minAge exceeds this share of their upper quartile (1 or more: no such test).
    double maxAgeSpread = 0.3;
};

struct MaskSettings {
    double threshold = 0.5;  // foreground where the (smoothed) map is below this
    SmoothingSettings smoothing;
    ShadowSettings shadow;
    bool cleanup = true;     // 3 x 3 closing then opening of the mask
    // Above 0: after the opening, regions of fewer pixels than this leave
    // the mask (what the opening leaves of flakes and specks); without
    // speckOpening they go instead of the opening (specks go, thin limbs
    // stay).
    int speckArea = 16;
    bool speckOpening = true;
    // Ghosts found in the mask are background: they leave the mask, and
    // their settled pixels restart (Veltrano re-initialises them).
    GhostSettings ghosts;
    // Before the first frame is shown, the training clip runs once through
    // Veltrano, so the first masks come from a model that has settled.
    bool warmStart = false;
    // Before the update, the frame is divided by the light measured against
    // the model mean as fitted (a trimmed mean of the ratios on a grid of
    // pixels), so a global change of light does not reach the model as
    // foreground, nor the ghost step.
    bool relight = true;
    double relightMin = 0.05; // relight only a frame whose gain is off 1 by this much in some channel
    // Above 0: the model's noise (the variance added to every covariance)
    // is this many times the noise measured on the training clip itself,
    // per channel, instead of ModelSettings::noise. Measured on the
    // training slots when the model is trained.
    double clipNoise = 0.0;
    // Above 0: a training clip whose background has less contrast than
    // this (clipContrast, grey levels) adds only contrastShare of the
    // noise above to every covariance: a dark or flat scene shows its
    // objects a few grey levels off the ground.
    double noiseContrast = 5.0;
};

struct RunSettings {
    int trainingFrames = 100;
    // A video known to have fewer than twice trainingFrames frames, or that
    // ends before trainingFrames, trains on half of its frames instead
    // (`backdrop run` without --train).
    bool fitTrainingToVideo = true;
    ModelSettings model;
    MaskSettings mask;
    bool writeMaps = false;    // bg%06d.png: the background map as 8-bit grey
    bool preview = true;       // preview.mp4 (or .avi): frame | background map | mask
    bool contactSheet = true;  // contact.png: a few evenly spaced frames as preview rows
    int contactRows = 4;
    int maxFrames = 0;         // 0: the whole input
    bool force = false;        // overwrite earlier results in the output folder
    int threads = 0;           // plug-in threads over column tiles; 0: every core; 1: whole frames
    int blockFrames = 16;      // frames each tile runs through while its record stays in cache
    int readers = 0;           // threads decoding a folder of images; 0: by the core count (a video file: 1)
    int writers = 0;           // threads encoding masks and maps; 0: by the core count
    double maxMemory = 0;      // bytes the frames held at once may take; 0: half of the physical memory
    // When set and true, the run stops after the current block of frames and finishes
    // its preview, contact sheet and scores as if the input had ended.
    const std::atomic<bool> *stop = nullptr;
    // When set, gathers the report's per-frame series and map histograms.
    report::Curves *curves = nullptr;
};

// Training frames for a video of `frameCount` frames (-1: unknown).
int trainingFramesFor(const RunSettings &settings, int frameCount);

} // namespace backdrop::runner

#endif
