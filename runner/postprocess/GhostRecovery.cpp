/*
 * Compares a frame with the model's colours: a gain per channel over confident pixels, foreground
 * regions where the model rather than the frame stands out, and pixels already close to a given
 * mean. The functions share no state. findGhosts numbers pixels column by column (p = r + rows *
 * c) in planes, mu, counter and its result, but reads the mask row by row; mixing the two orders
 * up would transpose the answer.
 */
#include "postprocess/GhostRecovery.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace backdrop::runner {

Illumination measureIllumination(const uint8_t *planes, const double *mu, const double *map, int rows, int cols,
                                 double confident) {
    const std::size_t N = static_cast<std::size_t>(rows) * cols;
    double num[3] = {0, 0, 0}, den[3] = {0, 0, 0};
    Illumination out;
    for (std::size_t p = 0; p < N; ++p) {
        // Written as a negation so that a NaN in the map is skipped too.
        if (!(map[p] >= confident)) continue;
        for (int k = 0; k < 3; ++k) {
            num[k] += planes[k * N + p];
            den[k] += mu[3 * p + k];
        }
        ++out.samples;
    }
    // A ratio of sums, so bright pixels weigh more: 1200 over 1000 gives 1.2. A channel whose sum
    // is zero keeps its initial gain.
    for (int k = 0; k < 3; ++k)
        if (den[k] > 0) out.gain[k] = num[k] / den[k];
    return out;
}

std::vector<int32_t> findGhosts(const uint8_t *planes, const double *mu, const double *counter, const uint8_t *mask,
                                int rows, int cols, const GhostSettings &s) {
    std::vector<int32_t> ghosts;
    const std::size_t N = static_cast<std::size_t>(rows) * cols, R = static_cast<std::size_t>(rows);
    const cv::Mat fg = cv::Mat(rows, cols, CV_8UC1, const_cast<uint8_t *>(mask)) != 0;
    cv::Mat labels, stats, centroids;
    // Label 0 is the background, hence the loop from 1.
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
                // The bounding box can also hold pixels of other regions.
                if (labels.at<int>(r, c) != i) continue;
                const std::size_t p = r + R * c;
                ages.push_back(counter[p]);
                // An inner pixel adds no pair, a corner pixel can add two.
                for (const cv::Point d : {cv::Point(1, 0), cv::Point(-1, 0), cv::Point(0, 1), cv::Point(0, -1)}) {
                    const int rr = r + d.y, cc = c + d.x;
                    if (rr < 0 || rr >= rows || cc < 0 || cc >= cols || fg.at<uint8_t>(rr, cc)) continue;
                    const std::size_t q = rr + R * cc;
                    double a = 0, b = 0;
                    for (int k = 0; k < 3; ++k) {
                        const double out = planes[k * N + q];
                        a += (planes[k * N + p] - out) * (planes[k * N + p] - out);
                        b += (mu[3 * p + k] - out) * (mu[3 * p + k] - out);
                    }
                    dFrame += std::sqrt(a);
                    dModel += std::sqrt(b);
                    ++pairs;
                }
            }
        if (pairs < s.minArea / 2) continue; // too little ground around it to tell
        // The upper median: of four ages, the third smallest.
        std::nth_element(ages.begin(), ages.begin() + ages.size() / 2, ages.end());
        if (!(ages[ages.size() / 2] >= s.minAge)) continue;
        // Without any pair both means become NaN and the test below rejects the region. With a
        // ratio of 0.5 and a model step of 60, the frame's step must be under 30.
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

// Keeps the order of `pixels`. Squares are compared to spare the root: differences of 3, 4 and 0
// give 25, which a tolerance of 5 still accepts.
std::vector<int32_t> settledPixels(const uint8_t *planes, const double *muFore, const std::vector<int32_t> &pixels,
                                   int rows, int cols, double tolerance) {
    const std::size_t N = static_cast<std::size_t>(rows) * cols;
    std::vector<int32_t> out;
    for (int32_t p : pixels) {
        double d = 0;
        for (int k = 0; k < 3; ++k) {
            const double e = planes[k * N + p] - muFore[3 * static_cast<std::size_t>(p) + k];
            d += e * e;
        }
        if (d <= tolerance * tolerance) out.push_back(p);
    }
    return out;
}

} // namespace backdrop::runner
