#include "TiledModel.h"
#include "PluginLocation.h"
#include "RecordSchema.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace backdrop::runner {
namespace {

// Tiles of whole columns, about 4,096 pixels each unless asked otherwise:
// a tile's record (about 1 MB) then stays in a core's cache for a block.
std::vector<std::pair<int, int>> columnTiles(int rows, int cols, const TilingSettings &tiling) {
    int width = tiling.tileColumns > 0 ? tiling.tileColumns : std::max(1, 4096 / std::max(1, rows));
    width = std::min(width, cols);
    std::vector<std::pair<int, int>> tiles;
    for (int c = 0; c < cols; c += width) tiles.emplace_back(c, std::min(width, cols - c));
    return tiles;
}

// The model record's per-pixel fields (the record schema's): pixel p owns
// the `block` elements from p * block on, whatever shape the field has
// (block x N, 1 x block*N, block x rows x cols ...).
bool perPixelName(const std::string &name) {
    const RecordField *f = FindRecordField(name.c_str());
    return f && IsPixelField(*f);
}

// Elements per pixel of a per-pixel field, or 0 when the field is copied
// whole into every tile: not a real double array (the plug-ins refuse it by
// name), or empty. A field whose elements are no whole number of blocks
// would be read at the wrong pixels in every tile, so it is refused here.
int32_t pixelBlock(const std::string &name, const mxArray *field, int32_t N) {
    if (!perPixelName(name) || host::classOf(field) != mxDOUBLE_CLASS || mxIsComplex(field) || mxIsSparse(field))
        return 0;
    const std::size_t count = host::elementCount(field);
    if (count == 0) return 0;
    if (count % static_cast<std::size_t>(N) != 0)
        throw std::invalid_argument("model record: field " + name + " holds " + std::to_string(count) +
                                    " elements, not the same number for each of the " + std::to_string(N) +
                                    " pixels, so it cannot be cut into column tiles");
    return static_cast<int32_t>(count / static_cast<std::size_t>(N));
}

// Columns first .. first+count-1 (of `block` values each) of a k x N double array.
host::Array sliceColumns(const mxArray *whole, int32_t block, int32_t first, int32_t count) {
    host::Array part = host::createNumeric({block, count});
    if (count > 0)
        std::memcpy(mxGetPr(part.get()), mxGetPr(whole) + static_cast<size_t>(block) * first,
                    sizeof(double) * static_cast<size_t>(block) * count);
    return part;
}

// `count` pixels from pixel `first` of each of the `planes` planes of N
// values in `from`, into planes of `count` values in `to` (offsets in pixels).
template <class T>
void copyPlanes(const T *from, size_t fromPlane, size_t fromFirst, T *to, size_t toPlane, size_t toFirst,
                size_t count, int planes) {
    for (int k = 0; k < planes; ++k)
        std::memcpy(to + k * toPlane + toFirst, from + k * fromPlane + fromFirst, count * sizeof(T));
}

} // namespace

TileWorkers::TileWorkers(const std::string &pluginDir, int threads) : dir_(pluginDir) {
    if (threads <= 0)
        threads = static_cast<int>(std::min<unsigned>(kMostThreads, std::max(1u, std::thread::hardware_concurrency())));
    if (threads > kMostThreads)
        throw std::invalid_argument("at most " + std::to_string(kMostThreads) + " threads, got " +
                                    std::to_string(threads));
    threads_ = threads;
    // A folder without the plug-ins is refused here, not on a worker later.
    for (const char *name : {"Mirosk", "Veltrano", "Quellant"}) pluginFile(pluginDir, name);
}

void TileWorkers::run(int tasks, const std::function<void(int, Plugins &)> &task) {
    WorkerPool::instance().run(tasks, threads_, dir_, task);
}

// Which fields are per pixel (cut into tiles) and the record's shape.
void TiledModel::describe(const mxArray *record, int32_t N) {
    shape_ = host::createStruct();
    for (const std::string &name : host::fieldNames(record)) {
        const mxArray *f = host::field(record, name);
        if (const int32_t block = pixelBlock(name, f, N)) {
            perPixel_.push_back(name);
            host::setField(shape_.get(), name, host::createNumeric({block, 0}));
            dims_[name] = host::dimensionsOf(f);
        } else {
            host::setField(shape_.get(), name, host::duplicate(f));
        }
    }
}

TiledModel::TiledModel(TileWorkers &workers, const mxArray *record, int rows, int cols, const TilingSettings &tiling)
    : workers_(workers), rows_(rows), cols_(cols) {
    if (rows <= 0 || cols <= 0) throw std::invalid_argument("frames must have at least one pixel");
    if (!record || host::classOf(record) != mxSTRUCT_CLASS) throw std::invalid_argument("a model record is needed");
    describe(record, rows * cols);
    for (const auto &[col0, width] : columnTiles(rows, cols, tiling))
        tiles_.push_back(Tile{col0, width, host::createStruct(), host::createNumeric({rows, width, 3}, mxUINT8_CLASS)});
    workers_.run(tiles(), [&](int i, TileWorkers::Plugins &) {
        Tile &t = tiles_[i];
        for (const std::string &name : host::fieldNames(record)) {
            const mxArray *f = host::field(record, name);
            if (std::find(perPixel_.begin(), perPixel_.end(), name) != perPixel_.end())
                host::setField(t.record.get(), name,
                               sliceColumns(f, host::dimensionsOf(host::field(shape_.get(), name))[0],
                                            t.col0 * rows_, t.cols * rows_));
            else
                host::setField(t.record.get(), name, host::duplicate(f));
        }
    });
}

TiledModel::TiledModel(TileWorkers &workers, int rows, int cols, const ModelSettings &settings,
                       const TilingSettings &tiling)
    : workers_(workers), rows_(rows), cols_(cols) {
    if (rows <= 0 || cols <= 0) throw std::invalid_argument("frames must have at least one pixel");
    // The record's fields and which are per pixel, from a record of two
    // pixels (two, so a scalar field is not taken for a per-pixel one).
    describe(newModelRecord(2, 1, settings).get(), 2);
    dims_.clear(); // the whole record is put together block x N
    for (const auto &[col0, width] : columnTiles(rows, cols, tiling))
        tiles_.push_back(Tile{col0, width, nullptr, host::createNumeric({rows, width, 3}, mxUINT8_CLASS)});
    workers_.run(tiles(), [&](int i, TileWorkers::Plugins &) {
        tiles_[i].record = newModelRecord(rows_, tiles_[i].cols, settings);
    });
}

void TiledModel::train(const uint8_t *clip, int frames) {
    if (frames < 1) throw std::invalid_argument("at least one training frame is needed");
    const size_t N = static_cast<size_t>(rows_) * cols_;
    workers_.run(tiles(), [&](int i, TileWorkers::Plugins &plugins) {
        Tile &t = tiles_[i];
        const size_t n = static_cast<size_t>(rows_) * t.cols, first = static_cast<size_t>(t.col0) * rows_;
        host::Array part = host::createNumeric({rows_, t.cols, 3, frames}, mxUINT8_CLASS);
        copyPlanes(clip, N, first, static_cast<uint8_t *>(mxGetData(part.get())), n, 0, n, 3 * frames);
        // Copied, not handed over: a refused call leaves the tile's record as it was.
        t.record = std::move(plugins.mirosk().call(1, {t.record.get(), part.get()})[0]);
        t.accepted = false; // Veltrano has not seen this record yet
    });
}

void TiledModel::update(const std::vector<const uint8_t *> &frames, const std::vector<double *> &backgrounds,
                        const std::vector<double *> &stacks, const TileHooks &hooks) {
    const size_t N = static_cast<size_t>(rows_) * cols_;
    workers_.run(tiles(), [&](int i, TileWorkers::Plugins &plugins) {
        Tile &t = tiles_[i];
        const size_t n = static_cast<size_t>(rows_) * t.cols, first = static_cast<size_t>(t.col0) * rows_;
        auto *planes = static_cast<uint8_t *>(mxGetData(t.frame.get()));
        for (size_t f = 0; f < frames.size(); ++f) {
            copyPlanes(frames[f], N, first, planes, n, 0, n, 3);
            if (hooks.before) hooks.before(static_cast<int>(f), t.col0, t.cols, t.record.get());
            // Once Veltrano has accepted the record, the next calls (same
            // fields, sizes and settings) hand it over instead of copying it;
            // until then a refused call leaves the tile's record as it was.
            if (t.accepted) host::donate(t.record.get());
            std::vector<host::Array> out = plugins.veltrano().call(3, {t.record.get(), t.frame.get()});
            t.record = std::move(out[0]);
            t.accepted = true;
            if (f < backgrounds.size() && backgrounds[f])
                copyPlanes(mxGetPr(out[1].get()), n, 0, backgrounds[f], N, first, n, 1);
            if (f < stacks.size() && stacks[f])
                copyPlanes(mxGetPr(out[2].get()), n, 0, stacks[f], N, first, n,
                           static_cast<int>(host::elementCount(out[2].get()) / std::max<size_t>(1, n)));
            if (hooks.after) hooks.after(static_cast<int>(f), t.col0, t.cols, t.record.get());
        }
    });
}

double TiledModel::setting(const std::string &name) const {
    return mxGetPr(host::field(tiles_.front().record.get(), name))[0];
}

host::Array TiledModel::record() const {
    const int32_t N = rows_ * cols_;
    host::Array whole = host::createStruct();
    for (const std::string &name : host::fieldNames(shape_.get())) {
        if (std::find(perPixel_.begin(), perPixel_.end(), name) == perPixel_.end()) {
            // Settings and counts: every tile holds the same (CurrentFrame included).
            const mxArray *setting = host::field(tiles_.front().record.get(), name);
            if (!setting) throw std::runtime_error("model record: field " + name + " was lost in a failed call");
            host::setField(whole.get(), name, host::duplicate(setting));
            continue;
        }
        const int32_t block = host::dimensionsOf(host::field(shape_.get(), name))[0];
        // Back in the shape the field came in (block x N for a new record).
        const auto given = dims_.find(name);
        host::Array f = host::createNumeric(given != dims_.end() ? given->second : std::vector<int32_t>{block, N});
        for (const Tile &t : tiles_) {
            const mxArray *part = host::field(t.record.get(), name);
            if (!part || host::elementCount(part) != static_cast<size_t>(block) * t.cols * rows_)
                throw std::runtime_error("model record: field " + name + " of a tile was lost in a failed call");
            std::memcpy(mxGetPr(f.get()) + static_cast<size_t>(block) * t.col0 * rows_, mxGetPr(part),
                        sizeof(double) * host::elementCount(part));
        }
        host::setField(whole.get(), name, std::move(f));
    }
    return whole;
}

host::Array smoothTiled(TileWorkers &workers, const mxArray *planar, const mxArray *X, const mxArray *Y,
                        const mxArray *W, int rows, int cols, const TilingSettings &tiling) {
    const int64_t K = W ? host::dimensionsOf(W)[0] : 0;
    const int64_t N = static_cast<int64_t>(rows) * cols;
    const std::vector<std::pair<int, int>> tiles = columnTiles(rows, cols, tiling);
    const char *planeFields[] = {"Mu", "C", "Pi"};
    const int planeCounts[] = {3, 9, 1};
    bool tileable = tiles.size() > 1 && K >= 1 && K * (rows + 1) < (int64_t(1) << 30) && planar &&
                    host::classOf(planar) == mxSTRUCT_CLASS && host::elementCount(X) == static_cast<size_t>(N) &&
                    host::elementCount(Y) >= static_cast<size_t>(N) && host::classOf(X) == mxDOUBLE_CLASS &&
                    host::classOf(Y) == mxDOUBLE_CLASS;
    for (int k = 0; tileable && k < 3; ++k) {
        const mxArray *f = host::field(planar, planeFields[k]);
        tileable = f && host::classOf(f) == mxDOUBLE_CLASS &&
                   host::elementCount(f) >= static_cast<size_t>(N) * planeCounts[k];
    }
    if (!tileable) {
        // One whole call: the same result, and the plug-in's own errors for bad input.
        host::Array result;
        workers.run(1, [&](int, TileWorkers::Plugins &p) {
            result = std::move(p.quellant().call(1, {planar, X, Y, W})[0]);
        });
        return result;
    }

    // Window entry (p, q) lies (p - b) + (q - b) rows away, p and q in 0 .. K-1.
    const int64_t b = (K - 1) / 2, e = K - 1 - b;
    const int64_t reachBack = b + b * rows, reachOn = e + e * rows;
    host::Array result = host::duplicate(planar);
    workers.run(static_cast<int>(tiles.size()), [&](int i, TileWorkers::Plugins &p) {
        const int c0 = tiles[i].first, c1 = c0 + tiles[i].second;
        // The columns every window of the tile's pixels reaches: the tile and
        // its halo. Inside them a neighbour's index is in range exactly when
        // it is in the whole image.
        const int64_t lo = static_cast<int64_t>(c0) * rows - reachBack;
        const int64_t hi = static_cast<int64_t>(c1) * rows - 1 + reachOn;
        const int h0 = lo <= 0 ? 0 : static_cast<int>(lo / rows);
        const int h1 = hi >= N - 1 ? cols : static_cast<int>(hi / rows) + 1;
        const size_t n = static_cast<size_t>(h1 - h0) * rows, from = static_cast<size_t>(h0) * rows;
        host::Array part = host::createStruct();
        for (int k = 0; k < 3; ++k) {
            host::Array f = host::createNumeric({static_cast<int32_t>(n), planeCounts[k]});
            copyPlanes(mxGetPr(host::field(planar, planeFields[k])), N, from, mxGetPr(f.get()), n, 0, n,
                       planeCounts[k]);
            host::setField(part.get(), planeFields[k], std::move(f));
        }
        for (const std::string &name : host::fieldNames(planar))
            if (!host::field(part.get(), name)) host::setField(part.get(), name, host::duplicate(host::field(planar, name)));
        host::Array x = host::createNumeric({rows, h1 - h0}), y = host::createNumeric({rows, h1 - h0});
        std::memcpy(mxGetPr(x.get()), mxGetPr(X) + from, n * sizeof(double));
        std::memcpy(mxGetPr(y.get()), mxGetPr(Y) + from, n * sizeof(double));
        host::Array out = std::move(p.quellant().call(1, {part.get(), x.get(), y.get(), W})[0]);
        // The tile's own pixels of every plane go into the whole record.
        const size_t own = static_cast<size_t>(c1 - c0) * rows, skip = static_cast<size_t>(c0 - h0) * rows;
        for (int k = 0; k < 3; ++k)
            copyPlanes(mxGetPr(host::field(out.get(), planeFields[k])), n, skip,
                       mxGetPr(host::field(result.get(), planeFields[k])), N, static_cast<size_t>(c0) * rows, own,
                       planeCounts[k]);
    });
    return result;
}

void TiledModel::setCounter(const std::vector<int32_t> &pixels, double value) {
    for (int32_t p : pixels) {
        const int c = p / rows_;
        // The tile holding column c: tiles are in column order.
        const auto t = std::upper_bound(tiles_.begin(), tiles_.end(), c, [](int col, const Tile &tile) { return col < tile.col0; }) - 1;
        mxGetPr(host::field(t->record.get(), "Counter"))[p - static_cast<int32_t>(rows_) * t->col0] = value;
    }
}

} // namespace backdrop::runner
