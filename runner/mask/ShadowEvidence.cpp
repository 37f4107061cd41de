#include "mask/ShadowEvidence.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace backdrop::runner {

std::vector<std::size_t> confirmShadowsOnBrightness(const uint8_t *planes, const double *meanBrightness,
                                                    const uint8_t *candidates, int rows, int cols,
                                                    const ShadowEvidence &e) {
    std::vector<std::size_t> out;
    const cv::Mat cand = cv::Mat(rows, cols, CV_8UC1, const_cast<uint8_t *>(candidates)) != 0;
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(cand, labels, stats, centroids, 8, CV_32S);
    if (n <= 1) return out;
    const std::size_t N = static_cast<std::size_t>(rows) * cols, R = static_cast<std::size_t>(rows);
    // Brightness images, filled only on the regions' boxes and the one
    // pixel around them that the gradients read.
    cv::Mat frame(rows, cols, CV_32F), mean(rows, cols, CV_32F);
    auto fill = [&](const cv::Rect &box) {
        const cv::Rect around = (box + cv::Size(2, 2) - cv::Point(1, 1)) & cv::Rect(0, 0, cols, rows);
        for (int c = around.x; c < around.x + around.width; ++c)
            for (int r = around.y; r < around.y + around.height; ++r) {
                const std::size_t p = r + R * c;
                frame.at<float>(r, c) = static_cast<float>(planes[p] + planes[N + p] + planes[2 * N + p]);
                mean.at<float>(r, c) = static_cast<float>(meanBrightness[p]);
            }
    };
    struct Sums {
        double fm = 0, ff = 0, mm = 0, r = 0, rr = 0;
        long inner = 0, all = 0;
    };
    std::vector<Sums> sums(static_cast<std::size_t>(n));
    // Gradients over each region's box only: a filter on a view of the
    // whole image reads the pixels beyond the box, so the values are those
    // of the whole image.
    cv::Mat fx, fy, mx, my;
    for (int i = 1; i < n; ++i) {
        if (stats.at<int>(i, cv::CC_STAT_AREA) < e.minArea) continue;
        const cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                           stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        fill(box);
        cv::Sobel(frame(box), fx, CV_32F, 1, 0, 3, 0.125);
        cv::Sobel(frame(box), fy, CV_32F, 0, 1, 3, 0.125);
        cv::Sobel(mean(box), mx, CV_32F, 1, 0, 3, 0.125);
        cv::Sobel(mean(box), my, CV_32F, 0, 1, 3, 0.125);
        Sums &s = sums[static_cast<std::size_t>(i)];
        for (int r = box.y; r < box.y + box.height; ++r)
            for (int c = box.x; c < box.x + box.width; ++c) {
                if (labels.at<int>(r, c) != i) continue;
                const double m = mean.at<float>(r, c);
                const double ratio = m > 0 ? frame.at<float>(r, c) / m : 0.0;
                s.r += ratio;
                s.rr += ratio * ratio;
                ++s.all;
                // Gradients only inside the region: its own outline is an edge
                // of the frame that the ground does not have.
                if (r == 0 || c == 0 || r + 1 == rows || c + 1 == cols || labels.at<int>(r - 1, c) != i ||
                    labels.at<int>(r + 1, c) != i || labels.at<int>(r, c - 1) != i || labels.at<int>(r, c + 1) != i)
                    continue;
                const int y = r - box.y, x = c - box.x;
                const double a = fx.at<float>(y, x), b = fy.at<float>(y, x), u = mx.at<float>(y, x), v = my.at<float>(y, x);
                s.fm += a * u + b * v;
                s.ff += a * a + b * b;
                s.mm += u * u + v * v;
                ++s.inner;
            }
    }
    std::vector<uint8_t> confirmed(static_cast<std::size_t>(n), 0);
    for (int i = 1; i < n; ++i) {
        const Sums &s = sums[static_cast<std::size_t>(i)];
        if (s.all < e.minArea) continue;
        const double meanRatio = s.r / s.all;
        const double spread = std::sqrt(std::max(0.0, s.rr / s.all - meanRatio * meanRatio));
        if (!(spread <= e.maxRatioSpread)) continue;
        const bool flat = s.inner == 0 || s.mm < e.flatGround * s.inner;
        if (!flat && !(s.fm > e.minTexture * std::sqrt(s.ff * s.mm))) continue;
        confirmed[static_cast<std::size_t>(i)] = 1;
    }
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (confirmed[static_cast<std::size_t>(labels.at<int>(r, c))])
                out.push_back(static_cast<std::size_t>(r) * cols + c);
    return out;
}

} // namespace backdrop::runner
