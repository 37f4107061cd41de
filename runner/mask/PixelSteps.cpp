#include "mask/PixelSteps.h"
#include "settings/RunSettings.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace backdrop::runner {

void thresholdMap(const double *map, int rows, int cols, int c0, int c1, double threshold, uint8_t *mask) {
    const std::size_t R = static_cast<std::size_t>(rows);
    for (int c = c0; c < c1; ++c) {
        const double *column = map + R * c;
        for (int r = 0; r < rows; ++r) mask[static_cast<std::size_t>(r) * cols + c] = column[r] < threshold ? 255 : 0;
    }
}

void thresholdBand(const double *map, int rows, int cols, int r0, int r1, double threshold, uint8_t *mask) {
    // Column by column: each reads a run of the map, the band's lines of the mask stay in cache.
    const std::size_t R = static_cast<std::size_t>(rows);
    for (int c = 0; c < cols; ++c) {
        const double *column = map + R * c;
        uint8_t *out = mask + c;
        for (int r = r0; r < r1; ++r) out[static_cast<std::size_t>(r) * cols] = column[r] < threshold ? 255 : 0;
    }
}

void shadowColours(const ShadowSettings &s, const uint8_t *planes, const double *mu, int rows, int cols, int c0,
                   int c1, double *mean, uint8_t *colour) {
    const std::size_t N = static_cast<std::size_t>(rows) * cols;
    const std::size_t first = static_cast<std::size_t>(c0) * rows, last = static_cast<std::size_t>(c1) * rows;
    for (std::size_t p = first; p < last; ++p) {
        const double *m = mu + 3 * (p - first);
        const double m0 = m[0], m1 = m[1], m2 = m[2];
        mean[p] = m0 + m1 + m2;
        colour[p] = 0;
        const double x0 = planes[p], x1 = planes[N + p], x2 = planes[2 * N + p];
        const double mm = m0 * m0 + m1 * m1 + m2 * m2;
        if (!(mm > 0.0)) continue;
        // Brightness ratio: the colour projected on the mean; chromaticity
        // change: the rest of the colour, relative to the projection.
        const double ratio = (x0 * m0 + x1 * m1 + x2 * m2) / mm;
        if (!(ratio >= s.minRatio && ratio < s.maxRatio)) continue;
        const double d0 = x0 - ratio * m0, d1 = x1 - ratio * m1, d2 = x2 - ratio * m2;
        colour[p] = d0 * d0 + d1 * d1 + d2 * d2 < s.chroma * s.chroma * ratio * ratio * mm;
    }
}

namespace {

// The texture test of the shadow step at pixel (r, c): the brightness
// around it correlates with the model's (or the ground has no texture).
bool keepsTexture(const ShadowSettings &s, const uint8_t *planes, const double *mean, int rows, int cols, int r, int c) {
    if (!(s.texture > -1.0)) return true;
    const std::size_t N = static_cast<std::size_t>(rows) * cols, R = static_cast<std::size_t>(rows);
    auto now = [&](std::size_t p) { return static_cast<double>(planes[p]) + planes[N + p] + planes[2 * N + p]; };
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    int n = 0;
    for (int dc = -2; dc <= 2; ++dc)
        for (int dr = -2; dr <= 2; ++dr) {
            const int rr = r + dr, cc = c + dc;
            if (rr < 0 || rr >= rows || cc < 0 || cc >= cols) continue;
            const double a = now(rr + R * cc), b = mean[rr + R * cc];
            sa += a;
            sb += b;
            saa += a * a;
            sbb += b * b;
            sab += a * b;
            ++n;
        }
    const double va = saa - sa * sa / n, vb = sbb - sb * sb / n, cov = sab - sa * sb / n;
    // Ground without texture (R + G + B varying by less than 3) cannot
    // tell; there the colour test decides.
    return !(vb > 9.0 * n) || cov > s.texture * std::sqrt(va * vb);
}

} // namespace

namespace {

// Foreground pixels of the shadow's colour that keep the ground's texture get `value`.
void markTextured(const ShadowSettings &s, const uint8_t *planes, const double *mean, const uint8_t *colour,
                  int rows, int cols, int c0, int c1, uint8_t *mask, uint8_t value) {
    const std::size_t R = static_cast<std::size_t>(rows);
    for (int c = c0; c < c1; ++c)
        for (int r = 0; r < rows; ++r) {
            uint8_t &m = mask[static_cast<std::size_t>(r) * cols + c];
            if (!m || !colour[r + R * c]) continue;
            if (keepsTexture(s, planes, mean, rows, cols, r, c)) m = value;
        }
}

} // namespace

void suppressShadows(const ShadowSettings &s, const uint8_t *planes, const double *mean, const uint8_t *colour,
                     int rows, int cols, int c0, int c1, uint8_t *mask) {
    markTextured(s, planes, mean, colour, rows, cols, c0, c1, mask, 0);
}

void markShadowCandidates(const ShadowSettings &s, const uint8_t *planes, const double *mean, const uint8_t *colour,
                          int rows, int cols, int c0, int c1, uint8_t *mask) {
    markTextured(s, planes, mean, colour, rows, cols, c0, c1, mask, kShadowCandidate);
}

void smoothMap(host::Plugin &quellant, const SmoothingSettings &s, const mxArray *window, const uint8_t *planes,
               const double *map, int rows, int cols, int c0, int c1, double *smoothed) {
    const int64_t K = host::dimensionsOf(window)[0];
    const int64_t N = static_cast<int64_t>(rows) * cols;
    // Window entry (p, q) lies (p - b) + (q - b) rows away, p and q in 0 .. K-1:
    // the columns every window of the range's pixels reaches are its halo.
    // Inside them a neighbour's index is in range exactly when it is in the whole image.
    const int64_t b = (K - 1) / 2, e = K - 1 - b;
    const int64_t lo = static_cast<int64_t>(c0) * rows - (b + b * rows);
    const int64_t hi = static_cast<int64_t>(c1) * rows - 1 + (e + e * rows);
    const int h0 = lo <= 0 ? 0 : static_cast<int>(lo / rows);
    const int h1 = hi >= N - 1 ? cols : static_cast<int>(hi / rows) + 1;
    const int width = h1 - h0;
    const std::size_t n = static_cast<std::size_t>(width) * rows, from = static_cast<std::size_t>(h0) * rows;
    const std::size_t R = static_cast<std::size_t>(rows), P = static_cast<std::size_t>(N);

    host::Array part = host::createStruct();
    host::setField(part.get(), "Mu", host::createNumeric({static_cast<int32_t>(n), 3}));
    host::setField(part.get(), "C", host::createNumeric({static_cast<int32_t>(n), 9}));
    host::Array pi = host::createNumeric({static_cast<int32_t>(n), 1});
    std::memcpy(mxGetPr(pi.get()), map + from, n * sizeof(double));
    host::setField(part.get(), "Pi", std::move(pi));
    host::setField(part.get(), "H", host::createDouble({1, 1}, {s.h}));

    // Brightness in [0, 1], then central differences (one-sided at the border).
    auto light = [&](int r, int c) {
        const std::size_t p = r + R * c;
        return (static_cast<double>(planes[p]) + planes[P + p] + planes[2 * P + p]) / 765.0;
    };
    host::Array x = host::createNumeric({rows, width}), y = host::createNumeric({rows, width});
    double *X = mxGetPr(x.get()), *Y = mxGetPr(y.get());
    for (int c = h0; c < h1; ++c) {
        const int cl = c > 0 ? c - 1 : c, cr = c + 1 < cols ? c + 1 : c;
        for (int r = 0; r < rows; ++r) {
            const int ru = r > 0 ? r - 1 : r, rd = r + 1 < rows ? r + 1 : r;
            const std::size_t q = r + R * (c - h0);
            X[q] = (light(r, cr) - light(r, cl)) / (cr - cl > 0 ? cr - cl : 1);
            Y[q] = (light(rd, c) - light(ru, c)) / (rd - ru > 0 ? rd - ru : 1);
        }
    }
    host::Array out = std::move(quellant.call(1, {part.get(), x.get(), y.get(), window})[0]);
    std::memcpy(smoothed + static_cast<std::size_t>(c0) * rows,
                mxGetPr(host::field(out.get(), "Pi")) + static_cast<std::size_t>(c0 - h0) * rows,
                static_cast<std::size_t>(c1 - c0) * rows * sizeof(double));
}

namespace {

// Foreground pixels of `band` (a closed mask) whose 8-connected region has
// fewer than `area` pixels become background.
void removeSpecks(cv::Mat &band, int area) {
    thread_local cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(band, labels, stats, centroids, 8, CV_32S);
    if (n <= 1) return;
    for (int r = 0; r < band.rows; ++r) {
        uint8_t *line = band.ptr<uint8_t>(r);
        const int32_t *label = labels.ptr<int32_t>(r);
        for (int c = 0; c < band.cols; ++c)
            if (line[c] && stats.at<int32_t>(label[c], cv::CC_STAT_AREA) < area) line[c] = 0;
    }
}

} // namespace

void cleanUp(const uint8_t *in, int rows, int cols, int r0, int r1, uint8_t *out, int speckArea, bool opening) {
    // A frame smaller than a speck: only regions smaller than the frame are specks.
    if (static_cast<double>(speckArea) > static_cast<double>(rows) * cols) speckArea = rows * cols;
    if (speckArea <= 0) opening = true;
    // The 3 x 3 closing reaches two rows and the opening two more; a speck
    // smaller than `speckArea` pixels spans fewer rows than that. With
    // that halo the band's own rows come out as in a whole-frame pass: each
    // step is wrong only near the cut of the halo, never at the band.
    const int morphology = 2 + (opening ? 2 : 0);
    const int reach = morphology + std::max(0, speckArea);
    const int a = std::max(0, r0 - reach), z = std::min(rows, r1 + reach);
    // Outside the frame counts neither as foreground nor as background. The
    // closing dilates into a ring of one pixel around the frame (0 there:
    // nothing to a dilation) and erodes with what it made there, so it does
    // not join an object to the border; the opening sees nothing beyond
    // the frame (OpenCV's default border), so it erodes no object at the
    // border and a mask that fills even a tiny frame stays whole.
    const int top = a == 0 ? 1 : 0, bottom = z == rows ? 1 : 0;
    thread_local cv::Mat band, opened;
    band.create(top + (z - a) + bottom, cols + 2, CV_8UC1);
    band.setTo(cv::Scalar(0));
    const cv::Rect frame(1, top, cols, z - a);
    cv::Mat(z - a, cols, CV_8UC1, const_cast<uint8_t *>(in) + static_cast<std::size_t>(a) * cols).copyTo(band(frame));
    static const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    // Closing first fills pinholes, so what follows removes specks without
    // eating objects that had holes.
    cv::dilate(band, band, kernel);
    cv::erode(band, band, kernel);
    band(frame).copyTo(opened);
    if (opening) {
        cv::erode(opened, opened, kernel);
        cv::dilate(opened, opened, kernel);
    }
    if (speckArea > 0) {
        // Regions under `speckArea` pixels go: what the opening leaves of
        // flakes and sensor specks (3 x 3 and more), or without it specks
        // of any shape, while thin limbs and small far objects stay. The
        // rows next to a cut of the halo are left out: the morphology is
        // wrong there.
        const int cutTop = a > 0 ? morphology : 0, cutBottom = z < rows ? morphology : 0;
        cv::Mat inner = opened.rowRange(cutTop, opened.rows - cutBottom);
        removeSpecks(inner, speckArea);
    }
    opened.rowRange(r0 - a, r1 - a).copyTo(cv::Mat(r1 - r0, cols, CV_8UC1, out + static_cast<std::size_t>(r0) * cols));
}

} // namespace backdrop::runner
