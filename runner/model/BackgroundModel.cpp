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
    if (static_cast<double>(rows) * cols * 3.0 * trainingFrames >= 2147483648.0)
        throw std::invalid_argument("training clip too large: rows x cols x 3 x training frames must stay below 2^31");
    // calloc: pages of zeros that take memory only once written.
    const std::size_t frameBytes = static_cast<std::size_t>(3) * rows * cols;
    for (int t = 0; t < trainingFrames; ++t) {
        clip_.emplace_back(static_cast<uint8_t *>(std::calloc(frameBytes, 1)));
        if (!clip_.back()) throw std::bad_alloc();
    }
    frame_ = host::createNumeric({rows, cols, 3}, mxUINT8_CLASS);
    masks_.assign(1, std::vector<uint8_t>(static_cast<std::size_t>(rows) * cols, 0));
    if (mask.smoothing.enabled) {
        const int K = mask.smoothing.window;
        if (K < 1) throw std::invalid_argument("smoothing window must be at least 1");
        window_ = host::createDouble({K, K}, std::vector<double>(static_cast<std::size_t>(K) * K, 1.0));
    }
}

uint8_t *BackgroundModel::trainingSlot(int t) {
    if (t < 0 || t >= training_) throw std::out_of_range("training frame index out of range");
    if (!clip_[t]) throw std::logic_error("BackgroundModel: training frame " + std::to_string(t) + " was released");
    return clip_[t].get();
}

void BackgroundModel::releaseTrainingSlot(int t) {
    if (t < 0 || t >= training_) throw std::out_of_range("training frame index out of range");
    clip_[t].reset();
}

const uint8_t *BackgroundModel::trainingSlot(int t) const {
    return const_cast<BackgroundModel *>(this)->trainingSlot(t);
}

void BackgroundModel::measureClipNoise() {
    if (!(maskSettings_.clipNoise > 0.0) || record_ || tiled_) return;
    std::vector<const uint8_t *> frames;
    for (int t = 0; t < training_; ++t) frames.push_back(trainingSlot(t));
    const std::array<double, 3> noise = clipNoise(frames, rows_, cols_);
    // Never below a grey level's own rounding (1/12): a clip of one frame, or one without noise.
    for (int k = 0; k < 3; ++k) modelSettings_.noise[k] = std::max(1.0 / 12.0, maskSettings_.clipNoise * noise[k]);
}

void BackgroundModel::train() {
    measureClipNoise();
    if (modelSettings_.precision == Precision::Fast && !tiled_)
        throw std::logic_error("BackgroundModel: the fast precision runs on tiles (useTiles before train)");
    // The first training frame settles the fitted record (see settleFittedRecord).
    if (tiled_) {
        std::vector<const uint8_t *> frames;
        for (int t = 0; t < training_; ++t) frames.push_back(trainingSlot(t));
        tiled_->train(frames);
        tiled_->settle(trainingSlot(0));
        recordStale_ = true;
        trained_ = true;
        if (maskSettings_.warmStart) warmUp();
        takeLightReference();
        return;
    }
    // Mirosk takes the clip as one rows x cols x 3 x frames array.
    host::Array clip = host::createNumeric({rows_, cols_, 3, training_}, mxUINT8_CLASS);
    const std::size_t frameBytes = static_cast<std::size_t>(3) * rows_ * cols_;
    for (int t = 0; t < training_; ++t)
        std::memcpy(static_cast<uint8_t *>(mxGetData(clip.get())) + frameBytes * t, trainingSlot(t), frameBytes);
    std::vector<host::Array> out = plugins_.mirosk.call(1, {wholeRecord(), clip.get()});
    record_ = std::move(out[0]);
    std::memcpy(framePlanes(), trainingSlot(0), static_cast<std::size_t>(3) * rows_ * cols_);
    settleFittedRecord(plugins_.veltrano, record_.get(), frame_.get());
    trained_ = true;
    if (maskSettings_.warmStart) warmUp();
    takeLightReference();
}

void BackgroundModel::warmUp() {
    const std::size_t frameBytes = static_cast<std::size_t>(3) * rows_ * cols_;
    for (int t = 0; t < training_; ++t) {
        if (tiled_) {
            tiled_->update({trainingSlot(t)}, {nullptr}, {nullptr});
            recordStale_ = true;
            continue;
        }
        std::memcpy(framePlanes(), trainingSlot(t), frameBytes);
        std::vector<host::Array> out = plugins_.veltrano.call(1, {record_.get(), frame_.get()});
        record_ = std::move(out[0]);
    }
}

void BackgroundModel::markForRestart(const std::vector<int32_t> &pixels) {
    if (pixels.empty()) return;
    if (tiled_) {
        tiled_->setCounter(pixels, std::trunc(tiled_->setting("Z")) + 1.0);
        recordStale_ = true;
        return;
    }
    const double above = std::trunc(mxGetPr(host::field(record_.get(), "Z"))[0]) + 1.0;
    double *counter = mxGetPr(host::field(record_.get(), "Counter"));
    for (int32_t p : pixels) counter[p] = above;
}

const mxArray *BackgroundModel::wholeRecord() const {
    if (!record_) record_ = newModelRecord(rows_, cols_, modelSettings_);
    return record_.get();
}

void BackgroundModel::useTiles(TileWorkers &workers, const TilingSettings &tiling) {
    measureClipNoise();
    workers_ = &workers;
    tiling_ = tiling;
    tiling_.fast = modelSettings_.precision == Precision::Fast;
    // A new model's tiles are made on the workers, without the whole record first.
    tiled_ = record_ ? std::make_unique<TiledModel>(workers, record_.get(), rows_, cols_, tiling_)
                     : std::make_unique<TiledModel>(workers, rows_, cols_, modelSettings_, tiling_);
    // Fast tiles need not keep their doubles up to date after every frame:
    // every reader of the model has a hook, and the relight reads the
    // record once, as fitted.
    tiled_->keepDoubles(false);
    recordStale_ = true;
}

const mxArray *BackgroundModel::record() const {
    if (!tiled_) return wholeRecord();
    if (recordStale_) {
        assembled_ = tiled_->record();
        recordStale_ = false;
    }
    return assembled_.get();
}

void BackgroundModel::setModelSettings(const ModelSettings &model) {
    const Precision precision = modelSettings_.precision; // the tiles' arithmetic stays
    modelSettings_ = model;
    modelSettings_.precision = precision;
    const std::vector<std::pair<const char *, std::vector<double>>> fields = {
        {"Epsilon", {model.epsilon}}, {"Noise", {model.noise[0], model.noise[1], model.noise[2]}}, {"Z", {model.z}}};
    for (const auto &[name, values] : fields) {
        if (tiled_) {
            tiled_->setSetting(name, values);
            recordStale_ = true;
        } else if (record_) {
            std::copy(values.begin(), values.end(), mxGetPr(host::field(record_.get(), name)));
        }
    }
}

void BackgroundModel::setMaskSettings(const MaskSettings &mask) {
    if (mask.smoothing.enabled) {
        const int K = mask.smoothing.window;
        if (K < 1) throw std::invalid_argument("smoothing window must be at least 1");
        window_ = host::createDouble({K, K}, std::vector<double>(static_cast<std::size_t>(K) * K, 1.0));
    }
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
    if (!state.lastMap.empty() && state.lastMap.size() != N)
        throw std::invalid_argument("BackgroundModel: the last map must hold one value a pixel");
    for (int32_t p : state.pendingRestarts)
        if (p < 0 || static_cast<std::size_t>(p) >= N)
            throw std::invalid_argument("BackgroundModel: a pending restart names no pixel of the frame");
    if (state.frames < 0) throw std::invalid_argument("BackgroundModel: frames since training cannot be negative");
    restore(std::move(record));
    framesDone_ = state.frames;
    pendingRestarts_ = std::move(state.pendingRestarts);
    restoredMap_ = std::move(state.lastMap);
    lastMap_ = restoredMap_.empty() ? nullptr : restoredMap_.data();
    if (!state.lightMeans.empty()) {
        if (state.lightMeans.size() != lightReference_.mean.size())
            throw std::invalid_argument("BackgroundModel: the light reference must hold 3 means a pixel of its grid");
        lightReference_.mean = std::move(state.lightMeans);
    }
}

void BackgroundModel::restore(host::Array record) {
    if (!record) throw std::invalid_argument("BackgroundModel: no record to restore");
    if (tiled_) {
        tiled_ = std::make_unique<TiledModel>(*workers_, record.get(), rows_, cols_, tiling_);
        tiled_->keepDoubles(false);
        recordStale_ = true;
    }
    record_ = std::move(record);
    block_ = 0;
    maps_.clear();
    takeLightReference();
    pendingRestarts_.clear();
    framesDone_ = 0;
    responsibilities_.reset();
    trained_ = true;
}

uint8_t *BackgroundModel::framePlanes() { return static_cast<uint8_t *>(mxGetData(frame_.get())); }

const double *BackgroundModel::backgroundMap(int f) const {
    if (f < 0 || f >= block_) throw std::out_of_range("no such frame in the last block");
    return mxGetPr(maps_[f].get());
}

const double *BackgroundModel::thresholdedMap(int f) const {
    if (maskSettings_.smoothing.enabled) return backgroundMap(f) ? smoothed_[f].data() : nullptr;
    return backgroundMap(f);
}

void BackgroundModel::update(const uint8_t *planes) { updateBlock({planes ? planes : framePlanes()}); }

void BackgroundModel::allocateBlock(int frames) {
    const std::size_t N = static_cast<std::size_t>(rows_) * cols_;
    const MaskSettings &m = maskSettings_;
    auto grow = [&](auto &v, bool wanted) {
        if (wanted && static_cast<int>(v.size()) < frames) v.resize(frames, typename std::decay_t<decltype(v)>::value_type(N));
    };
    grow(masks_, true);
    grow(raw_, m.cleanup);
    grow(smoothed_, m.smoothing.enabled);
    grow(means_, m.shadow.enabled);
    grow(colours_, m.shadow.enabled);
    if (m.ghosts.enabled || shadowsByRegion())
        regions_.resize(std::max<std::size_t>(regions_.size(), static_cast<std::size_t>(frames)));
    if (m.ghosts.enabled) {
        if (static_cast<int>(samples_.size()) < frames) samples_.resize(frames);
        for (std::vector<ModelSamples> &parts : samples_) parts.resize(tiled_ ? tiled_->tiles() : 1);
    }
    if (tiled_)
        while (static_cast<int>(maps_.size()) < frames) maps_.push_back(host::createNumeric({rows_, cols_}));
    else
        maps_.resize(std::max<std::size_t>(maps_.size(), frames));
}

void BackgroundModel::maskColumns(host::Plugin &quellant, const uint8_t *planes, int f, int c0, int c1) {
    const MaskSettings &m = maskSettings_;
    uint8_t *mask = (m.cleanup ? raw_[f] : masks_[f]).data();
    if (m.smoothing.enabled) {
        smoothMap(quellant, m.smoothing, window_.get(), planes, mxGetPr(maps_[f].get()), rows_, cols_, c0, c1,
                  smoothed_[f].data());
        thresholdMap(smoothed_[f].data(), rows_, cols_, c0, c1, m.threshold, mask);
    }
    if (m.shadow.enabled) {
        if (shadowsByRegion())
            markShadowCandidates(m.shadow, planes, means_[f].data(), colours_[f].data(), rows_, cols_, c0, c1, mask);
        else
            suppressShadows(m.shadow, planes, means_[f].data(), colours_[f].data(), rows_, cols_, c0, c1, mask);
    }
}

// The ghost step sees the mask before the shadows leave it, so with ghosts
// on the shadow pixels wait for it too.
bool BackgroundModel::shadowsByRegion() const {
    return maskSettings_.shadow.enabled && (maskSettings_.shadow.regions || maskSettings_.ghosts.enabled);
}

void BackgroundModel::regionSteps(const uint8_t *planes, int f, std::vector<int32_t> &restarts) {
    const MaskSettings &m = maskSettings_;
    RegionSteps &steps = regions_[f];
    steps.label(m, {planes, m.shadow.enabled ? means_[f].data() : nullptr, m.ghosts.enabled ? &samples_[f] : nullptr},
                (m.cleanup ? raw_[f] : masks_[f]).data(), rows_, cols_);
    steps.judge(0, steps.regions());
    steps.finish(restarts);
}

void BackgroundModel::takeLightReference() {
    // Taken whether or not the relight is on now: it may be switched on later.
    lightReference_ = lightReference(mxGetPr(host::field(record(), "Mu")), rows_, cols_);
}

const uint8_t *BackgroundModel::relight(const uint8_t *planes, int f) {
    const std::size_t N = static_cast<std::size_t>(rows_) * cols_;
    const Illumination light = measureLight(planes, N, lightReference_);
    std::vector<uint8_t> &out = relit_[f];
    out.resize(3 * N);
    return relightFrame(planes, N, light, maskSettings_.relightMin, out.data()) ? out.data() : planes;
}

void BackgroundModel::updateBlock(const std::vector<const uint8_t *> &frames) {
    if (!trained_) throw std::logic_error("BackgroundModel: train() before update()");
    if (modelSettings_.precision == Precision::Fast && !tiled_)
        throw std::logic_error("BackgroundModel: the fast precision runs on tiles (useTiles before update)");
    const int B = static_cast<int>(frames.size());
    if (B == 0) return;
    for (const uint8_t *f : frames)
        if (!f) throw std::invalid_argument("BackgroundModel: no planes for a frame of the block");
    allocateBlock(B);
    const MaskSettings &m = maskSettings_;
    block_ = 0; // the block's results are in the making
    // Runs of frames that need nothing of each other's masks: a frame to be
    // relit waits for the last map; the ghost step's restarts wait for the
    // end of their group.
    // The light of each frame is measured against the model as it was
    // fitted, so no frame waits for another's map.
    std::vector<const uint8_t *> shown(frames);
    if (m.relight) {
        if (static_cast<int>(relit_.size()) < B) relit_.resize(B);
        for (int f = 0; f < B; ++f) shown[f] = relight(frames[f], f);
    }
    for (int f = 0; f < B;) {
        int n = B - f;
        if (m.ghosts.enabled) {
            const int intoGroup = static_cast<int>(framesDone_ % kRestartGroup);
            if (intoGroup == 0 && !pendingRestarts_.empty()) {
                markForRestart(pendingRestarts_);
                pendingRestarts_.clear();
            }
            n = std::min(n, kRestartGroup - intoGroup);
        }
        std::vector<const uint8_t *> run(shown.begin() + f, shown.begin() + f + n);
        updateRun(run, f);
        lastMap_ = mxGetPr(maps_[f + n - 1].get());
        f += n;
        framesDone_ += n;
    }
    block_ = B;
}

void BackgroundModel::updateRun(const std::vector<const uint8_t *> &frames, int first) {
    const int B = static_cast<int>(frames.size());
    const MaskSettings &m = maskSettings_;
    const bool smoothing = m.smoothing.enabled, shadows = m.shadow.enabled, ghosts = m.ghosts.enabled;
    const bool regions = ghosts || shadowsByRegion();
    auto target = [&](int f) { return (m.cleanup ? raw_[f] : masks_[f]).data(); };
    // The ghost step reads the model after the frame where the map may be
    // foreground (every pixel when smoothing may turn any of them so).
    const double sampleBelow = smoothing ? 2.0 : m.threshold;
    std::vector<std::vector<int32_t>> restarts(B);

    if (tiled_) {
        if (!responsibilities_) {
            const int32_t planes = static_cast<int32_t>(tiled_->setting("NumComp"));
            responsibilities_ = host::createNumeric({rows_, cols_, planes});
        }
        std::vector<double *> backgrounds(B), stacks(B, nullptr);
        for (int f = 0; f < B; ++f) backgrounds[f] = mxGetPr(maps_[first + f].get());
        stacks[B - 1] = mxGetPr(responsibilities_.get());
        std::vector<int> starts;
        for (int t = 0; t <= tiled_->tiles(); ++t) starts.push_back(tiled_->tileStart(t));
        TileHooks hooks;
        // The shadow test reads the means each tile had before the frame.
        if (shadows)
            hooks.before = [&](int f, int c0, int w, const mxArray *record) {
                shadowColours(m.shadow, frames[f], mxGetPr(host::field(record, "Mu")), rows_, cols_, c0, c0 + w,
                              means_[first + f].data(), colours_[first + f].data());
            };
        if (ghosts)
            hooks.after = [&](int f, int c0, int w, const mxArray *record) {
                const int t = static_cast<int>(std::upper_bound(starts.begin(), starts.end(), c0) - starts.begin()) - 1;
                ModelSamples &s = samples_[first + f][t];
                s.clear();
                s.add(mxGetPr(host::field(record, "Mu")), mxGetPr(host::field(record, "MuFore")),
                      mxGetPr(host::field(record, "Counter")), backgrounds[f] + static_cast<std::size_t>(rows_) * c0,
                      rows_, c0, w, sampleBelow);
            };
        tiled_->update(frames, backgrounds, stacks, hooks);
        recordStale_ = true;
        const int band = std::max(1, tiling_.maskRows), bands = (rows_ + band - 1) / band;
        if (!smoothing)
            workers_->run(B * bands, [&](int i, TileWorkers::Plugins &) {
                const int f = i / bands, r0 = (i % bands) * band;
                thresholdBand(backgrounds[f], rows_, cols_, r0, std::min(rows_, r0 + band), m.threshold,
                              target(first + f));
            });
        // Steps that look at neighbouring columns wait for every tile of the frame.
        const int tiles = tiled_->tiles();
        if (smoothing || shadows)
            workers_->run(tiles, [&](int i, TileWorkers::Plugins &p) {
                for (int f = 0; f < B; ++f)
                    maskColumns(p.quellant(), frames[f], first + f, tiled_->tileStart(i), tiled_->tileStart(i + 1));
            });
        // Steps on whole regions: one task a frame.
        if (regions)
            workers_->run(B, [&](int f, TileWorkers::Plugins &) { regionSteps(frames[f], first + f, restarts[f]); });
        // The clean-up on bands of rows, each frame's bands a task of its own.
        if (m.cleanup) {
            workers_->run(B * bands, [&](int i, TileWorkers::Plugins &) {
                const int f = first + i / bands, r0 = (i % bands) * band;
                cleanUp(raw_[f].data(), rows_, cols_, r0, std::min(rows_, r0 + band), masks_[f].data(), m.speckArea);
            });
        }
    } else {
        uint8_t *own = framePlanes();
        for (int i = 0; i < B; ++i) {
            const int f = first + i;
            if (frames[i] != own) std::memcpy(own, frames[i], static_cast<std::size_t>(3) * rows_ * cols_);
            if (shadows)
                shadowColours(m.shadow, own, mxGetPr(host::field(record_.get(), "Mu")), rows_, cols_, 0, cols_,
                              means_[f].data(), colours_[f].data());
            std::vector<host::Array> out = plugins_.veltrano.call(3, {record_.get(), frame_.get()});
            record_ = std::move(out[0]);
            maps_[f] = std::move(out[1]);
            responsibilities_ = std::move(out[2]);
            if (ghosts) {
                ModelSamples &s = samples_[f][0];
                s.clear();
                s.add(mxGetPr(host::field(record_.get(), "Mu")), mxGetPr(host::field(record_.get(), "MuFore")),
                      mxGetPr(host::field(record_.get(), "Counter")), mxGetPr(maps_[f].get()), rows_, 0, cols_,
                      sampleBelow);
            }
            if (!smoothing) thresholdMap(mxGetPr(maps_[f].get()), rows_, cols_, 0, cols_, m.threshold, target(f));
            if (smoothing || shadows) maskColumns(plugins_.quellant, frames[i], f, 0, cols_);
            if (regions) regionSteps(frames[i], f, restarts[i]);
            if (m.cleanup) cleanUp(raw_[f].data(), rows_, cols_, 0, rows_, masks_[f].data(), m.speckArea);
        }
    }
    for (const std::vector<int32_t> &r : restarts) pendingRestarts_.insert(pendingRestarts_.end(), r.begin(), r.end());
}

} // namespace backdrop::runner
