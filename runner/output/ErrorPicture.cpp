/*
 * Colours each pixel by its detection result under the same scoring rule as addFrame in
 * Metrics.cpp, so the coloured pixels match the errors and hits counted there.
 */
#include "output/ErrorPicture.h"
#include "output/Metrics.h"

namespace backdrop::runner {

cv::Mat errorPicture(const cv::Mat &bgr, const cv::Mat &mask, const cv::Mat &truth, const cv::Mat &roi) {
    cv::Mat out(bgr.size(), CV_8UC3);
    for (int r = 0; r < bgr.rows; ++r)
        for (int c = 0; c < bgr.cols; ++c) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(r, c);
            cv::Vec3b &o = out.at<cv::Vec3b>(r, c);
            const uint8_t label = truth.at<uint8_t>(r, c);
            const bool scored = (roi.empty() || roi.at<uint8_t>(r, c)) && label != kOutsideRoi && label != kUnknown;
            const bool on = mask.at<uint8_t>(r, c) != 0, moving = label == kMotion;
            // A detected shadow comes out red, since only kMotion counts as moving. Correctly
            // undetected background falls through to the dimmed branch, where 200 becomes 200 * 2
            // / 5 = 80.
            if (scored && on && !moving) o = cv::Vec3b(40, 40, 230);       // false positive: red
            else if (scored && !on && moving) o = cv::Vec3b(230, 90, 30);  // false negative: blue
            else if (scored && on) o = cv::Vec3b(255, 255, 255);          // hit
            else o = cv::Vec3b(p[0] * 2 / 5, p[1] * 2 / 5, p[2] * 2 / 5);  // background, or not scored
        }
    return out;
}

} // namespace backdrop::runner
