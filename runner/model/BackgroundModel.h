// The background model of one video, driven the way the plug-ins expect:
// a record from newModelRecord, Mirosk once on the training frames, then
// Veltrano per frame with its output 1 fed back as the next input 1. Each
// frame gives a background map (each pixel's background responsibility)
// and a binary mask: foreground where the map is below the threshold,
// with optional post-processing of map and mask.
#ifndef BACKDROP_RUNNER_MODEL_BACKGROUND_MODEL_H
#define BACKDROP_RUNNER_MODEL_BACKGROUND_MODEL_H

#include "EmbeddedHost.h"
#include "mask/GhostRecovery.h"
#include "mask/Relight.h"
#include "mask/RegionSteps.h"
#include "model/RecordBuilder.h"
#include "model/TiledModel.h"
#include "settings/RunSettings.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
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
    // Gives back the memory of training frame t once nothing needs it any
    // more (after train(), and after the update that ran on it); its slot
    // is gone from then on.
    void releaseTrainingSlot(int t);
    // Mirosk on the training clip; the record starts from newModelRecord.
    // With Release the training frames are given back as they go into the
    // tiles' own clips (each freed once its tile is trained): the whole
    // clip never sits beside the trained model, and trainingSlot() is gone
    // after training.
    enum class Clip { Keep, Release };
    void train(Clip after = Clip::Keep);
    bool trained() const { return trained_; }
    // The model lives in column tiles (TiledModel), with the bits of
    // whole-frame calls. Given workers, the plug-ins run on the tiles from
    // the workers' threads; without, the model is one tile on the caller's
    // thread. Before train() or restore(); the workers must outlive the model.
    void useTiles(TileWorkers &workers, const TilingSettings &tiling = {});
    // Continues from a record that record() gave earlier (saved and read
    // back, say): the model counts as trained and the next update() goes on
    // from it. The caller vouches that it is a record for rows x cols.
    void restore(host::Array record);

    // Settings changed between frames, in force from the next update: the
    // record's (Epsilon, Noise and Z go into the record) and the
    // post-processing's. The training length and the warm start act at
    // train() and stay as they were, and so does the precision.
    void setModelSettings(const ModelSettings &model);
    void setMaskSettings(const MaskSettings &mask);

    // What the post-processing carries from one frame to the next: the
    // frames since training (the ghost step's restart groups count them),
    // the restarts found and not made yet, and the last background map
    // (column-major; the light of the next frame is measured on it).
    // With the record, all a model needs to go on as it would have.
    struct CarriedState {
        long frames = 0;
        std::vector<int32_t> pendingRestarts;
        std::vector<double> lastMap; // empty before the first update
        // The model means the relight measures against (3 a pixel of its
        // grid, as fitted); empty: taken from the record restored.
        std::vector<double> lightMeans;
    };
    CarriedState carriedState() const;
    // restore(record), then the post-processing goes on from `state`.
    void restore(host::Array record, CarriedState state);

    // Buffer for the next frame's planes; update() reads it.
    uint8_t *framePlanes();
    // Veltrano on `planes` (framePlanes() unless given), then the mask.
    void update(const uint8_t *planes = nullptr);
    // Veltrano on each frame of a block in turn, then their masks; with
    // tiles, each tile runs through the whole block while its part of the
    // record stays in cache, and the masks are made tile by tile. The
    // results of frame f (0 .. blockFrames()-1) stay until the next update.
    // Each frame is planes of rows x cols x 3 bytes, the plug-ins' order.
    void updateBlock(const std::vector<const uint8_t *> &frames);
    int blockFrames() const { return block_; }

    // Row-major rows x cols mask of the last update: 255 foreground, 0 background.
    const std::vector<uint8_t> &mask() const { return masks_[block_ > 0 ? block_ - 1 : 0]; }
    const std::vector<uint8_t> &mask(int f) const { return masks_.at(f); }
    // Column-major rows x cols maps of the last update, in the plug-ins'
    // pixel order: Veltrano's output 2, and the map the threshold saw
    // (the same array unless smoothing is on).
    const double *backgroundMap() const { return block_ > 0 ? backgroundMap(block_ - 1) : nullptr; }
    const double *thresholdedMap() const { return block_ > 0 ? thresholdedMap(block_ - 1) : nullptr; }
    const double *backgroundMap(int f) const;
    const double *thresholdedMap(int f) const;
    // Veltrano's output 3 of the last update (rows x cols x 2).
    const mxArray *responsibilities() const { return responsibilities_.get(); }
    // The model record as it stands (after the last update), put together
    // from the tiles; good until the next update.
    const mxArray *record() const;
    // The model's means (Mu: red, green, blue of each pixel in the
    // plug-ins' pixel order, 3 * rows * cols), read from the tiles.
    std::vector<double> means() const;

    // Marks pixels (column-major indices) for restart now: their Counter
    // goes above Z, so the next Veltrano call re-initialises them from their
    // foreground mean. Every number of the record still comes from the plug-ins.
    void markForRestart(const std::vector<int32_t> &pixels);
    // The restarts the ghost step finds in the frames of one group of
    // kRestartGroup frames (counted from the first update) are made before
    // the first frame of the next group: the frames of a group never wait
    // for each other's masks, so blocks of any length give the same masks.
    static constexpr int kRestartGroup = 16;

    const ModelSettings &modelSettings() const { return modelSettings_; }
    const MaskSettings &maskSettings() const { return maskSettings_; }

  private:
    void allocateBlock(int frames);
    // The tiles of a new model (`record` null) or of `record`; one tile on
    // the caller's thread unless useTiles gave workers.
    void makeTiles(const mxArray *record);
    // Runs task(frame, piece) on the workers for every frame of
    // [first, first + frames), each frame cut into `pieces` pieces, each
    // piece a task of its own.
    void perFramePart(int first, int frames, int pieces, const std::function<void(int, int, TileWorkers::Plugins &)> &task);
    // Rows per band of the steps that cut the mask into bands of rows.
    int bandRows() const;
    // Frames [first, first + frames) of the block through the model and on to their masks.
    void updateRun(int first, int frames);
    TileHooks runHooks(int first);
    // The mask frame f's steps write (the clean-up reads it when it is on).
    uint8_t *rawMask(int f) { return (maskSettings_.cleanup ? raw_[f] : masks_[f]).data(); }
    // Columns [c0, c1) of frame f: the per-pixel shadow test on its mask.
    void shadowColumns(const uint8_t *planes, int f, int c0, int c1);
    // Columns [c0, c1) of frame f from its map to its mask, for the steps
    // that read neighbouring columns (smoothing, the texture test).
    void maskColumns(host::Plugin &quellant, const uint8_t *planes, int f, int c0, int c1);
    // Whether the per-pixel steps read neighbouring columns, so that they
    // wait for every tile of the frame.
    bool pixelStepsReadNeighbours() const;
    // The steps on whole regions (ghosts, shadow regions) of frames
    // [first, first + frames): each frame's regions labelled, then judged
    // in ranges of about equal pixels over the workers, then its mask
    // finished; the pixels to restart into restarts_.
    void regionSteps(int first, int frames);
    bool shadowsByRegion() const;
    void warmUp();
    void takeLightReference();
    // ModelSettings::noise from the training clip (its noise, its contrast), as MaskSettings ask; once, at train().
    void measureClipNoise();
    TileWorkers &ownWorkers();

    Plugins &plugins_;
    int rows_, cols_, training_;
    ModelSettings modelSettings_;
    MaskSettings maskSettings_;
    // The training clip, a frame at a time, so that each goes once it is used.
    struct FreeBytes {
        void operator()(uint8_t *p) const { std::free(p); }
    };
    std::vector<std::unique_ptr<uint8_t, FreeBytes>> clip_;
    std::vector<uint8_t> frame_;
    host::Array responsibilities_, window_;
    // Per frame of the block, kept from one block to the next: maps,
    // smoothed maps, masks before and after the clean-up, what the shadow
    // test keeps of the model before the frame, the region steps' results.
    int block_ = 0;
    std::vector<host::Array> maps_;
    std::vector<std::vector<double>> smoothed_, means_;
    std::vector<std::vector<uint8_t>> masks_, raw_, colours_;
    std::vector<RegionSteps> regions_;
    std::vector<std::vector<int32_t>> restarts_;
    // The ranges of regions judged as one task: frame, first and end region.
    struct RegionRange {
        int frame, begin, end;
    };
    std::vector<RegionRange> ranges_;
    // Per frame of the block, per tile: the model after the frame at its possible foreground.
    std::vector<std::vector<ModelSamples>> samples_;
    // The block's frames as given and as the model sees them (relit or
    // not), their light, the relit copies.
    std::vector<const uint8_t *> given_, shown_;
    std::vector<Illumination> light_;
    std::vector<std::vector<uint8_t>> relit_;
    std::vector<double *> backgrounds_, stacks_;
    std::vector<int32_t> pendingRestarts_;
    long framesDone_ = 0;
    LightReference lightReference_;
    const double *lastMap_ = nullptr;
    std::vector<double> restoredMap_; // lastMap_ of a restored state
    bool trained_ = false;
    // The tiles hold the model once it is trained or restored.
    std::unique_ptr<TileWorkers> ownWorkers_; // one worker: the caller's thread
    TileWorkers *workers_ = nullptr;
    TilingSettings tiling_;
    std::unique_ptr<TiledModel> tiled_;
    std::vector<int> tileStarts_;
    // record() as last put together; stale once the model moves on.
    mutable bool recordStale_ = true;
    mutable host::Array assembled_;
};

} // namespace backdrop::runner

#endif
