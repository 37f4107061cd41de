// A video through the tiled model with decoding ahead and encoding behind
// on their own threads, so the plug-ins never wait for the disk: one thread
// reads frames, the tile workers run blocks of frames, one thread writes
// the masks. Like the runner, the model trains on the first frames and then
// every frame (the training frames again first) is updated and masked.
#ifndef BACKDROP_RUNNER_TILED_PIPELINE_H
#define BACKDROP_RUNNER_TILED_PIPELINE_H

#include "RecordBuilder.h"
#include "TiledModel.h"

#include <cstdint>
#include <functional>

namespace backdrop::runner {

struct TiledVideoSettings {
    int trainingFrames = 100;
    int blockFrames = 16;    // frames each tile runs through while its record stays in cache
    double threshold = 0.5;  // foreground where the background map is below this
    int readers = 1;         // reading threads; more than one calls the reader for several frames at once
    ModelSettings model;
    TilingSettings tiling;
};

// Reads frame `index` (0-based) as planes (rows*cols*3 bytes, the
// plug-ins' order) into `planes`; false when the video has no such frame.
// With one reader the indices come in order on one thread; with several,
// frames are asked for on several threads at once (a folder of images can
// be decoded in parallel; a video file needs one reader).
using FrameReader = std::function<bool(int index, uint8_t *planes)>;
// Takes mask `index` (0-based, row-major rows x cols, 255 foreground).
// Called on the writing thread, in frame order.
using MaskWriter = std::function<void(int index, const uint8_t *mask)>;

// Runs the video and returns the number of masks written. An exception of
// the reader, the model or the writer ends the run and is rethrown here.
int runTiledVideo(TileWorkers &workers, int rows, int cols, const TiledVideoSettings &settings,
                  const FrameReader &read, const MaskWriter &write);

} // namespace backdrop::runner

#endif
