// The seven change-detection metrics of the CDnet benchmark, from the
// confusion counts of masks against ground truth, and their averages over
// the videos of a category and over the categories, as CDnet computes them.
#ifndef BACKDROP_RUNNER_OUTPUT_METRICS_H
#define BACKDROP_RUNNER_OUTPUT_METRICS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace backdrop::runner {

// Ground-truth labels of a CDnet groundtruth/gt%06d.png.
enum GroundTruthLabel : uint8_t {
    kStatic = 0, kShadow = 50, kOutsideRoi = 85, kUnknown = 170, kMotion = 255
};

struct Confusion {
    uint64_t tp = 0, fp = 0, fn = 0, tn = 0;
    uint64_t shadowErrors = 0; // false positives on shadow pixels (part of fp)
    Confusion &operator+=(const Confusion &o);
};

// Adds one frame: n pixels of mask (nonzero = foreground), ground truth and
// region of interest (nonzero = inside; null = the whole frame). Pixels
// labelled 85 or 170, or outside the region, are not scored; 50 (shadow)
// counts as negative, 255 as positive, every other label as negative.
void addFrame(Confusion &counts, const uint8_t *mask, const uint8_t *truth, const uint8_t *roi, std::size_t n);

// A metric whose denominator is 0 is not a number.
struct Metrics {
    double recall = 0, specificity = 0, fpr = 0, fnr = 0, pwc = 0, precision = 0, fMeasure = 0;
};
Metrics metricsOf(const Confusion &counts);

// Metric by metric mean, leaving out values that are not numbers (NaN when
// every value is).
Metrics meanOf(const std::vector<Metrics> &items);


// Metric names and values in table order: Recall, Specificity, FPR, FNR,
// PWC, Precision, F-measure.
const std::vector<std::string> &metricNames();
std::vector<double> metricValues(const Metrics &m);

} // namespace backdrop::runner

#endif
