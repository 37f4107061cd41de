// The masks of whole frames, step by step over the whole frame at once:
// threshold, shadows (from the model's means before the frame), smoothing
// (one Quellant call on the whole map), the steps on whole regions (ghosts
// and shadow regions, every region of the frame judged in one go) and
// clean-up.
// Tests hold the runner's tiled, banded and side-by-side steps against it.
#ifndef BACKDROP_TEST_WHOLE_FRAME_MASKS_H
#define BACKDROP_TEST_WHOLE_FRAME_MASKS_H

#include "model/BackgroundModel.h"
#include "mask/PixelSteps.h"
#include "mask/RegionSteps.h"
#include "EmbeddedHost.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace backdrop::test {

struct WholeFrameMask {
    std::vector<uint8_t> mask;   // row-major, 255 foreground
    std::vector<double> shown;   // the map the threshold saw
    std::vector<int32_t> restarts; // the ghosts' pixels to restart (column-major)
};

// The whole record after the frame, which the ghost step reads.
struct ModelAfter {
    const double *mu, *muFore, *counter;
};

// `planes`: the frame (rows x cols x 3, column-major); `map`: Veltrano's
// background map of it; `mu`: the Mu field of the record before the frame;
// `after`: the record after it, for the steps on whole regions (without
// it the shadow pixels' own test decides, whatever the settings).
inline WholeFrameMask wholeFrameMask(const runner::MaskSettings &m, host::Plugin &quellant, const uint8_t *planes,
                                     const double *map, const double *mu, int rows, int cols,
                                     const ModelAfter *after = nullptr) {
    const std::size_t N = static_cast<std::size_t>(rows) * cols, R = rows;
    WholeFrameMask out;
    out.shown.assign(map, map + N);
    if (m.smoothing.enabled) {
        const int K = m.smoothing.window;
        host::Array planar = host::createStruct();
        host::setField(planar.get(), "Mu", host::createNumeric({static_cast<int32_t>(N), 3}));
        host::setField(planar.get(), "C", host::createNumeric({static_cast<int32_t>(N), 9}));
        host::Array pi = host::createNumeric({static_cast<int32_t>(N), 1});
        std::memcpy(mxGetPr(pi.get()), map, N * sizeof(double));
        host::setField(planar.get(), "Pi", std::move(pi));
        host::setField(planar.get(), "H", host::createDouble({1, 1}, {m.smoothing.h}));
        std::vector<double> light(N);
        for (std::size_t p = 0; p < N; ++p)
            light[p] = (static_cast<double>(planes[p]) + planes[N + p] + planes[2 * N + p]) / 765.0;
        host::Array x = host::createNumeric({rows, cols}), y = host::createNumeric({rows, cols});
        double *X = mxGetPr(x.get()), *Y = mxGetPr(y.get());
        for (int c = 0; c < cols; ++c) {
            const int cl = c > 0 ? c - 1 : c, cr = c + 1 < cols ? c + 1 : c;
            for (int r = 0; r < rows; ++r) {
                const int ru = r > 0 ? r - 1 : r, rd = r + 1 < rows ? r + 1 : r;
                X[r + R * c] = (light[r + R * cr] - light[r + R * cl]) / (cr - cl > 0 ? cr - cl : 1);
                Y[r + R * c] = (light[rd + R * c] - light[ru + R * c]) / (rd - ru > 0 ? rd - ru : 1);
            }
        }
        host::Array window = host::createDouble({K, K}, std::vector<double>(static_cast<std::size_t>(K) * K, 1.0));
        host::Array smoothed = std::move(quellant.call(1, {planar.get(), x.get(), y.get(), window.get()})[0]);
        const double *s = mxGetPr(host::field(smoothed.get(), "Pi"));
        out.shown.assign(s, s + N);
    }
    out.mask.assign(N, 0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) out.mask[r * cols + c] = out.shown[r + R * c] < m.threshold ? 255 : 0;
    // With the region steps on, the shadow pixels wait for them.
    const bool regions = after && m.shadow.enabled && (m.shadow.regions || m.ghosts.enabled);
    std::vector<double> mean(N);
    if (m.shadow.enabled) {
        const runner::ShadowSettings &s = m.shadow;
        std::vector<double> now(N);
        for (std::size_t p = 0; p < N; ++p) {
            now[p] = static_cast<double>(planes[p]) + planes[N + p] + planes[2 * N + p];
            mean[p] = mu[3 * p] + mu[3 * p + 1] + mu[3 * p + 2];
        }
        std::vector<std::size_t> shadows;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                if (!out.mask[r * cols + c]) continue;
                const std::size_t p = r + R * c;
                const double x0 = planes[p], x1 = planes[N + p], x2 = planes[2 * N + p];
                const double m0 = mu[3 * p], m1 = mu[3 * p + 1], m2 = mu[3 * p + 2];
                const double mm = m0 * m0 + m1 * m1 + m2 * m2;
                if (!(mm > 0.0)) continue;
                const double ratio = (x0 * m0 + x1 * m1 + x2 * m2) / mm;
                if (!(ratio >= s.minRatio && ratio < s.maxRatio)) continue;
                const double d0 = x0 - ratio * m0, d1 = x1 - ratio * m1, d2 = x2 - ratio * m2;
                if (!(d0 * d0 + d1 * d1 + d2 * d2 < s.chroma * s.chroma * ratio * ratio * mm)) continue;
                if (s.texture > -1.0) {
                    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
                    int n = 0;
                    for (int dc = -2; dc <= 2; ++dc)
                        for (int dr = -2; dr <= 2; ++dr) {
                            const int rr = r + dr, cc = c + dc;
                            if (rr < 0 || rr >= rows || cc < 0 || cc >= cols) continue;
                            const double a = now[rr + R * cc], b = mean[rr + R * cc];
                            sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
                            ++n;
                        }
                    const double va = saa - sa * sa / n, vb = sbb - sb * sb / n, cov = sab - sa * sb / n;
                    if (vb > 9.0 * n && !(cov > s.texture * std::sqrt(va * vb))) continue;
                }
                shadows.push_back(static_cast<std::size_t>(r) * cols + c);
            }
        for (std::size_t i : shadows) out.mask[i] = regions ? runner::kShadowCandidate : 0;
    }
    if (after && (regions || m.ghosts.enabled)) {
        // Every region of the whole frame judged in one go, on samples of every pixel.
        std::vector<runner::ModelSamples> samples(1);
        samples[0].add(after->mu, after->muFore, after->counter, map, rows, 0, cols, 2.0);
        runner::RegionSteps steps;
        steps.label(m, {planes, m.shadow.enabled ? mean.data() : nullptr, &samples}, out.mask.data(), rows, cols);
        steps.judge(0, steps.regions());
        steps.finish(out.restarts);
    }
    if (m.cleanup) {
        // The whole mask at once: the closing dilates into a ring of one
        // pixel around the frame and erodes with it; the opening sees
        // nothing beyond the frame.
        cv::Mat mask(rows, cols, CV_8UC1, out.mask.data()), ringed(rows + 2, cols + 2, CV_8UC1, cv::Scalar(0));
        mask.copyTo(ringed(cv::Rect(1, 1, cols, rows)));
        const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
        cv::dilate(ringed, ringed, kernel);
        cv::erode(ringed, ringed, kernel);
        cv::Mat inside = ringed(cv::Rect(1, 1, cols, rows)).clone();
        if (m.speckOpening || m.speckArea <= 0) {
            cv::erode(inside, inside, kernel);
            cv::dilate(inside, inside, kernel);
        }
        if (m.speckArea > 0) {
            const int area = std::min(m.speckArea, rows * cols);
            cv::Mat labels, stats, centroids;
            cv::connectedComponentsWithStats(inside, labels, stats, centroids, 8, CV_32S);
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c)
                    if (stats.at<int32_t>(labels.at<int32_t>(r, c), cv::CC_STAT_AREA) < area) inside.at<uint8_t>(r, c) = 0;
        }
        inside.copyTo(mask);
    }
    return out;
}

} // namespace backdrop::test

#endif
