#include "BackgroundModel.h"
#include "PluginLocation.h"
#include "engine/PostProcess.h"

#include <opencv2/imgproc.hpp>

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
    clip_ = host::createNumeric({rows, cols, 3, trainingFrames}, mxUINT8_CLASS);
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
    return static_cast<uint8_t *>(mxGetData(clip_.get())) + static_cast<std::size_t>(t) * 3 * rows_ * cols_;
}

const uint8_t *BackgroundModel::trainingSlot(int t) const {
    return const_cast<BackgroundModel *>(this)->trainingSlot(t);
}

void BackgroundModel::train() {
    if (tiled_) {
        tiled_->train(static_cast<const uint8_t *>(mxGetData(clip_.get())), training_);
        recordStale_ = true;
        trained_ = true;
        return;
    }
    std::vector<host::Array> out = plugins_.mirosk.call(1, {wholeRecord(), clip_.get()});
    record_ = std::move(out[0]);
    trained_ = true;
}

const mxArray *BackgroundModel::wholeRecord() const {
    if (!record_) record_ = newModelRecord(rows_, cols_, modelSettings_);
    return record_.get();
}

void BackgroundModel::useTiles(TileWorkers &workers, const TilingSettings &tiling) {
    workers_ = &workers;
    tiling_ = tiling;
    // A new model's tiles are made on the workers, without the whole record first.
    tiled_ = record_ ? std::make_unique<TiledModel>(workers, record_.get(), rows_, cols_, tiling)
                     : std::make_unique<TiledModel>(workers, rows_, cols_, modelSettings_, tiling);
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

void BackgroundModel::restore(host::Array record) {
    if (!record) throw std::invalid_argument("BackgroundModel: no record to restore");
    if (tiled_) {
        tiled_ = std::make_unique<TiledModel>(*workers_, record.get(), rows_, cols_, tiling_);
        recordStale_ = true;
    }
    record_ = std::move(record);
    block_ = 0;
    maps_.clear();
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
    if (m.shadow.enabled)
        suppressShadows(m.shadow, planes, means_[f].data(), colours_[f].data(), rows_, cols_, c0, c1, mask);
}

void BackgroundModel::updateBlock(const std::vector<const uint8_t *> &frames) {
    if (!trained_) throw std::logic_error("BackgroundModel: train() before update()");
    const int B = static_cast<int>(frames.size());
    if (B == 0) return;
    for (const uint8_t *f : frames)
        if (!f) throw std::invalid_argument("BackgroundModel: no planes for a frame of the block");
    allocateBlock(B);
    const MaskSettings &m = maskSettings_;
    const bool smoothing = m.smoothing.enabled, shadows = m.shadow.enabled;
    auto target = [&](int f) { return (m.cleanup ? raw_[f] : masks_[f]).data(); };
    block_ = 0; // the block's results are in the making

    if (tiled_) {
        if (!responsibilities_) {
            const int32_t planes = static_cast<int32_t>(mxGetPr(host::field(record(), "NumComp"))[0]);
            responsibilities_ = host::createNumeric({rows_, cols_, planes});
        }
        std::vector<double *> backgrounds(B), stacks(B, nullptr);
        for (int f = 0; f < B; ++f) backgrounds[f] = mxGetPr(maps_[f].get());
        stacks[B - 1] = mxGetPr(responsibilities_.get());
        TileHooks hooks;
        // The shadow test reads the means each tile had before the frame.
        if (shadows)
            hooks.before = [&](int f, int c0, int w, const mxArray *record) {
                shadowColours(m.shadow, frames[f], mxGetPr(host::field(record, "Mu")), rows_, cols_, c0, c0 + w,
                              means_[f].data(), colours_[f].data());
            };
        tiled_->update(frames, backgrounds, stacks, hooks);
        recordStale_ = true;
        const int band = std::max(1, tiling_.maskRows), bands = (rows_ + band - 1) / band;
        if (!smoothing)
            workers_->run(B * bands, [&](int i, TileWorkers::Plugins &) {
                const int f = i / bands, r0 = (i % bands) * band;
                thresholdBand(backgrounds[f], rows_, cols_, r0, std::min(rows_, r0 + band), m.threshold, target(f));
            });
        // Steps that look at neighbouring columns wait for every tile of the frame.
        const int tiles = tiled_->tiles();
        if (smoothing || shadows)
            workers_->run(tiles, [&](int i, TileWorkers::Plugins &p) {
                for (int f = 0; f < B; ++f)
                    maskColumns(p.quellant(), frames[f], f, tiled_->tileStart(i), tiled_->tileStart(i + 1));
            });
        // The clean-up on bands of rows, each frame's bands a task of its own.
        if (m.cleanup) {
            workers_->run(B * bands, [&](int i, TileWorkers::Plugins &) {
                const int f = i / bands, r0 = (i % bands) * band;
                cleanUp(raw_[f].data(), rows_, cols_, r0, std::min(rows_, r0 + band), masks_[f].data());
            });
        }
        block_ = B;
        return;
    }

    uint8_t *own = framePlanes();
    for (int f = 0; f < B; ++f) {
        if (frames[f] != own) std::memcpy(own, frames[f], static_cast<std::size_t>(3) * rows_ * cols_);
        if (shadows)
            shadowColours(m.shadow, own, mxGetPr(host::field(record_.get(), "Mu")), rows_, cols_, 0, cols_,
                          means_[f].data(), colours_[f].data());
        std::vector<host::Array> out = plugins_.veltrano.call(3, {record_.get(), frame_.get()});
        record_ = std::move(out[0]);
        maps_[f] = std::move(out[1]);
        responsibilities_ = std::move(out[2]);
        if (!smoothing) thresholdMap(mxGetPr(maps_[f].get()), rows_, cols_, 0, cols_, m.threshold, target(f));
        if (smoothing || shadows) maskColumns(plugins_.quellant, frames[f], f, 0, cols_);
        if (m.cleanup) cleanUp(raw_[f].data(), rows_, cols_, 0, rows_, masks_[f].data());
    }
    block_ = B;
}

} // namespace backdrop::runner
