#include "model/TiledModel.h"
#include "model/PluginLocation.h"
#include "RecordSchema.h"
#include "CpuDispatch.h"
#include "FastUpdate.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// ---- The fast precision ----------------------------------------------------

namespace {

// The planes of a fast tile, in this order; each symmetric matrix as its
// entries 00, 10, 20, 11, 21, 22 (column-major elements 0, 1, 2, 4, 5, 8).
enum FastPlane {
    kPi = 0,       // 2 planes
    kMu = 2,       // 3
    kMuFore = 5,   // 3
    kC = 8,        // 6
    kInvC = 14,    // 6
    kLogDetC = 20,
    kDen = 21,
    kCounter = 22,
    kFastPlanes = 23
};
const int kSymmetric[6] = {0, 1, 2, 4, 5, 8};
// The record's fields the planes hold: name, first plane, values per pixel
// in the record, the record's element of each plane.
struct FastField {
    const char *name;
    int plane, block, planes;
    const int *elements; // null: elements 0 .. planes-1
};
const FastField kFastFields[] = {{"Pi", kPi, 2, 2, nullptr},           {"Mu", kMu, 3, 3, nullptr},
                                 {"MuFore", kMuFore, 3, 3, nullptr},   {"C", kC, 9, 6, kSymmetric},
                                 {"InvC", kInvC, 9, 6, kSymmetric},    {"LogDetC", kLogDetC, 1, 1, nullptr},
                                 {"Den", kDen, 1, 1, nullptr},         {"Counter", kCounter, 1, 1, nullptr}};
// The fields a fast tile's record keeps in doubles for the hooks.
bool mirrored(const std::string &name) { return name == "Mu" || name == "MuFore" || name == "Counter"; }

size_t paddedPixels(size_t n) { return (n + kFastLanes - 1) / kFastLanes * kFastLanes; }

// Three float planes of n pixels into n x 3 doubles pixel by pixel, and
// one plane into n doubles, with stores that go past the cache: they need
// no read of the lines they replace, and the hooks read few of the values
// before the next frame's writes (a tile's doubles do not stay in cache
// from one frame to the next anyway); the same for the responsibilities,
// which few callers read.
void interleaveStreamed(float *const *planes, size_t n, double *to) {
    const float *a = planes[0], *b = planes[1], *c = planes[2];
    size_t p = 0;
#if defined(__SSE2__)
    if ((reinterpret_cast<uintptr_t>(to) & 15) == 0) {
        for (; p + 2 <= n; p += 2) {
            _mm_stream_pd(to + 3 * p, _mm_set_pd(b[p], a[p]));
            _mm_stream_pd(to + 3 * p + 2, _mm_set_pd(a[p + 1], c[p]));
            _mm_stream_pd(to + 3 * p + 4, _mm_set_pd(c[p + 1], b[p + 1]));
        }
        _mm_sfence();
    }
#endif
    for (; p < n; ++p) {
        to[3 * p] = a[p];
        to[3 * p + 1] = b[p];
        to[3 * p + 2] = c[p];
    }
}

void copyStreamed(const float *from, size_t n, double *to) {
    size_t p = 0;
#if defined(__SSE2__)
    if ((reinterpret_cast<uintptr_t>(to) & 15) == 0) {
        for (; p + 2 <= n; p += 2) _mm_stream_pd(to + p, _mm_set_pd(from[p + 1], from[p]));
        _mm_sfence();
    }
#endif
    for (; p < n; ++p) to[p] = from[p];
}

} // namespace

// A tile's model in float planes of `padded` pixels (whole lanes; the
// pixels past the tile's own are zero and never read back), its frame in
// planes of the same stride, and the float maps of one frame.
struct TiledModel::FastTile {
    size_t n, padded;
    std::vector<float> storage, background, stack;
    std::vector<uint8_t> frame;
    float *planes[kFastPlanes];
    FastModel view;
};

TiledModel::Tile::Tile(int col0, int cols, host::Array record, host::Array frame)
    : col0(col0), cols(cols), record(std::move(record)), frame(std::move(frame)) {}
TiledModel::Tile::Tile(Tile &&) = default;
TiledModel::Tile::~Tile() = default;

// The settings of a fast tile's model from its record: Epsilon, Noise, and Z
// truncated as Veltrano does (saturated, and a NaN never fires).
static void readSettings(FastModel &v, const mxArray *record) {
    v.Epsilon = mxGetPr(host::field(record, "Epsilon"))[0];
    const double *noise = mxGetPr(host::field(record, "Noise"));
    for (int k = 0; k < 3; ++k) v.Noise[k] = noise[k];
    const double z = mxGetPr(host::field(record, "Z"))[0];
    v.Zt = std::isnan(z) || z >= 2147483647.0 ? INT_MAX : z <= -2147483648.0 ? INT_MIN : static_cast<int>(z);
}

void TiledModel::makeFast(Tile &t) const {
    const size_t n = static_cast<size_t>(rows_) * t.cols;
    auto fast = std::make_unique<FastTile>();
    fast->n = n;
    fast->padded = paddedPixels(n);
    const size_t P = fast->padded;
    fast->storage.assign(kFastPlanes * P, 0.0f);
    fast->background.assign(P, 0.0f);
    fast->stack.assign(2 * P, 0.0f);
    fast->frame.assign(3 * P, 0);
    for (int k = 0; k < kFastPlanes; ++k) fast->planes[k] = fast->storage.data() + k * P;
    const mxArray *record = t.record.get();
    for (const FastField &f : kFastFields) {
        const mxArray *field = host::field(record, f.name);
        if (!field || host::classOf(field) != mxDOUBLE_CLASS || host::elementCount(field) != n * f.block)
            throw std::invalid_argument(std::string("model record: the fast precision needs field ") + f.name +
                                        " with " + std::to_string(f.block) + " values a pixel");
        const double *from = mxGetPr(field);
        for (int k = 0; k < f.planes; ++k) {
            const int e = f.elements ? f.elements[k] : k;
            float *to = fast->planes[f.plane + k];
            for (size_t p = 0; p < n; ++p) to[p] = static_cast<float>(from[f.block * p + e]);
        }
    }
    FastModel &v = fast->view;
    for (int k = 0; k < 2; ++k) v.Pi[k] = fast->planes[kPi + k];
    for (int k = 0; k < 3; ++k) {
        v.Mu[k] = fast->planes[kMu + k];
        v.MuFore[k] = fast->planes[kMuFore + k];
    }
    for (int k = 0; k < 6; ++k) {
        v.C[k] = fast->planes[kC + k];
        v.InvC[k] = fast->planes[kInvC + k];
    }
    v.LogDetC = fast->planes[kLogDetC];
    v.Den = fast->planes[kDen];
    v.Counter = fast->planes[kCounter];
    v.N = static_cast<ptrdiff_t>(P);
    readSettings(v, record);
    // The record keeps what the planes do not hold, and the hooks' doubles.
    host::Array kept = host::createStruct();
    for (const std::string &name : host::fieldNames(record)) {
        const bool inPlanes = std::any_of(std::begin(kFastFields), std::end(kFastFields),
                                          [&](const FastField &f) { return name == f.name; });
        const mxArray *field = host::field(record, name);
        host::setField(kept.get(), name,
                       inPlanes && !mirrored(name) ? host::createNumeric({host::dimensionsOf(field)[0], 0})
                                                   : host::duplicate(field));
    }
    t.record = std::move(kept);
    t.fast = std::move(fast);
}

// Field `f` of a fast tile's n pixels in doubles, f.block values a pixel, into `to`.
static void expandField(float *const *planes, size_t n, const FastField &f, double *to) {
    for (int k = 0; k < f.planes; ++k) {
        const float *from = planes[f.plane + k];
        const int e = f.elements ? f.elements[k] : k;
        for (size_t p = 0; p < n; ++p) to[f.block * p + e] = from[p];
    }
    if (f.elements) // the upper triangle from the lower
        for (size_t p = 0; p < n; ++p) {
            double *m = to + 9 * p;
            m[3] = m[1];
            m[6] = m[2];
            m[7] = m[5];
        }
}

host::Array TiledModel::doubleRecord(const Tile &t) const {
    host::Array record = host::duplicate(t.record.get());
    for (const FastField &f : kFastFields) {
        host::Array field = host::createNumeric({f.block, static_cast<int32_t>(t.fast->n)});
        expandField(t.fast->planes, t.fast->n, f, mxGetPr(field.get()));
        host::setField(record.get(), f.name, std::move(field));
    }
    return record;
}

void TiledModel::updateFast(Tile &t, const std::vector<const uint8_t *> &frames,
                            const std::vector<double *> &backgrounds, const std::vector<double *> &stacks,
                            const TileHooks &hooks) const {
    FastTile &fast = *t.fast;
    const size_t N = static_cast<size_t>(rows_) * cols_, n = fast.n, P = fast.padded;
    const size_t first = static_cast<size_t>(t.col0) * rows_;
    const int width = BackdropLaneWidth();
    double *mu = mxGetPr(host::field(t.record.get(), "Mu"));
    double *muFore = mxGetPr(host::field(t.record.get(), "MuFore"));
    double *counter = mxGetPr(host::field(t.record.get(), "Counter"));
    const bool hooked = hooks.before || hooks.after || keepDoubles_;
    const mxArray *current = host::field(t.record.get(), "CurrentFrame");
    double *frameCount = current && host::classOf(current) == mxDOUBLE_CLASS && host::elementCount(current) > 0
                             ? mxGetPr(const_cast<mxArray *>(current))
                             : nullptr;
    for (size_t f = 0; f < frames.size(); ++f) {
        if (hooks.prepare) hooks.prepare(static_cast<int>(f), t.col0, t.cols);
        copyPlanes(frames[f], N, first, fast.frame.data(), P, 0, n, 3);
        if (hooks.before) hooks.before(static_cast<int>(f), t.col0, t.cols, t.record.get());
        FastUpdatePixels(width, fast.frame.data(), &fast.view, fast.background.data(), fast.stack.data());
        if (f < backgrounds.size() && backgrounds[f])
            std::copy(fast.background.begin(), fast.background.begin() + n, backgrounds[f] + first);
        if (f < stacks.size() && stacks[f])
            for (int k = 0; k < 2; ++k) copyStreamed(fast.stack.data() + k * P, n, stacks[f] + k * N + first);
        if (hooked) {
            interleaveStreamed(fast.planes + kMu, n, mu);
            interleaveStreamed(fast.planes + kMuFore, n, muFore);
            copyStreamed(fast.planes[kCounter], n, counter);
        }
        if (frameCount) frameCount[0] += 1.0; // as Veltrano counts its calls
        if (hooks.after) hooks.after(static_cast<int>(f), t.col0, t.cols, t.record.get());
        if (hooks.mapped) hooks.mapped(static_cast<int>(f), t.col0, t.cols);
    }
}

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
    : workers_(workers), rows_(rows), cols_(cols), fast_(tiling.fast) {
    if (rows <= 0 || cols <= 0) throw std::invalid_argument("frames must have at least one pixel");
    if (!record || host::classOf(record) != mxSTRUCT_CLASS) throw std::invalid_argument("a model record is needed");
    describe(record, rows * cols);
    for (const auto &[col0, width] : columnTiles(rows, cols, tiling))
        tiles_.emplace_back(col0, width, host::createStruct(), host::createNumeric({rows, width, 3}, mxUINT8_CLASS));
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
    : workers_(workers), rows_(rows), cols_(cols), fast_(tiling.fast) {
    makeTiles(settings, tiling);
    workers_.run(tiles(), [&](int i, TileWorkers::Plugins &) {
        tiles_[i].record = newModelRecord(rows_, tiles_[i].cols, settings);
    });
}

TiledModel::TiledModel(TileWorkers &workers, int rows, int cols, const ModelSettings &settings,
                       const TilingSettings &tiling, RecordsWhenTrained)
    : workers_(workers), rows_(rows), cols_(cols), fast_(tiling.fast),
      fresh_(std::make_unique<ModelSettings>(settings)) {
    makeTiles(settings, tiling);
}

void TiledModel::makeTiles(const ModelSettings &settings, const TilingSettings &tiling) {
    if (rows_ <= 0 || cols_ <= 0) throw std::invalid_argument("frames must have at least one pixel");
    // The record's fields and which are per pixel, from a record of two
    // pixels (two, so a scalar field is not taken for a per-pixel one).
    describe(newModelRecord(2, 1, settings).get(), 2);
    dims_.clear(); // the whole record is put together block x N
    for (const auto &[col0, width] : columnTiles(rows_, cols_, tiling))
        tiles_.emplace_back(col0, width, nullptr, host::createNumeric({rows_, width, 3}, mxUINT8_CLASS));
}

void TiledModel::train(const uint8_t *clip, int frames) {
    if (frames < 1) throw std::invalid_argument("at least one training frame is needed");
    const size_t bytes = static_cast<size_t>(3) * rows_ * cols_;
    std::vector<const uint8_t *> each;
    for (int f = 0; f < frames; ++f) each.push_back(clip + bytes * f);
    train(each);
}

void TiledModel::train(const std::vector<const uint8_t *> &clip) {
    const int frames = static_cast<int>(clip.size());
    if (frames < 1) throw std::invalid_argument("at least one training frame is needed");
    const size_t N = static_cast<size_t>(rows_) * cols_;
    workers_.run(tiles(), [&](int i, TileWorkers::Plugins &plugins) {
        Tile &t = tiles_[i];
        const size_t n = static_cast<size_t>(rows_) * t.cols, first = static_cast<size_t>(t.col0) * rows_;
        host::Array part = host::createNumeric({rows_, t.cols, 3, frames}, mxUINT8_CLASS);
        for (int f = 0; f < frames; ++f)
            copyPlanes(clip[f], N, first, static_cast<uint8_t *>(mxGetData(part.get())) + 3 * n * f, n, 0, n, 3);
        trainTile(t, part.get(), plugins);
    });
}

std::vector<host::Array> TiledModel::trainingParts(int frames) const {
    if (frames < 1) throw std::invalid_argument("at least one training frame is needed");
    std::vector<host::Array> parts;
    for (const Tile &t : tiles_) parts.push_back(host::createNumeric({rows_, t.cols, 3, frames}, mxUINT8_CLASS));
    return parts;
}

void TiledModel::addTrainingFrame(std::vector<host::Array> &parts, int frame, const uint8_t *planes) {
    if (parts.size() != tiles_.size()) throw std::invalid_argument("training parts: one a tile expected");
    const size_t N = static_cast<size_t>(rows_) * cols_;
    workers_.run(tiles(), [&](int i, TileWorkers::Plugins &) {
        const Tile &t = tiles_[i];
        const size_t n = static_cast<size_t>(rows_) * t.cols, first = static_cast<size_t>(t.col0) * rows_;
        // A part of one frame is rows x cols x 3: the host drops a trailing 1.
        const std::vector<int32_t> dims = host::dimensionsOf(parts[i].get());
        const int32_t frames = dims.size() >= 4 ? dims[3] : dims.size() == 3 ? 1 : 0;
        if (frame < 0 || frame >= frames) throw std::out_of_range("training parts: no frame " + std::to_string(frame));
        copyPlanes(planes, N, first, static_cast<uint8_t *>(mxGetData(parts[i].get())) + 3 * n * frame, n, 0, n, 3);
    });
}

void TiledModel::train(std::vector<host::Array> &parts) {
    if (parts.size() != tiles_.size()) throw std::invalid_argument("training parts: one a tile expected");
    workers_.run(tiles(), [&](int i, TileWorkers::Plugins &plugins) {
        trainTile(tiles_[i], parts[i].get(), plugins);
        parts[i].reset();
    });
}

void TiledModel::trainTile(Tile &t, const mxArray *part, TileWorkers::Plugins &plugins) {
    if (!t.record) t.record = newModelRecord(rows_, t.cols, *fresh_);
    if (t.fast) {
        t.record = doubleRecord(t); // Mirosk trains the whole double record
        t.fast.reset();
    }
    // Copied, not handed over: a refused call leaves the tile's record as it was.
    t.record = std::move(plugins.mirosk().call(1, {t.record.get(), part})[0]);
    t.accepted = false; // Veltrano has not seen this record yet
    if (fast_) makeFast(t);
}

void TiledModel::update(const std::vector<const uint8_t *> &frames, const std::vector<double *> &backgrounds,
                        const std::vector<double *> &stacks, const TileHooks &hooks) {
    const size_t N = static_cast<size_t>(rows_) * cols_;
    workers_.run(tiles(), [&](int i, TileWorkers::Plugins &plugins) {
        Tile &t = tiles_[i];
        if (fast_) {
            if (!t.fast) makeFast(t);
            updateFast(t, frames, backgrounds, stacks, hooks);
            return;
        }
        const size_t n = static_cast<size_t>(rows_) * t.cols, first = static_cast<size_t>(t.col0) * rows_;
        auto *planes = static_cast<uint8_t *>(mxGetData(t.frame.get()));
        for (size_t f = 0; f < frames.size(); ++f) {
            if (hooks.prepare) hooks.prepare(static_cast<int>(f), t.col0, t.cols);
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
            if (hooks.mapped) hooks.mapped(static_cast<int>(f), t.col0, t.cols);
        }
    });
}

void TiledModel::settle(const uint8_t *frame) {
    const size_t N = static_cast<size_t>(rows_) * cols_;
    workers_.run(tiles(), [&](int i, TileWorkers::Plugins &plugins) {
        Tile &t = tiles_[i];
        const size_t n = static_cast<size_t>(rows_) * t.cols, first = static_cast<size_t>(t.col0) * rows_;
        copyPlanes(frame, N, first, static_cast<uint8_t *>(mxGetData(t.frame.get())), n, 0, n, 3);
        if (t.fast) {
            t.record = doubleRecord(t);
            t.fast.reset();
        }
        settleFittedRecord(plugins.veltrano(), t.record.get(), t.frame.get());
        t.accepted = false;
        if (fast_) makeFast(t);
    });
}

void TiledModel::setSetting(const std::string &name, const std::vector<double> &values) {
    for (Tile &t : tiles_) {
        mxArray *field = host::field(t.record.get(), name);
        if (!field || host::elementCount(field) != values.size())
            throw std::invalid_argument("model record: no setting " + name + " of " + std::to_string(values.size()) +
                                        " values to set");
        std::copy(values.begin(), values.end(), mxGetPr(field));
        if (t.fast) readSettings(t.fast->view, t.record.get());
    }
}

double TiledModel::setting(const std::string &name) const {
    const mxArray *record = tiles_.front().record.get();
    if (!record) throw std::logic_error("model record: the tiles are not trained");
    return mxGetPr(host::field(record, name))[0];
}

host::Array TiledModel::record() const {
    const int32_t N = rows_ * cols_;
    for (const Tile &t : tiles_)
        if (!t.record) throw std::logic_error("model record: the tiles are not trained");
    std::vector<host::Array> converted(tiles_.size());
    for (size_t i = 0; i < tiles_.size(); ++i)
        if (tiles_[i].fast) converted[i] = doubleRecord(tiles_[i]);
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
        for (size_t i = 0; i < tiles_.size(); ++i) {
            const Tile &t = tiles_[i];
            const mxArray *part = host::field(converted[i] ? converted[i].get() : t.record.get(), name);
            if (!part || host::elementCount(part) != static_cast<size_t>(block) * t.cols * rows_)
                throw std::runtime_error("model record: field " + name + " of a tile was lost in a failed call");
            std::memcpy(mxGetPr(f.get()) + static_cast<size_t>(block) * t.col0 * rows_, mxGetPr(part),
                        sizeof(double) * host::elementCount(part));
        }
        host::setField(whole.get(), name, std::move(f));
    }
    return whole;
}

std::vector<double> TiledModel::pixelField(const std::string &name) const {
    if (std::find(perPixel_.begin(), perPixel_.end(), name) == perPixel_.end())
        throw std::invalid_argument("model record: no per-pixel field " + name);
    const size_t block = static_cast<size_t>(host::dimensionsOf(host::field(shape_.get(), name))[0]);
    std::vector<double> whole(block * static_cast<size_t>(rows_) * cols_);
    for (const Tile &t : tiles_) {
        double *to = whole.data() + block * t.col0 * rows_;
        const FastField *planes = nullptr;
        for (const FastField &f : kFastFields)
            if (t.fast && name == f.name) planes = &f;
        // A fast tile's planes hold the model; its record's doubles may be behind.
        if (planes) {
            expandField(t.fast->planes, t.fast->n, *planes, to);
            continue;
        }
        const mxArray *part = host::field(t.record.get(), name);
        if (!part || host::elementCount(part) != block * t.cols * rows_)
            throw std::runtime_error("model record: field " + name + " of a tile was lost in a failed call");
        std::memcpy(to, mxGetPr(part), sizeof(double) * host::elementCount(part));
    }
    return whole;
}

void TiledModel::setCounter(const std::vector<int32_t> &pixels, double value) {
    for (int32_t p : pixels) {
        const int c = p / rows_;
        // The tile holding column c: tiles are in column order.
        const auto t = std::upper_bound(tiles_.begin(), tiles_.end(), c, [](int col, const Tile &tile) { return col < tile.col0; }) - 1;
        const int32_t q = p - static_cast<int32_t>(rows_) * t->col0;
        mxGetPr(host::field(t->record.get(), "Counter"))[q] = value;
        if (t->fast) t->fast->planes[kCounter][q] = static_cast<float>(value);
    }
}

} // namespace backdrop::runner
