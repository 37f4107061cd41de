// A frame's errors against its ground truth as a picture: false positives
// red, false negatives blue, hits white, over the frame dimmed (pixels not
// scored stay dimmed). The report's thumbnails and the contact sheet show it.
#ifndef BACKDROP_RUNNER_OUTPUT_ERROR_PICTURE_H
#define BACKDROP_RUNNER_OUTPUT_ERROR_PICTURE_H

#include <opencv2/core.hpp>

namespace backdrop::runner {

// BGR frame, 0/255 mask, ground truth labels, region of interest (empty: the
// whole frame), all one size.
cv::Mat errorPicture(const cv::Mat &bgr, const cv::Mat &mask, const cv::Mat &truth, const cv::Mat &roi);

} // namespace backdrop::runner

#endif
