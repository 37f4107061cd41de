#include "mask/GhostRecovery.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace backdrop::runner {

void ModelSamples::add(const double *mu, const double *muFore, const double *counter, const double *map, int rows,
                       int c0, int cols, double below) {
    const std::size_t n = static_cast<std::size_t>(rows) * cols, first = static_cast<std::size_t>(rows) * c0;
    for (std::size_t p = 0; p < n; ++p) {
        if (map[p] >= below) continue;
        pixels.push_back(static_cast<int32_t>(first + p));
        values.insert(values.end(), {mu[3 * p], mu[3 * p + 1], mu[3 * p + 2], muFore[3 * p], muFore[3 * p + 1],
                                     muFore[3 * p + 2], counter[p]});
    }
}

void ModelSamples::append(const ModelSamples &other) {
    pixels.insert(pixels.end(), other.pixels.begin(), other.pixels.end());
    values.insert(values.end(), other.values.begin(), other.values.end());
}

const double *ModelSamples::at(int32_t p) const {
    const auto it = std::lower_bound(pixels.begin(), pixels.end(), p);
    if (it == pixels.end() || *it != p) return nullptr;
    return values.data() + kValues * static_cast<std::size_t>(it - pixels.begin());
}

namespace {

// The ghost test over any store of the model: mu(p) gives the 3 means of
// pixel p, counter(p) its Counter.
template <class Mu, class Counter>
std::vector<int32_t> ghostsOf(const uint8_t *planes, const Mu &mu, const Counter &counter, const uint8_t *mask,
                              int rows, int cols, const GhostSettings &s) {
    std::vector<int32_t> ghosts;
    const std::size_t N = static_cast<std::size_t>(rows) * cols, R = static_cast<std::size_t>(rows);
    const cv::Mat fg = cv::Mat(rows, cols, CV_8UC1, const_cast<uint8_t *>(mask)) != 0;
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(fg, labels, stats, centroids, 8, CV_32S);
    std::vector<double> ages;
    for (int i = 1; i < n; ++i) {
        if (stats.at<int>(i, cv::CC_STAT_AREA) < s.minArea) continue;
        const int x0 = stats.at<int>(i, cv::CC_STAT_LEFT), y0 = stats.at<int>(i, cv::CC_STAT_TOP);
        const int x1 = x0 + stats.at<int>(i, cv::CC_STAT_WIDTH), y1 = y0 + stats.at<int>(i, cv::CC_STAT_HEIGHT);
        ages.clear();
        // Across the region's outline: the frame's step from each outline
        // pixel to its background neighbours, and the model mean's step
        // (inside) to the same neighbours' frame colours.
        double dFrame = 0, dModel = 0;
        long pairs = 0;
        for (int r = y0; r < y1; ++r)
            for (int c = x0; c < x1; ++c) {
                if (labels.at<int>(r, c) != i) continue;
                const std::size_t p = r + R * c;
                ages.push_back(counter(p));
                const double *m = mu(p);
                for (const cv::Point d : {cv::Point(1, 0), cv::Point(-1, 0), cv::Point(0, 1), cv::Point(0, -1)}) {
                    const int rr = r + d.y, cc = c + d.x;
                    if (rr < 0 || rr >= rows || cc < 0 || cc >= cols || fg.at<uint8_t>(rr, cc)) continue;
                    const std::size_t q = rr + R * cc;
                    double a = 0, b = 0;
                    for (int k = 0; k < 3; ++k) {
                        const double out = planes[k * N + q];
                        a += (planes[k * N + p] - out) * (planes[k * N + p] - out);
                        b += (m[k] - out) * (m[k] - out);
                    }
                    dFrame += std::sqrt(a);
                    dModel += std::sqrt(b);
                    ++pairs;
                }
            }
        if (pairs < s.minArea / 2) continue; // too little ground around it to tell
        std::nth_element(ages.begin(), ages.begin() + ages.size() / 2, ages.end());
        if (!(ages[ages.size() / 2] >= s.minAge)) continue;
        if (s.maxYoung < 1.0) {
            const auto young = std::count_if(ages.begin(), ages.end(), [&](double a) { return a < s.minAge; });
            if (young > s.maxYoung * static_cast<double>(ages.size())) continue;
        }
        dFrame /= pairs;
        dModel /= pairs;
        // A ghost: the frame there looks like the ground around it, the model does not.
        if (!(dModel >= s.minContrast && dFrame < s.ratio * dModel)) continue;
        for (int r = y0; r < y1; ++r)
            for (int c = x0; c < x1; ++c)
                if (labels.at<int>(r, c) == i) ghosts.push_back(static_cast<int32_t>(r + R * c));
    }
    return ghosts;
}

template <class MuFore>
std::vector<int32_t> settledOf(const uint8_t *planes, const MuFore &muFore, const std::vector<int32_t> &pixels,
                               int rows, int cols, double tolerance) {
    const std::size_t N = static_cast<std::size_t>(rows) * cols;
    std::vector<int32_t> out;
    for (int32_t p : pixels) {
        double d = 0;
        const double *f = muFore(p);
        for (int k = 0; k < 3; ++k) {
            const double e = planes[k * N + p] - f[k];
            d += e * e;
        }
        if (d <= tolerance * tolerance) out.push_back(p);
    }
    return out;
}

const double *sampled(const ModelSamples &model, std::size_t p) {
    const double *v = model.at(static_cast<int32_t>(p));
    if (!v) throw std::logic_error("ghost test: no model sample of a foreground pixel");
    return v;
}

} // namespace

std::vector<int32_t> findGhosts(const uint8_t *planes, const double *mu, const double *counter, const uint8_t *mask,
                                int rows, int cols, const GhostSettings &s) {
    return ghostsOf(planes, [mu](std::size_t p) { return mu + 3 * p; }, [counter](std::size_t p) { return counter[p]; },
                    mask, rows, cols, s);
}

std::vector<int32_t> findGhosts(const uint8_t *planes, const ModelSamples &model, const uint8_t *mask, int rows,
                                int cols, const GhostSettings &s) {
    return ghostsOf(planes, [&](std::size_t p) { return sampled(model, p); },
                    [&](std::size_t p) { return sampled(model, p)[6]; }, mask, rows, cols, s);
}

std::vector<int32_t> settledPixels(const uint8_t *planes, const double *muFore, const std::vector<int32_t> &pixels,
                                   int rows, int cols, double tolerance) {
    return settledOf(planes, [muFore](int32_t p) { return muFore + 3 * static_cast<std::size_t>(p); }, pixels, rows,
                     cols, tolerance);
}

std::vector<int32_t> settledPixels(const uint8_t *planes, const ModelSamples &model, const std::vector<int32_t> &pixels,
                                   int rows, int cols, double tolerance) {
    return settledOf(planes, [&](int32_t p) { return sampled(model, p) + 3; }, pixels, rows, cols, tolerance);
}

} // namespace backdrop::runner
