/*
 * Carries one video's model from its training clip to a foreground mask for each later frame.
 * Training or restoring a record ends with column tiles that hold the model, and updates are
 * refused until then. A block is cut into runs at the restart groups; hooks do the per-column work
 * while a run passes through the tiles, and steps that need neighbouring columns or whole regions
 * follow. These steps change one mask in turn, so their order is fixed: threshold, shadows,
 * regions, clean-up. Whatever changes the model must also set recordStale_, or record() hands out
 * old numbers.
 */
#include "model/BackgroundModel.h"
#include "model/PluginLocation.h"
#include "mask/ClipNoise.h"
#include "mask/PixelSteps.h"
#include "mask/Relight.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace backdrop::runner {

Plugins::Plugins(const std::string &dir)
    : dir(dir), mirosk(pluginFile(dir, "Mirosk")), veltrano(pluginFile(dir, "Veltrano")), quellant(pluginFile(dir, "Quellant")) {}

BackgroundModel::BackgroundModel(Plugins &plugins, int rows, int cols, int trainingFrames, const ModelSettings &model,
                                 const MaskSettings &mask)
    : plugins_(plugins), rows_(rows), cols_(cols), training_(trainingFrames), modelSettings_(model),
      maskSettings_(mask) {
    if (rows <= 0 || cols <= 0) throw std::invalid_argument("frames must have at least one pixel");
    if (trainingFrames < 1) throw std::invalid_argument("at least one training frame is needed");
    // The product is taken in double because it could overflow an int before the comparison. At
    // 1080 x 1920 a frame is 6220800 bytes, so 345 training frames pass and 346 are refused.
    if (static_cast<double>(rows) * cols * 3.0 * trainingFrames >= 2147483648.0)
        throw std::invalid_argument("training clip too large: rows x cols x 3 x training frames must stay below 2^31");
    // calloc: pages of zeros that take memory only once written.
    const std::size_t frameBytes = static_cast<std::size_t>(3) * rows * cols;
    for (int t = 0; t < trainingFrames; ++t) {
        clip_.emplace_back(static_cast<uint8_t *>(std::calloc(frameBytes, 1)));
        if (!clip_.back()) throw std::bad_alloc();
    }
    frame_.assign(frameBytes, 0);
    // One mask exists from the start, so mask() has an all-background frame to return before the
    // first update.
    masks_.assign(1, std::vector<uint8_t>(static_cast<std::size_t>(rows) * cols, 0));
    if (mask.smoothing.enabled) {
        const int K = mask.smoothing.window;
        if (K < 1) throw std::invalid_argument("smoothing window must be at least 1");
        window_ = host::createDouble({K, K}, std::vector<double>(static_cast<std::size_t>(K) * K, 1.0));
    }
}

// Throws for a released frame rather than returning null, so a step that still needs the clip
// fails here and not inside a plug-in.
uint8_t *BackgroundModel::trainingSlot(int t) {
    if (t < 0 || t >= training_) throw std::out_of_range("training frame index out of range");
    if (!clip_[t]) throw std::logic_error("BackgroundModel: training frame " + std::to_string(t) + " was released");
    return clip_[t].get();
}

// Releasing a frame twice does nothing the second time; train() relies on this when it sweeps all
// slots at its end.
void BackgroundModel::releaseTrainingSlot(int t) {
    if (t < 0 || t >= training_) throw std::out_of_range("training frame index out of range");
    clip_[t].reset();
}

// Shares the checks of the other overload, which changes no member itself, so the cast does not
// break the promise of const.
const uint8_t *BackgroundModel::trainingSlot(int t) const {
    return const_cast<BackgroundModel *>(this)->trainingSlot(t);
}

// Reads the whole clip and overwrites modelSettings_.noise, so it has to run before any training
// frame is released and before the tiles are made from these settings.
void BackgroundModel::measureClipNoise() {
    const bool fromNoise = maskSettings_.clipNoise > 0.0, fromContrast = maskSettings_.noiseContrast > 0.0;
    if (!(fromNoise || fromContrast)) return;
    std::vector<const uint8_t *> frames;
    for (int t = 0; t < training_; ++t) frames.push_back(trainingSlot(t));
    const std::array<double, 3> noise = fromNoise ? clipNoise(frames, rows_, cols_) : std::array<double, 3>{};
    const double share =
        fromContrast ? contrastShare(clipContrast(frames, rows_, cols_), maskSettings_.noiseContrast) : 1.0;
    for (int k = 0; k < 3; ++k) {
        // With clipNoise 2 and a measured 0.03 the value is 0.06, which the floor lifts to 1/12. A
        // hand-set 4 with a contrast share of 0.5 becomes 2, while a hand-set 0.05 is its own
        // floor and stays 0.05 whatever the share.
        const double given = fromNoise ? maskSettings_.clipNoise * noise[k] : modelSettings_.noise[k];
        // Never below a grey level's own rounding (1/12) by our measures: a clip of one frame, one without noise,
        // one without contrast. A smaller value set by hand stays.
        const double least = fromNoise ? 1.0 / 12.0 : std::min(1.0 / 12.0, given);
        modelSettings_.noise[k] = std::max(least, share * given);
    }
}

// Made on first use, so a model that was given workers never creates its own.
TileWorkers &BackgroundModel::ownWorkers() {
    if (!ownWorkers_) ownWorkers_ = std::make_unique<TileWorkers>(plugins_.dir, 1);
    return *ownWorkers_;
}

void BackgroundModel::useTiles(TileWorkers &workers, const TilingSettings &tiling) {
    workers_ = &workers;
    tiling_ = tiling;
}

void BackgroundModel::makeTiles(const mxArray *record) {
    // Without workers the frame is a single tile as wide as itself, and any tiling set before is
    // replaced. Later calls find workers_ set and keep this choice.
    if (!workers_) {
        workers_ = &ownWorkers();
        tiling_ = TilingSettings{};
        tiling_.threads = 1;
        tiling_.tileColumns = cols_;
    }
    // The arithmetic is fixed at this point for the life of the tiles, which is why
    // setModelSettings() holds on to the precision.
    tiling_.fast = modelSettings_.precision == Precision::Fast;
    // A new model's tiles are made on the workers, without the whole record first.
    if (record) {
        tiled_ = std::make_unique<TiledModel>(*workers_, record, rows_, cols_, tiling_);
    } else {
        measureClipNoise();
        tiled_ = std::make_unique<TiledModel>(*workers_, rows_, cols_, modelSettings_, tiling_,
                                              TiledModel::RecordsWhenTrained{});
    }
    // Fast tiles need not keep their doubles up to date after every frame:
    // every reader of the model has a hook, and the relight reads the
    // model once, as fitted.
    tiled_->keepDoubles(false);
    // One entry more than there are tiles: tile t covers columns [tileStarts_[t], tileStarts_[t +
    // 1]), and the last entry closes the last tile.
    tileStarts_.clear();
    for (int t = 0; t <= tiled_->tiles(); ++t) tileStarts_.push_back(tiled_->tileStart(t));
    recordStale_ = true;
}

// Fits the tiles to the clip, then settles, warms up and takes the light reference in that order.
// Tiles that exist already are trained as they are, without measuring the clip's noise again.
void BackgroundModel::train(Clip after) {
    if (!tiled_) makeTiles(nullptr);
    // The warm start runs the clip through the model once more, so it keeps the frames.
    const bool release = after == Clip::Release && !maskSettings_.warmStart;
    if (release) {
        std::vector<host::Array> parts = tiled_->trainingParts(training_);
        for (int t = 0; t < training_; ++t) {
            tiled_->addTrainingFrame(parts, t, trainingSlot(t));
            // The frame's bytes are in the tiles' parts by now, so its slot can go before the next
            // frame is copied. Frame 0 has to outlast the loop because settle() reads it.
            if (t > 0) releaseTrainingSlot(t); // the first one settles the record below
        }
        tiled_->train(parts);
    } else {
        std::vector<const uint8_t *> frames;
        for (int t = 0; t < training_; ++t) frames.push_back(trainingSlot(t));
        tiled_->train(frames);
    }
    // The first training frame settles the fitted record (see settleFittedRecord).
    tiled_->settle(trainingSlot(0));
    recordStale_ = true;
    trained_ = true;
    // The warm start moves the means, so the light reference is taken after it; the other way
    // round, later frames would be measured against means the model no longer has.
    if (maskSettings_.warmStart) warmUp();
    takeLightReference();
    if (after == Clip::Release)
        for (int t = 0; t < training_; ++t) releaseTrainingSlot(t);
}

void BackgroundModel::warmUp() {
    // The null places ask for neither map nor responsibilities. framesDone_ is left alone, so the
    // restart groups still count from the first real update.
    for (int t = 0; t < training_; ++t) tiled_->update({trainingSlot(t)}, {nullptr}, {nullptr});
    recordStale_ = true;
}

void BackgroundModel::markForRestart(const std::vector<int32_t> &pixels) {
    if (pixels.empty()) return;
    if (!tiled_) throw std::logic_error("BackgroundModel: no model to restart pixels of before train()");
    // Truncating and adding 1 gives a whole number strictly above Z, even when Z is whole itself:
    // 2.5 gives 3, and 2 gives 3 as well.
    tiled_->setCounter(pixels, std::trunc(tiled_->setting("Z")) + 1.0);
    recordStale_ = true;
}

const mxArray *BackgroundModel::record() const {
    if (recordStale_ || !assembled_) {
        assembled_.reset(); // never two whole records at once
        // Before training or restoring there are no tiles, and the caller gets a new, unfitted
        // record built from the current settings.
        assembled_ = tiled_ ? tiled_->record() : newModelRecord(rows_, cols_, modelSettings_);
        recordStale_ = false;
    }
    return assembled_.get();
}

// With tiles only the one field is fetched, which spares putting the whole record together.
std::vector<double> BackgroundModel::means() const {
    if (tiled_) return tiled_->pixelField("Mu");
    const mxArray *mu = host::field(record(), "Mu");
    return std::vector<double>(mxGetPr(mu), mxGetPr(mu) + host::elementCount(mu));
}

// The noise in `model` also replaces what measureClipNoise() found. A caller that wants to keep
// the measured values starts from modelSettings(), which holds them after training.
void BackgroundModel::setModelSettings(const ModelSettings &model) {
    const Precision precision = modelSettings_.precision; // the tiles' arithmetic stays
    modelSettings_ = model;
    modelSettings_.precision = precision;
    recordStale_ = true;
    if (!tiled_) return; // the tiles are made from modelSettings_
    tiled_->setSetting("Epsilon", {model.epsilon});
    tiled_->setSetting("Noise", {model.noise[0], model.noise[1], model.noise[2]});
    tiled_->setSetting("Z", {model.z});
}

void BackgroundModel::setMaskSettings(const MaskSettings &mask) {
    // The window is checked and built before any member changes, so a bad size throws with the old
    // settings still in force.
    if (mask.smoothing.enabled) {
        const int K = mask.smoothing.window;
        if (K < 1) throw std::invalid_argument("smoothing window must be at least 1");
        window_ = host::createDouble({K, K}, std::vector<double>(static_cast<std::size_t>(K) * K, 1.0));
    }
    // Restarts found earlier would otherwise wait unseen and be made on stale pixels if the ghost
    // step were switched on again.
    if (!mask.ghosts.enabled) pendingRestarts_.clear();
    maskSettings_ = mask;
}

BackgroundModel::CarriedState BackgroundModel::carriedState() const {
    CarriedState state;
    state.frames = framesDone_;
    state.pendingRestarts = pendingRestarts_;
    if (lastMap_) state.lastMap.assign(lastMap_, lastMap_ + static_cast<std::size_t>(rows_) * cols_);
    state.lightMeans = lightReference_.mean;
    return state;
}

void BackgroundModel::restore(host::Array record, CarriedState state) {
    const std::size_t N = static_cast<std::size_t>(rows_) * cols_;
    // These checks come before the record is touched, so a bad map, pixel index or frame count
    // leaves the present model as it was.
    if (!state.lastMap.empty() && state.lastMap.size() != N)
        throw std::invalid_argument("BackgroundModel: the last map must hold one value a pixel");
    for (int32_t p : state.pendingRestarts)
        if (p < 0 || static_cast<std::size_t>(p) >= N)
            throw std::invalid_argument("BackgroundModel: a pending restart names no pixel of the frame");
    if (state.frames < 0) throw std::invalid_argument("BackgroundModel: frames since training cannot be negative");
    // Resets the frame count and the pending restarts, so the carried values have to be put in
    // after it.
    restore(std::move(record));
    framesDone_ = state.frames;
    pendingRestarts_ = std::move(state.pendingRestarts);
    restoredMap_ = std::move(state.lastMap);
    lastMap_ = restoredMap_.empty() ? nullptr : restoredMap_.data();
    if (!state.lightMeans.empty()) {
        // The grid's size is known only once the restored record has given a reference, so this
        // check cannot join the ones above. The carried means then replace the record's, which
        // have moved on since the fit.
        if (state.lightMeans.size() != lightReference_.mean.size())
            throw std::invalid_argument("BackgroundModel: the light reference must hold 3 means a pixel of its grid");
        lightReference_.mean = std::move(state.lightMeans);
    }
}

void BackgroundModel::restore(host::Array record) {
    if (!record) throw std::invalid_argument("BackgroundModel: no record to restore");
    makeTiles(record.get());
    record.reset(); // the tiles hold the model from here on
    block_ = 0;
    maps_.clear();
    takeLightReference();
    pendingRestarts_.clear();
    framesDone_ = 0;
    responsibilities_.reset();
    trained_ = true;
}

uint8_t *BackgroundModel::framePlanes() { return frame_.data(); }

const double *BackgroundModel::backgroundMap(int f) const {
    if (f < 0 || f >= block_) throw std::out_of_range("no such frame in the last block");
    return mxGetPr(maps_[f].get());
}

const double *BackgroundModel::thresholdedMap(int f) const {
    if (maskSettings_.smoothing.enabled) return backgroundMap(f) ? smoothed_[f].data() : nullptr;
    return backgroundMap(f);
}

void BackgroundModel::update(const uint8_t *planes) { updateBlock({planes ? planes : framePlanes()}); }

// Makes room for a block's results. Buffers grow and never shrink: after a block of 8 frames, one
// of 3 reuses the first three entries. A step switched on between blocks gets its buffers here at
// the next update.
void BackgroundModel::allocateBlock(int frames) {
    const std::size_t N = static_cast<std::size_t>(rows_) * cols_;
    const MaskSettings &m = maskSettings_;
    auto grow = [&](auto &v, bool wanted, std::size_t size) {
        if (wanted && static_cast<int>(v.size()) < frames)
            v.resize(frames, typename std::decay_t<decltype(v)>::value_type(size));
    };
    grow(masks_, true, N);
    grow(raw_, m.cleanup, N);
    grow(smoothed_, m.smoothing.enabled, N);
    grow(means_, m.shadow.enabled, N);
    grow(colours_, m.shadow.enabled, N);
    grow(relit_, m.relight, 3 * N);
    if (static_cast<int>(restarts_.size()) < frames) restarts_.resize(frames);
    if (static_cast<int>(regions_.size()) < frames) regions_.resize(frames);
    if (static_cast<int>(light_.size()) < frames) light_.resize(frames);
    if (m.ghosts.enabled) {
        if (static_cast<int>(samples_.size()) < frames) samples_.resize(frames);
        // One entry a tile, sized before the workers start, so that tiles finishing at the same
        // time write to different elements.
        for (std::vector<ModelSamples> &parts : samples_) parts.resize(tiled_->tiles());
    }
    while (static_cast<int>(maps_.size()) < frames) maps_.push_back(host::createNumeric({rows_, cols_}));
    if (!responsibilities_)
        responsibilities_ = host::createNumeric({rows_, cols_, static_cast<int32_t>(tiled_->setting("NumComp"))});
}

// Flattens frame and piece into one task number: with first 4 and 3 parts, task 5 is piece 2 of
// frame 5. Tasks may run at once and in any order, so each may write only its own piece.
void BackgroundModel::perFramePart(int first, int frames, int parts,
                                   const std::function<void(int, int, TileWorkers::Plugins &)> &task) {
    if (parts <= 0) return;
    workers_->run(frames * parts,
                  [&](int i, TileWorkers::Plugins &p) { task(first + i / parts, i % parts, p); });
}

int BackgroundModel::bandRows() const {
    // One worker does every band in turn: one band spares it the halos.
    return workers_->threads() > 1 ? std::max(1, tiling_.maskRows) : rows_;
}

// The ghost step sees the mask before the shadows leave it, so with ghosts
// on the shadow pixels wait for it too.
bool BackgroundModel::shadowsByRegion() const {
    return maskSettings_.shadow.enabled && (maskSettings_.shadow.regions || maskSettings_.ghosts.enabled);
}

// A texture limit of -1 or below counts as no texture test. runHooks() and updateRun() both ask
// this function, which is what keeps the shadow test from running twice or not at all on a frame.
bool BackgroundModel::pixelStepsReadNeighbours() const {
    const MaskSettings &m = maskSettings_;
    return m.smoothing.enabled || (m.shadow.enabled && m.shadow.texture > -1.0);
}

void BackgroundModel::shadowColumns(const uint8_t *planes, int f, int c0, int c1) {
    const MaskSettings &m = maskSettings_;
    uint8_t *mask = rawMask(f);
    // Either the pixel test settles the shadows here, or it only marks candidates in the mask and
    // leaves the verdict to regionSteps().
    if (!shadowsByRegion()) {
        suppressShadows(m.shadow, planes, means_[f].data(), colours_[f].data(), rows_, cols_, c0, c1, mask);
        return;
    }
    markShadowCandidates(m.shadow, planes, means_[f].data(), colours_[f].data(), rows_, cols_, c0, c1, mask);
}

void BackgroundModel::maskColumns(host::Plugin &quellant, const uint8_t *planes, int f, int c0, int c1) {
    const MaskSettings &m = maskSettings_;
    // Without smoothing the mask was already thresholded in the mapped hook, and only the shadow
    // test is left to do here.
    if (m.smoothing.enabled) {
        smoothMap(quellant, m.smoothing, window_.get(), planes, mxGetPr(maps_[f].get()), rows_, cols_, c0, c1,
                  smoothed_[f].data());
        thresholdMap(smoothed_[f].data(), rows_, cols_, c0, c1, m.threshold, rawMask(f));
    }
    if (m.shadow.enabled) shadowColumns(planes, f, c0, c1);
}

void BackgroundModel::regionSteps(int first, int frames) {
    const MaskSettings &m = maskSettings_;
    perFramePart(first, frames, 1, [&](int f, int, TileWorkers::Plugins &) {
        regions_[f].label(m, {shown_[f], m.shadow.enabled ? means_[f].data() : nullptr, m.ghosts.enabled ? &samples_[f] : nullptr},
                          rawMask(f), rows_, cols_);
    });
    // Ranges of about equal pixels, a few for each worker: a region costs about its pixels.
    std::size_t all = 0;
    for (int f = first; f < first + frames; ++f)
        for (int i = 0; i < regions_[f].regions(); ++i) all += regions_[f].pixels(i);
    // About four ranges a worker: 80000 pixels on 4 workers give a share of 5000, so one slow
    // range does not hold up the rest.
    const std::size_t share = std::max<std::size_t>(1, all / (4 * static_cast<std::size_t>(workers_->threads())));
    ranges_.clear();
    for (int f = first; f < first + frames; ++f) {
        std::size_t held = 0;
        for (int i = 0, begin = 0; i < regions_[f].regions(); ++i) {
            held += regions_[f].pixels(i);
            // A range closes once it reaches the share or the frame runs out of regions, so it
            // never spans two frames. With a share of 5000, regions of 3000, 3000 and 500 pixels
            // become a range of two and a range of one.
            if (held < share && i + 1 < regions_[f].regions()) continue;
            ranges_.push_back({f, begin, i + 1});
            begin = i + 1;
            held = 0;
        }
    }
    workers_->run(static_cast<int>(ranges_.size()), [&](int i, TileWorkers::Plugins &) {
        const RegionRange &r = ranges_[i];
        regions_[r.frame].judge(r.begin, r.end);
    });
    perFramePart(first, frames, 1, [&](int f, int, TileWorkers::Plugins &) { regions_[f].finish(restarts_[f]); });
}

void BackgroundModel::takeLightReference() {
    // Taken whether or not the relight is on now: it may be switched on later.
    lightReference_ = lightReference(means().data(), rows_, cols_);
}

// Runs a block in three stages: room and light for every frame, then the runs between restart
// points, then the results are opened to readers. Null frames are refused before anything changes.
void BackgroundModel::updateBlock(const std::vector<const uint8_t *> &frames) {
    if (!trained_) throw std::logic_error("BackgroundModel: train() before update()");
    const int B = static_cast<int>(frames.size());
    if (B == 0) return;
    for (const uint8_t *f : frames)
        if (!f) throw std::invalid_argument("BackgroundModel: no planes for a frame of the block");
    allocateBlock(B);
    assembled_.reset(); // the record put together goes stale now
    recordStale_ = true;
    const MaskSettings &m = maskSettings_;
    // Kept at 0 until the end, so if a step throws, backgroundMap(f) refuses the half-made
    // results.
    block_ = 0; // the block's results are in the making
    // The light of each frame is measured against the model as it was
    // fitted, so no frame waits for another's map; the tiles relight their
    // own columns just before they take them.
    const std::size_t N = static_cast<std::size_t>(rows_) * cols_;
    given_.assign(frames.begin(), frames.end());
    shown_.assign(frames.begin(), frames.end());
    for (int f = 0; f < B; ++f) {
        light_[f] = Illumination{};
        if (!m.relight) continue;
        light_[f] = measureLight(frames[f], N, lightReference_);
        // Only the pointer is set here; the relit buffer still holds old bytes until the prepare
        // hook fills each tile's columns.
        if (relightWanted(light_[f], m.relightMin)) shown_[f] = relit_[f].data();
    }
    // Runs of frames that need nothing of each other's masks: the ghost
    // step's restarts wait for the end of their group.
    for (int f = 0; f < B;) {
        int n = B - f;
        if (m.ghosts.enabled) {
            // With 10 frames done and a block of 20, the first run takes 6 frames to reach 16, the
            // pending restarts are made, and the second run takes the other 14.
            const int intoGroup = static_cast<int>(framesDone_ % kRestartGroup);
            if (intoGroup == 0 && !pendingRestarts_.empty()) {
                markForRestart(pendingRestarts_);
                pendingRestarts_.clear();
            }
            n = std::min(n, kRestartGroup - intoGroup);
        }
        updateRun(f, n);
        lastMap_ = mxGetPr(maps_[f + n - 1].get());
        f += n;
        framesDone_ += n;
    }
    block_ = B;
}

// The hooks run on the workers with f counted inside the run, hence first + f for the block's
// buffers. Each touches only columns [c0, c0 + w) of its frame, so tiles need no locks between
// them.
TileHooks BackgroundModel::runHooks(int first) {
    const MaskSettings &m = maskSettings_;
    TileHooks hooks;
    if (m.relight)
        hooks.prepare = [this, first](int f, int c0, int w) {
            const int k = first + f;
            // The pointer itself tells whether this frame is relit; no separate flag is kept.
            if (shown_[k] != relit_[k].data()) return;
            const std::size_t R = static_cast<std::size_t>(rows_);
            relightPixels(given_[k], R * cols_, light_[k], R * c0, R * (c0 + w), relit_[k].data());
        };
    // The shadow test reads the means each tile had before the frame.
    if (m.shadow.enabled)
        hooks.before = [this, first](int f, int c0, int w, const mxArray *record) {
            const int k = first + f;
            shadowColours(maskSettings_.shadow, shown_[k], mxGetPr(host::field(record, "Mu")), rows_, cols_, c0,
                          c0 + w, means_[k].data(), colours_[k].data());
        };
    // After the frame: the ghost step's samples of the model where the map
    // may be foreground (every pixel when smoothing may turn any of them so).
    if (m.ghosts.enabled)
        hooks.after = [this, first](int f, int c0, int w, const mxArray *record) {
            const int k = first + f;
            // Finds the tile from its first column: with starts 0, 40, 80, 120 and c0 = 40,
            // upper_bound stops at 80, index 2, and one less is tile 1.
            const int t = static_cast<int>(std::upper_bound(tileStarts_.begin(), tileStarts_.end(), c0) -
                                           tileStarts_.begin()) - 1;
            ModelSamples &samples = samples_[k][t];
            samples.clear();
            samples.add(mxGetPr(host::field(record, "Mu")), mxGetPr(host::field(record, "MuFore")),
                        mxGetPr(host::field(record, "Counter")),
                        mxGetPr(maps_[k].get()) + static_cast<std::size_t>(rows_) * c0, rows_, c0, w,
                        maskSettings_.smoothing.enabled ? 2.0 : maskSettings_.threshold);
        };
    // The per-pixel steps that need no other tile's columns, while the
    // tile's part of the map is in cache.
    if (!m.smoothing.enabled)
        hooks.mapped = [this, first, shadows = m.shadow.enabled && !pixelStepsReadNeighbours()](int f, int c0, int w) {
            const int k = first + f;
            thresholdMap(mxGetPr(maps_[k].get()), rows_, cols_, c0, c0 + w, maskSettings_.threshold, rawMask(k));
            if (shadows) shadowColumns(shown_[k], k, c0, c0 + w);
        };
    return hooks;
}

void BackgroundModel::updateRun(int first, int frames) {
    const MaskSettings &m = maskSettings_;
    backgrounds_.assign(frames, nullptr);
    stacks_.assign(frames, nullptr);
    for (int f = 0; f < frames; ++f) backgrounds_[f] = mxGetPr(maps_[first + f].get());
    // Only the run's last frame keeps its responsibilities. Later runs write over them, so after
    // the block they belong to its last frame.
    stacks_[frames - 1] = mxGetPr(responsibilities_.get());
    const std::vector<const uint8_t *> run(shown_.begin() + first, shown_.begin() + first + frames);
    tiled_->update(run, backgrounds_, stacks_, runHooks(first));
    recordStale_ = true;
    // Steps that look at neighbouring columns wait for every tile of the frame.
    if (pixelStepsReadNeighbours())
        perFramePart(first, frames, tiled_->tiles(), [&](int f, int t, TileWorkers::Plugins &p) {
            maskColumns(p.quellant(), shown_[f], f, tileStarts_[t], tileStarts_[t + 1]);
        });
    // Has to follow the marking of candidates above and come before the clean-up, which reads the
    // mask finished here.
    if (m.ghosts.enabled || shadowsByRegion()) regionSteps(first, frames);
    // The clean-up on bands of rows.
    const int band = bandRows(), bands = (rows_ + band - 1) / band;
    if (m.cleanup)
        perFramePart(first, frames, bands, [&](int f, int b, TileWorkers::Plugins &) {
            const int r0 = b * band;
            // Reads the raw mask and writes the final one, so a band can look at rows beyond its
            // edges while other workers clean those rows.
            cleanUp(raw_[f].data(), rows_, cols_, r0, std::min(rows_, r0 + band), masks_[f].data(), m.speckArea,
                    m.speckOpening);
        });
    // Gathered after the parallel steps and in frame order, so the list does not depend on which
    // worker finished first.
    for (int f = first; f < first + frames; ++f)
        if (m.ghosts.enabled) pendingRestarts_.insert(pendingRestarts_.end(), restarts_[f].begin(), restarts_[f].end());
}

} // namespace backdrop::runner
