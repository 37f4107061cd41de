/*
 * Keeps a background model of a video and turns each frame into a row-major mask of 255
 * (foreground) and 0, calling plug-ins for the model's arithmetic. Frames are planar and
 * column-major: with N = rows x cols, pixel p = r + rows * c has channel k at k * N + p, while the
 * model's means are interleaved at 3 * p + k. The caller fills the training slots and calls
 * train(), or calls restore(), and then calls update() for each frame. The model lives in record_
 * until useTiles() hands it to a TiledModel; from then on record() assembles a copy on demand.
 */
#include "BackgroundModel.h"
#include "PluginLocation.h"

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
    // The product is formed in double because it could overflow an int. At 1080 x 1920 a frame
    // takes 6,220,800 bytes, so 345 training frames pass and 346 are refused.
    if (static_cast<double>(rows) * cols * 3.0 * trainingFrames >= 2147483648.0)
        throw std::invalid_argument("training clip too large: rows x cols x 3 x training frames must stay below 2^31");
    record_ = newModelRecord(rows, cols, model);
    clip_ = host::createNumeric({rows, cols, 3, trainingFrames}, mxUINT8_CLASS);
    frame_ = host::createNumeric({rows, cols, 3}, mxUINT8_CLASS);
    mask_.assign(static_cast<std::size_t>(rows) * cols, 0);
    if (mask.smoothing.enabled) {
        const int K = mask.smoothing.window;
        if (K < 1) throw std::invalid_argument("smoothing window must be at least 1");
        // Cannot overflow: the clip check above already holds rows x cols x 3 below 2^31.
        const int32_t N = rows * cols;
        // Input record for the smoothing, built once. Only Pi is refilled for each frame, in
        // smoothMap; the other fields stay as set here.
        planar_ = host::createStruct();
        host::setField(planar_.get(), "Mu", host::createNumeric({N, 3}));
        host::setField(planar_.get(), "C", host::createNumeric({N, 9}));
        host::setField(planar_.get(), "Pi", host::createNumeric({N, 1}));
        host::setField(planar_.get(), "H", host::createDouble({1, 1}, {mask.smoothing.h}));
        gradX_ = host::createNumeric({rows, cols});
        gradY_ = host::createNumeric({rows, cols});
        // All weights are 1, so each position in the K x K window counts alike.
        window_ = host::createDouble({K, K}, std::vector<double>(static_cast<std::size_t>(K) * K, 1.0));
    }
}

// Frame t begins t * 3 * rows * cols bytes into the clip: at 480 x 640, slot 2 starts at byte
// 1,843,200. The caller writes its planes there before train().
uint8_t *BackgroundModel::trainingSlot(int t) {
    if (t < 0 || t >= training_) throw std::out_of_range("training frame index out of range");
    return static_cast<uint8_t *>(mxGetData(clip_.get())) + static_cast<std::size_t>(t) * 3 * rows_ * cols_;
}

// Casting const away is sound because the other overload only computes an address and changes no
// member.
const uint8_t *BackgroundModel::trainingSlot(int t) const {
    return const_cast<BackgroundModel *>(this)->trainingSlot(t);
}

void BackgroundModel::train() {
    if (tiled_) {
        tiled_->train(static_cast<const uint8_t *>(mxGetData(clip_.get())), training_);
        // Training changed the tiles, not record_, so a record assembled earlier no longer
        // matches.
        recordStale_ = true;
        trained_ = true;
        if (maskSettings_.warmStart) warmUp();
        return;
    }
    std::vector<host::Array> out = plugins_.mirosk.call(1, {record_.get(), clip_.get()});
    // The call returns a new record that replaces the old one, so pointers into the previous
    // record must not be kept across it.
    record_ = std::move(out[0]);
    trained_ = true;
    if (maskSettings_.warmStart) warmUp();
}

// Feeds the training clip through the model once more, in order, as if its frames were live. No
// mask is made and no maps are kept: the tiles get null pointers for them, and the plug-in is
// asked for one output instead of three.
void BackgroundModel::warmUp() {
    const std::size_t frameBytes = static_cast<std::size_t>(3) * rows_ * cols_;
    for (int t = 0; t < training_; ++t) {
        if (tiled_) {
            tiled_->update({trainingSlot(t)}, {nullptr}, {nullptr});
            recordStale_ = true;
            continue;
        }
        // The plug-in takes one rows x cols x 3 frame, so each slot of the four-dimensional clip
        // is copied out first.
        std::memcpy(framePlanes(), trainingSlot(t), frameBytes);
        std::vector<host::Array> out = plugins_.veltrano.call(1, {record_.get(), frame_.get()});
        record_ = std::move(out[0]);
    }
}

// The tiles start from record_ as it stands now. Only a pointer to the workers is kept, and
// restore() and smoothMap() use it later, so they must outlive this model.
void BackgroundModel::useTiles(TileWorkers &workers, const TilingSettings &tiling) {
    workers_ = &workers;
    tiling_ = tiling;
    tiled_ = std::make_unique<TiledModel>(workers, record_.get(), rows_, cols_, tiling);
    recordStale_ = true;
}

const mxArray *BackgroundModel::record() const {
    if (!tiled_) return record_.get();
    // Assembled only after a change, so repeated calls between updates cost nothing more. The
    // pointer holds until the record is next replaced.
    if (recordStale_) {
        assembled_ = tiled_->record();
        recordStale_ = false;
    }
    return assembled_.get();
}

void BackgroundModel::restore(host::Array record) {
    if (!record) throw std::invalid_argument("BackgroundModel: no record to restore");
    if (tiled_) {
        // The tiles have to be rebuilt before the record is moved from below.
        tiled_ = std::make_unique<TiledModel>(*workers_, record.get(), rows_, cols_, tiling_);
        recordStale_ = true;
    }
    record_ = std::move(record);
    // These maps belong to the model being replaced. With background_ empty, the first update()
    // after a restore also skips relighting.
    background_.reset();
    responsibilities_.reset();
    smoothed_.reset();
    trained_ = true;
}

uint8_t *BackgroundModel::framePlanes() { return static_cast<uint8_t *>(mxGetData(frame_.get())); }

const double *BackgroundModel::backgroundMap() const {
    return background_ ? mxGetPr(background_.get()) : nullptr;
}

const double *BackgroundModel::thresholdedMap() const {
    if (smoothed_) return mxGetPr(host::field(smoothed_.get(), "Pi"));
    return backgroundMap();
}

void BackgroundModel::update(const uint8_t *planes) {
    if (!trained_) throw std::logic_error("BackgroundModel: train() before update()");
    uint8_t *own = framePlanes();
    // Null means the caller has already written the frame into framePlanes(). The second test
    // avoids a memcpy of the buffer onto itself, which is undefined.
    if (planes && planes != own) std::memcpy(own, planes, static_cast<std::size_t>(3) * rows_ * cols_);
    // Corrects the frame in place before the model sees it, so the model learns the corrected
    // colours. It needs the map of an earlier update, so the first frame goes through unchanged.
    if (maskSettings_.relight && background_) relight(own);
    // The shadow test compares with the means before this frame.
    const double *muBefore = nullptr;
    if (maskSettings_.shadow.enabled) {
        if (tiled_) {
            tiled_->gather("Mu", muBefore_);
        } else {
            // Copied because the update below replaces record_, and a pointer into it would not
            // last until suppressShadows.
            const double *mu = mxGetPr(host::field(record_.get(), "Mu"));
            muBefore_.assign(mu, mu + 3 * static_cast<std::size_t>(rows_) * cols_);
        }
        muBefore = muBefore_.data();
    }
    if (tiled_) {
        // Both maps are set and reset together, so testing one is enough. The tiles write into
        // these same arrays on every frame, whereas the plug-in path receives new ones.
        if (!background_) {
            const int32_t planes = static_cast<int32_t>(tiled_->setting("NumComp"));
            background_ = host::createNumeric({rows_, cols_});
            responsibilities_ = host::createNumeric({rows_, cols_, planes});
        }
        tiled_->update({own}, {mxGetPr(background_.get())}, {mxGetPr(responsibilities_.get())});
        recordStale_ = true;
    } else {
        std::vector<host::Array> out = plugins_.veltrano.call(3, {record_.get(), frame_.get()});
        record_ = std::move(out[0]);
        background_ = std::move(out[1]);
        responsibilities_ = std::move(out[2]);
    }

    if (maskSettings_.smoothing.enabled) smoothMap(own);
    const double *map = thresholdedMap();
    const double threshold = maskSettings_.threshold;
    // The map is column-major and the mask row-major. At 480 x 640, pixel (1, 2) is map[1 + 480 *
    // 2] = map[961] but mask_[1 * 640 + 2] = mask_[642]. A value equal to the threshold counts as
    // background.
    for (int r = 0; r < rows_; ++r) {
        uint8_t *row = mask_.data() + static_cast<std::size_t>(r) * cols_;
        for (int c = 0; c < cols_; ++c)
            row[c] = map[static_cast<std::size_t>(r) + static_cast<std::size_t>(rows_) * c] < threshold ? 255 : 0;
    }
    // The order matters: ghosts are sought in the full thresholded mask, shadows only among what
    // is still foreground, and the clean-up comes last so that it also tidies the edges those
    // steps leave.
    if (maskSettings_.ghosts.enabled) recoverGhosts(own);
    if (maskSettings_.shadow.enabled) suppressShadows(own, muBefore);
    if (maskSettings_.cleanup) cleanUp();
}

void BackgroundModel::cleanUp() {
    // Beyond the frame is background: a margin of it keeps objects near the
    // border from being joined to the border by the closing.
    cv::Mat m(rows_, cols_, CV_8UC1, mask_.data()), padded;
    cv::copyMakeBorder(m, padded, 2, 2, 2, 2, cv::BORDER_CONSTANT, cv::Scalar(0));
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    // Closing first fills pinholes, so the opening that follows removes
    // specks without eating objects that had holes.
    cv::morphologyEx(padded, padded, cv::MORPH_CLOSE, kernel);
    cv::morphologyEx(padded, padded, cv::MORPH_OPEN, kernel);
    // m wraps mask_ without owning it. Size and type match, so copyTo keeps that buffer and the
    // result lands in mask_.
    padded(cv::Rect(2, 2, cols_, rows_)).copyTo(m);
}

void BackgroundModel::smoothMap(const uint8_t *planes) {
    const std::size_t N = static_cast<std::size_t>(rows_) * cols_;
    // Brightness in [0, 1], then central differences (one-sided at the border).
    std::vector<double> light(N);
    // The divisor 765 is 3 x 255, the sum of a white pixel.
    for (std::size_t p = 0; p < N; ++p)
        light[p] = (static_cast<double>(planes[p]) + planes[N + p] + planes[2 * N + p]) / 765.0;
    double *X = mxGetPr(gradX_.get()), *Y = mxGetPr(gradY_.get());
    const std::size_t R = static_cast<std::size_t>(rows_);
    for (int c = 0; c < cols_; ++c) {
        // Neighbours are clamped to the frame and the divisor follows their distance: 2 inside, 1
        // at an edge. In a frame one column wide both neighbours are the pixel itself, and the
        // divisor falls back to 1 instead of 0.
        const int cl = c > 0 ? c - 1 : c, cr = c + 1 < cols_ ? c + 1 : c;
        for (int r = 0; r < rows_; ++r) {
            const int ru = r > 0 ? r - 1 : r, rd = r + 1 < rows_ ? r + 1 : r;
            const std::size_t p = r + R * c;
            X[p] = (light[r + R * cr] - light[r + R * cl]) / (cr - cl > 0 ? cr - cl : 1);
            Y[p] = (light[rd + R * c] - light[ru + R * c]) / (rd - ru > 0 ? rd - ru : 1);
        }
    }
    // Works on a copy, so background_ keeps the unsmoothed map that the illumination measurement
    // reads through backgroundMap().
    std::memcpy(mxGetPr(host::field(planar_.get(), "Pi")), mxGetPr(background_.get()), N * sizeof(double));
    if (tiled_) {
        smoothed_ = smoothTiled(*workers_, planar_.get(), gradX_.get(), gradY_.get(), window_.get(), rows_, cols_, tiling_);
        return;
    }
    std::vector<host::Array> out = plugins_.quellant.call(1, {planar_.get(), gradX_.get(), gradY_.get(), window_.get()});
    smoothed_ = std::move(out[0]);
}

// Clears mask pixels whose colour is a darkened or scaled version of the model's mean. Each
// foreground pixel must pass the ratio, colour and texture tests; survivors are collected first
// because the region check needs the whole set.
void BackgroundModel::suppressShadows(const uint8_t *planes, const double *mu) {
    const ShadowSettings &s = maskSettings_.shadow;
    const std::size_t N = static_cast<std::size_t>(rows_) * cols_, R = static_cast<std::size_t>(rows_);
    // Brightness (R + G + B) of the frame and of the model mean.
    std::vector<double> now(N), mean(N);
    for (std::size_t p = 0; p < N; ++p) {
        now[p] = static_cast<double>(planes[p]) + planes[N + p] + planes[2 * N + p];
        mean[p] = mu[3 * p] + mu[3 * p + 1] + mu[3 * p + 2];
    }
    std::vector<std::size_t> shadows;
    for (int r = 0; r < rows_; ++r) {
        const uint8_t *row = mask_.data() + static_cast<std::size_t>(r) * cols_;
        for (int c = 0; c < cols_; ++c) {
            if (!row[c]) continue;
            const std::size_t p = r + R * c;
            const double x0 = planes[p], x1 = planes[N + p], x2 = planes[2 * N + p];
            const double m0 = mu[3 * p], m1 = mu[3 * p + 1], m2 = mu[3 * p + 2];
            const double mm = m0 * m0 + m1 * m1 + m2 * m2;
            // A black mean has no direction to project on and would divide by zero below. Written
            // as a negation, the test drops NaN too.
            if (!(mm > 0.0)) continue;
            // Brightness ratio: the colour projected on the mean; chromaticity
            // change: the rest of the colour, relative to the projection.
            const double ratio = (x0 * m0 + x1 * m1 + x2 * m2) / mm;
            if (!(ratio >= s.minRatio && ratio < s.maxRatio)) continue;
            const double d0 = x0 - ratio * m0, d1 = x1 - ratio * m1, d2 = x2 - ratio * m2;
            // Compared in squares to avoid a root. For mean (100, 100, 100) and colour (60, 60,
            // 30) the ratio is 15000 / 30000 = 0.5 and the rest (10, 10, -20), whose square sum
            // 600 must stay below chroma^2 * 7500, so chroma has to exceed about 0.283.
            if (!(d0 * d0 + d1 * d1 + d2 * d2 < s.chroma * s.chroma * ratio * ratio * mm)) continue;
            // A shadow keeps the texture of the ground it falls on: the
            // brightness around the pixel correlates with the model's.
            if (s.texture > -1.0) {
                double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
                int n = 0;
                for (int dc = -2; dc <= 2; ++dc)
                    for (int dr = -2; dr <= 2; ++dr) {
                        const int rr = r + dr, cc = c + dc;
                        if (rr < 0 || rr >= rows_ || cc < 0 || cc >= cols_) continue;
                        const double a = now[rr + R * cc], b = mean[rr + R * cc];
                        sa += a;
                        sb += b;
                        saa += a * a;
                        sbb += b * b;
                        sab += a * b;
                        ++n;
                    }
                // These are sums of squared deviations, n times the variance, which is why the
                // limit below is 9 * n. The correlation test is multiplied out, so a flat patch in
                // the frame (va = 0) causes no division by zero; over textured ground it normally
                // fails and the pixel stays foreground.
                const double va = saa - sa * sa / n, vb = sbb - sb * sb / n, cov = sab - sa * sb / n;
                // Ground without texture (R + G + B varying by less than 3)
                // cannot tell; there the colour test decides.
                if (vb > 9.0 * n && !(cov > s.texture * std::sqrt(va * vb))) continue;
            }
            shadows.push_back(static_cast<std::size_t>(r) * cols_ + c);
        }
    }
    // Candidates are marked by row-major index, and the indices that come back are used on mask_
    // in the same way.
    if (s.regions) {
        std::vector<uint8_t> candidates(N, 0);
        for (std::size_t i : shadows) candidates[i] = 1;
        shadows = confirmShadows(planes, mu, candidates.data(), rows_, cols_, s.evidence);
    }
    for (std::size_t i : shadows) mask_[i] = 0;
}

// Without tiles this points straight into record_ and leaves the buffer alone; with tiles it fills
// the buffer and points there. Callers that need several fields at once must therefore pass a
// different buffer for each.
const double *BackgroundModel::field(const char *name, std::vector<double> &buffer) const {
    if (!tiled_) return mxGetPr(host::field(record_.get(), name));
    tiled_->gather(name, buffer);
    return buffer.data();
}

void BackgroundModel::markForRestart(const std::vector<int32_t> &pixels) {
    if (pixels.empty()) return;
    if (tiled_) {
        // The smallest whole number above a non-negative Z: both 20 and 20.5 give 21.
        const double above = std::trunc(tiled_->setting("Z")) + 1.0;
        tiled_->setCounter(pixels, above);
        recordStale_ = true;
        return;
    }
    const double above = std::trunc(mxGetPr(host::field(record_.get(), "Z"))[0]) + 1.0;
    double *counter = mxGetPr(host::field(record_.get(), "Counter"));
    for (int32_t p : pixels) counter[p] = above;
}

void BackgroundModel::recoverGhosts(const uint8_t *planes) {
    const GhostSettings &s = maskSettings_.ghosts;
    // With fewer foreground pixels than the smallest ghost there is nothing to find, so the
    // measurements below are spared.
    if (std::count(mask_.begin(), mask_.end(), 255) < s.minArea) return;
    const double *mu = field("Mu", muNow_), *counter = field("Counter", counterNow_);
    illumination_ = measureIllumination(planes, mu, backgroundMap(), rows_, cols_);
    const std::vector<int32_t> ghosts = findGhosts(planes, mu, counter, mask_.data(), rows_, cols_, s);
    // Ghost indices are column-major and turned round for the mask: with 480 rows, p = 961 is row
    // 961 % 480 = 1, column 961 / 480 = 2.
    for (int32_t p : ghosts) mask_[static_cast<std::size_t>(p % rows_) * cols_ + p / rows_] = 0;
    if (ghosts.empty()) return;
    // Every ghost pixel leaves the mask, but only those settledPixels returns have their counter
    // raised in the model.
    markForRestart(settledPixels(planes, field("MuFore", muForeNow_), ghosts, rows_, cols_, s.settled));
}

// Divides each colour channel by its measured gain, bringing the frame back to the light the model
// knows. The measurement is stored in illumination_ even when no correction follows.
void BackgroundModel::relight(uint8_t *planes) {
    const Illumination g = measureIllumination(planes, field("Mu", muNow_), backgroundMap(), rows_, cols_);
    illumination_ = g;
    if (g.samples < static_cast<long>(rows_) * cols_ / 10) return; // too little sure background to measure on
    const std::size_t N = static_cast<std::size_t>(rows_) * cols_;
    for (int k = 0; k < 3; ++k) {
        // Gains within 1% of 1 are left alone, as are zero, negative and NaN ones. A gain of 1.25
        // turns 200 into 160; a gain of 0.8 would turn 220 into 275, which is capped at 255
        // because the cast cannot hold more.
        if (!(g.gain[k] > 0.0) || std::fabs(g.gain[k] - 1.0) < 0.01) continue;
        uint8_t *plane = planes + k * N;
        for (std::size_t p = 0; p < N; ++p)
            plane[p] = static_cast<uint8_t>(std::min(255.0, std::round(plane[p] / g.gain[k])));
    }
}

} // namespace backdrop::runner
