// The background model split into column tiles that run on several
// threads. Every per-pixel block of the model record is contiguous in pixel
// order, and a range of whole columns is a contiguous range of pixels, so a
// tile is an ordinary record of its own (the whole record's per-pixel
// fields cut to its pixels, every other field as it stands) and the
// plug-ins run on it as on a whole frame. The tiles run on the process's
// worker pool (engine/WorkerPool.h). Cache blocking: update() runs each
// tile through a whole block of frames while its part of the record stays
// in cache.
//
// Masks, maps and the model are bit for bit those of whole-frame calls.
#ifndef BACKDROP_RUNNER_MODEL_TILED_MODEL_H
#define BACKDROP_RUNNER_MODEL_TILED_MODEL_H

#include "EmbeddedHost.h"
#include "model/RecordBuilder.h"
#include "model/WorkerPool.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace backdrop::runner {

struct TilingSettings {
    int threads = 0;      // worker threads; 0: the machine's hardware threads
    int tileColumns = 0;  // columns per tile; 0: about 4,096 pixels a tile
    int maskRows = 64;    // rows per band of the mask clean-up
    // The fast precision: once trained, each tile keeps its model in
    // single-precision planes (FastUpdate.h) and updates it there, not
    // through Veltrano. Close to the exact model, not its bits.
    bool fast = false;
};

// A share of the process's worker pool: up to `threads` workers calling
// the plug-ins of one folder. Cheap to make: the threads and their plug-ins
// belong to the pool and outlive it.
class TileWorkers {
  public:
    // The most worker threads a caller may ask for (as `backdrop run -t`).
    static constexpr int kMostThreads = 1024;

    TileWorkers(const std::string &pluginDir, int threads);
    TileWorkers(const TileWorkers &) = delete;
    TileWorkers &operator=(const TileWorkers &) = delete;

    using Plugins = WorkerPlugins;
    int threads() const { return threads_; }
    const std::string &pluginDir() const { return dir_; }
    // Runs task(i, plugins) for i = 0 .. tasks-1, spread over the workers;
    // returns when all are done. The first exception of any task is
    // rethrown here once the others have finished.
    void run(int tasks, const std::function<void(int, Plugins &)> &task);

  private:
    std::string dir_;
    int threads_;
};

// What a tile's worker may do around each Veltrano call of a block: make
// the tile's columns of the frame (a corrected copy, say); before the call,
// read the tile's record (the model the frame is tested against); after
// it, read the record the call gave and the tile's columns of the
// frame's background map. With the fast precision the record a hook sees
// holds the settings and, as doubles, Mu, MuFore and Counter alone.
struct TileHooks {
    // Before the tile takes its columns of the frame: may write them.
    std::function<void(int frame, int col0, int cols)> prepare;
    std::function<void(int frame, int col0, int cols, const mxArray *record)> before;
    std::function<void(int frame, int col0, int cols, const mxArray *record)> after;
    // Last: may read the tile's columns of the frame's background map
    // (fast tiles do not bring their records' doubles up to date for it).
    std::function<void(int frame, int col0, int cols)> mapped;
};

class TiledModel {
  public:
    // Splits `record` (a model record for rows x cols pixels, e.g. from
    // newModelRecord) into column tiles.
    TiledModel(TileWorkers &workers, const mxArray *record, int rows, int cols, const TilingSettings &tiling = {});
    // The tiles of newModelRecord(rows, cols, settings), each made on a
    // worker (the same record, without making the whole one first).
    TiledModel(TileWorkers &workers, int rows, int cols, const ModelSettings &settings,
               const TilingSettings &tiling = {});
    // The same, each tile's record made on its worker only when training
    // comes to the tile, so no untrained records wait beside the clip:
    // training must come first.
    struct RecordsWhenTrained {};
    TiledModel(TileWorkers &workers, int rows, int cols, const ModelSettings &settings, const TilingSettings &tiling,
               RecordsWhenTrained);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    int tiles() const { return static_cast<int>(tiles_.size()); }
    // First column of tile t (t = tiles() gives cols()).
    int tileStart(int t) const { return t < tiles() ? tiles_[t].col0 : cols_; }

    // Mirosk on a rows x cols x 3 x frames training clip (planes in the
    // plug-ins' order), tile by tile.
    void train(const uint8_t *clip, int frames);
    // The same from frames held apart (planar rows x cols x 3 each).
    void train(const std::vector<const uint8_t *> &frames);
    // The same from a clip held in the tiles' own parts (tile t's columns of
    // every frame, rows x its columns x 3 x frames): the parts come from
    // trainingParts, each frame goes in through addTrainingFrame (the whole
    // frame is not needed after that), and each part is freed as soon as
    // its tile is trained.
    std::vector<host::Array> trainingParts(int frames) const;
    void addTrainingFrame(std::vector<host::Array> &parts, int frame, const uint8_t *planes);
    void train(std::vector<host::Array> &parts);

    // Veltrano on each frame of a block in turn (planar rows x cols x 3
    // each); for frame f writes the background map (rows*cols doubles) to
    // backgrounds[f] and the responsibility stack (rows*cols*NumComp) to
    // stacks[f], either of which may be null.
    void update(const std::vector<const uint8_t *> &frames, const std::vector<double *> &backgrounds,
                const std::vector<double *> &stacks, const TileHooks &hooks = {});

    // settleFittedRecord on every tile after train(), with the tile's
    // columns of `frame` (planar rows x cols x 3).
    void settle(const uint8_t *frame);
    // Puts `values` into field `name` of every tile: a setting such as
    // Epsilon, Noise or Z, which the next update reads.
    void setSetting(const std::string &name, const std::vector<double> &values);

    // Sets the Counter of the given pixels (column-major indices of the
    // whole frame) to `value` in their tiles.
    void setCounter(const std::vector<int32_t> &pixels, double value);
    // Tile t's own record as it stands (between updates); with the fast
    // precision, its settings, Mu, MuFore and Counter (see TileHooks).
    const mxArray *tileRecord(int t) const { return tiles_.at(t).record.get(); }
    bool fast() const { return fast_; }
    // Whether fast tiles bring their records' Mu, MuFore and Counter up to
    // date after every frame even when no hook reads them (the default:
    // tileRecord() and setCounter() see the model as it stands).
    void keepDoubles(bool keep) { keepDoubles_ = keep; }
    // The first element of a field every tile holds alike (Z, Epsilon, ...).
    double setting(const std::string &name) const;
    // The whole model record, put together from the tiles.
    host::Array record() const;
    // One per-pixel field of the whole record (Mu, say), `block` values a
    // pixel in pixel order, put together from the tiles alone.
    std::vector<double> pixelField(const std::string &name) const;
    TileWorkers &workers() const { return workers_; }

  private:
    void describe(const mxArray *record, int32_t N);
    void makeTiles(const ModelSettings &settings, const TilingSettings &tiling);
    struct FastTile;
    struct Tile {
        Tile(int col0, int cols, host::Array record, host::Array frame);
        Tile(Tile &&);
        ~Tile();
        int col0, cols;
        host::Array record, frame;
        bool accepted = false; // Veltrano took this record: later calls may hand it over
        std::unique_ptr<FastTile> fast; // the model in floats, once the tile is fast
    };
    // Mirosk on a tile's training clip (rows x its columns x 3 x frames).
    void trainTile(Tile &t, const mxArray *part, TileWorkers::Plugins &plugins);
    // The tile's model into floats; its record keeps the settings and the
    // double Mu, MuFore and Counter the hooks read.
    void makeFast(Tile &t) const;
    // The tile's whole double record from its floats.
    host::Array doubleRecord(const Tile &t) const;
    void updateFast(Tile &t, const std::vector<const uint8_t *> &frames, const std::vector<double *> &backgrounds,
                    const std::vector<double *> &stacks, const TileHooks &hooks) const;
    TileWorkers &workers_;
    int rows_, cols_;
    bool fast_ = false, keepDoubles_ = true;
    std::vector<std::string> perPixel_; // fields cut into tiles, in record order
    host::Array shape_;                 // the record with its per-pixel fields empty
    std::map<std::string, std::vector<int32_t>> dims_; // the per-pixel fields' own shapes
    std::vector<Tile> tiles_;
    std::unique_ptr<ModelSettings> fresh_; // the settings of tile records made when trained
};

} // namespace backdrop::runner

#endif
