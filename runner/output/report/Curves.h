// What a run's report plots, gathered while the run scores its frames: per
// frame the foreground fraction of the mask and, against ground truth, the
// frame's confusion counts; over the scored pixels, histograms of the
// background map for ground-truth foreground and background, from which the
// precision-recall curve over the threshold follows. Kept in curves.json.
#ifndef BACKDROP_RUNNER_OUTPUT_REPORT_CURVES_H
#define BACKDROP_RUNNER_OUTPUT_REPORT_CURVES_H

#include "output/Metrics.h"
#include "output/report/JsonField.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace backdrop::runner::report {

// Bins of the background map: bin b holds values in [edge(b), edge(b + 1)),
// edge(k) = k / kMapBins; bin kMapBins holds 1 and above (and NaN). At a
// threshold edge(k) the pixels of bins below k are foreground, so the curve
// is exact at every edge.
constexpr int kMapBins = 1000;
double binEdge(int k);
int mapBin(double value);

struct ScoredFrame {
    int frame = 0;
    Confusion counts;
};

// One point of the precision-recall curve: foreground where the map is
// below `threshold`. Precision is NaN where nothing is foreground.
struct CurvePoint {
    double threshold, recall, precision;
    uint64_t tp, fp;
};

class Curves {
  public:
    Curves() : foreground_(kMapBins + 1, 0), background_(kMapBins + 1, 0) {}

    // Every frame: the share of foreground pixels in its row-major mask.
    void addFrame(int frame, const uint8_t *mask, std::size_t pixels);
    // A scored frame: row-major mask, ground truth and region of interest
    // (null: the whole frame) as Metrics.h scores them, and the background
    // map the threshold saw, column-major rows x cols (null for a method
    // without one: the counts only, no histograms).
    void addScoredFrame(int frame, const uint8_t *mask, const double *map, const uint8_t *truth, const uint8_t *roi,
                        int rows, int cols);

    // Adds another run's map histograms (a dataset's videos pooled).
    void addHistograms(const Curves &other);

    const std::vector<int> &frames() const { return frames_; }
    const std::vector<double> &foregroundFraction() const { return fraction_; }
    const std::vector<ScoredFrame> &scored() const { return scored_; }
    // Scored pixels per map bin, ground-truth foreground and background.
    const std::vector<uint64_t> &foregroundHistogram() const { return foreground_; }
    const std::vector<uint64_t> &backgroundHistogram() const { return background_; }

    // The curve at every edge, threshold 0 to 1; empty without scored
    // foreground pixels.
    std::vector<CurvePoint> precisionRecall() const;
    // The curve's point at one threshold (exact at the edges; between them
    // the threshold is taken down to the edge below).
    CurvePoint pointAt(double threshold) const;

    // The run's settings, shown in the report (name -> number, flag or text).
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    std::string video;
    int rows = 0, cols = 0, trainingFrames = 0;
    // The run's warnings (input that does not add up, few training frames).
    std::vector<std::string> warnings;
    // How the run was made (RunDetails.h); empty when not known.
    nlohmann::ordered_json run = nlohmann::ordered_json::object();

    // curves.json, names kept as bytes (JsonText.h).
    std::string toJson() const;
    // Throws std::runtime_error naming the file and what is missing or wrong.
    static Curves fromJson(const JsonField &curvesFile);
    static Curves read(const std::string &curvesFile);

  private:
    std::vector<int> frames_;
    std::vector<double> fraction_;
    std::vector<ScoredFrame> scored_;
    std::vector<uint64_t> foreground_, background_;
};

// Average precision: the sum over the curve's edges, threshold rising, of
// the gain in recall times the precision there (the area under the curve as
// steps, no interpolation). NaN without a curve.
double averagePrecision(const std::vector<CurvePoint> &curve);

// F-measure of one frame's counts; NaN when the frame has no foreground in
// either mask or ground truth.
double frameFMeasure(const Confusion &c);

} // namespace backdrop::runner::report

#endif
