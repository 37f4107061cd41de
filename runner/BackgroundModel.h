// The background model of one video, driven the way the plug-ins expect:
// a record from newModelRecord, Mirosk once on the training frames, then
// Veltrano per frame with its output 1 fed back as the next input 1. Each
// frame gives a background map (each pixel's background responsibility)
// and a binary mask: foreground where the map is below the threshold,
// with optional post-processing of map and mask.
#ifndef BACKDROP_RUNNER_BACKGROUND_MODEL_H
#define BACKDROP_RUNNER_BACKGROUND_MODEL_H

#include "EmbeddedHost.h"
#include "RecordBuilder.h"
#include "TiledModel.h"
#include "postprocess/GhostRecovery.h"
#include "postprocess/ShadowTest.h"

#include <cstdint>
#include <string>
#include <vector>

namespace backdrop::runner {

// The three plug-ins, opened by file from one folder (see PluginLocation.h).
struct Plugins {
    explicit Plugins(const std::string &dir);
    std::string dir;
    host::Plugin mirosk;
    host::Plugin veltrano;
    host::Plugin quellant;
};

// Quellant on the background map, its kernel shaped by the frame's
// brightness gradients, so the map is averaged along edges, not across.
struct SmoothingSettings {
    bool enabled = false;
    int window = 5;   // K: a K x K window of ones
    double h = 0.25;  // bandwidth H; gradients are in units of full brightness per pixel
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
    // The pixels that pass go on to the test of their whole region (see ShadowTest.h).
    bool regions = true;
    ShadowEvidence evidence{8, 0.6, 4.0, 0.08};
};

struct MaskSettings {
    double threshold = 0.5;  // foreground where the (smoothed) map is below this
    SmoothingSettings smoothing;
    ShadowSettings shadow;
    bool cleanup = true;     // 3 x 3 closing then opening of the mask
    // Ghosts found in the mask are background: they leave the mask, and
    // their pixels restart (Veltrano re-initialises them on the next frame).
    GhostSettings ghosts;
    // Before the first frame is shown, the training clip runs once through
    // Veltrano, so the first masks come from a model that has settled.
    bool warmStart = false;
    // Before the update, the frame is divided by the light measured against
    // the model mean on the pixels the last map was sure are background, so
    // a global change of light does not reach the model as foreground.
    bool relight = false;
};

class BackgroundModel {
  public:
    BackgroundModel(Plugins &plugins, int rows, int cols, int trainingFrames,
                    const ModelSettings &model = {}, const MaskSettings &mask = {});

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    int trainingFrames() const { return training_; }

    // Planes of training frame t (0 .. trainingFrames - 1) inside the
    // training clip: fill them (bgrToPlanes writes there directly), then train.
    uint8_t *trainingSlot(int t);
    const uint8_t *trainingSlot(int t) const;
    // Mirosk on the training clip; the record starts from newModelRecord.
    void train();
    bool trained() const { return trained_; }
    // From here on Mirosk, Veltrano and Quellant run on column tiles from
    // the workers' threads, with the bits of whole-frame calls. Before
    // train() or restore(); the workers must outlive the model.
    void useTiles(TileWorkers &workers, const TilingSettings &tiling = {});
    // Continues from a record that record() gave earlier (saved and read
    // back, say): the model counts as trained and the next update() goes on
    // from it. The caller vouches that it is a record for rows x cols.
    void restore(host::Array record);

    // Buffer for the next frame's planes; update() reads it.
    uint8_t *framePlanes();
    // Veltrano on `planes` (framePlanes() unless given), then the mask.
    void update(const uint8_t *planes = nullptr);

    // Row-major rows x cols mask of the last update: 255 foreground, 0 background.
    const std::vector<uint8_t> &mask() const { return mask_; }
    // Column-major rows x cols maps of the last update, in the plug-ins'
    // pixel order: Veltrano's output 2, and the map the threshold saw
    // (the same array unless smoothing is on).
    const double *backgroundMap() const;
    const double *thresholdedMap() const;
    // Veltrano's output 3 of the last update (rows x cols x 2).
    const mxArray *responsibilities() const { return responsibilities_.get(); }
    // The model record as it stands (after the last update).
    const mxArray *record() const;

    // Marks pixels (column-major indices) for restart: their Counter goes
    // above Z, so the next Veltrano call re-initialises them from their
    // foreground mean. Every number of the record still comes from the plug-ins.
    void markForRestart(const std::vector<int32_t> &pixels);
    // The light of the last frame against the model mean (see measureIllumination).
    const Illumination &illumination() const { return illumination_; }

    const ModelSettings &modelSettings() const { return modelSettings_; }
    const MaskSettings &maskSettings() const { return maskSettings_; }

  private:
    void smoothMap(const uint8_t *planes);
    void cleanUp();
    void suppressShadows(const uint8_t *planes, const double *muBefore);
    // A per-pixel field of the model as it stands: the record's own data,
    // or, tiled, gathered from the tiles into `buffer`.
    const double *field(const char *name, std::vector<double> &buffer) const;
    void recoverGhosts(const uint8_t *planes);
    void warmUp();
    void relight(uint8_t *planes);

    Plugins &plugins_;
    int rows_, cols_, training_;
    ModelSettings modelSettings_;
    MaskSettings maskSettings_;
    host::Array record_, clip_, frame_, background_, responsibilities_;
    host::Array planar_, gradX_, gradY_, window_, smoothed_;
    std::vector<uint8_t> mask_;
    Illumination illumination_;
    std::vector<double> muBefore_, muNow_, muForeNow_, counterNow_;
    bool trained_ = false;
    // Tiled: the tiles hold the model; record_ is put together on demand.
    TileWorkers *workers_ = nullptr;
    TilingSettings tiling_;
    std::unique_ptr<TiledModel> tiled_;
    mutable bool recordStale_ = false;
    mutable host::Array assembled_;
};

} // namespace backdrop::runner

#endif
