/*
 * Collects what a run's report needs: the foreground fraction per frame, confusion counts per
 * scored frame, and two histograms of background map values, one for foreground and one for
 * background pixels of the ground truth. addScoredFrame fills the histograms through mapBin,
 * addHistograms pools those of several videos, and precisionRecall sums them into the curve that
 * pointAt and averagePrecision work on. Keeping bins instead of values makes the size independent
 * of the number of pixels. toJson and fromJson carry the state through a file. Nothing here takes
 * a lock, so calls that change one object must not overlap.
 */
#include "output/report/Curves.h"
#include "output/report/JsonText.h"

#include <algorithm>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace backdrop::runner::report {

using json = nlohmann::ordered_json;

// The one definition of the thresholds, from 0 at k = 0 to 1 at k = kMapBins. Binning and curve
// both use it, so they agree on which side of an edge a value lies.
double binEdge(int k) { return static_cast<double>(k) / kMapBins; }

// Bin b holds the values from binEdge(b) up to, but not including, binEdge(b + 1). One more bin,
// kMapBins, takes what no threshold up to 1 counts as foreground.
int mapBin(double value) {
    if (!(value < 1.0)) return kMapBins; // 1, above, NaN: foreground below no threshold up to 1
    if (value < 0.0) return 0;
    // The value lies in 0 to 1 by now, so the cast cannot overflow. Rounding can still miss by
    // one: with 100 bins, 0.29 * 100 comes out just below 29 and is cut to 28, and the loops below
    // move it on to 29.
    int b = static_cast<int>(value * kMapBins);
    // The product may round across an edge; the edges themselves decide.
    while (b > 0 && value < binEdge(b)) --b;
    while (b < kMapBins - 1 && value >= binEdge(b + 1)) ++b;
    return b;
}

void Curves::addFrame(int frame, const uint8_t *mask, std::size_t pixels) {
    std::size_t on = 0;
    for (std::size_t i = 0; i < pixels; ++i) on += mask[i] != 0;
    frames_.push_back(frame);
    // A frame without pixels counts as 0 rather than dividing by zero. Both lists grow together,
    // in the order of the calls.
    fraction_.push_back(pixels ? static_cast<double>(on) / pixels : 0.0);
}

void Curves::addScoredFrame(int frame, const uint8_t *mask, const double *map, const uint8_t *truth,
                            const uint8_t *roi, int rows, int cols) {
    const std::size_t pixels = static_cast<std::size_t>(rows) * cols;
    ScoredFrame s;
    s.frame = frame;
    // Qualified because plain addFrame would find the member of this class.
    runner::addFrame(s.counts, mask, truth, roi, pixels);
    // In frame order, whichever order the frames are scored in (several writers).
    scored_.insert(std::upper_bound(scored_.begin(), scored_.end(), s,
                                    [](const ScoredFrame &a, const ScoredFrame &b) { return a.frame < b.frame; }),
                   s);
    // Without a map the frame still has its confusion counts; only the histograms miss it.
    if (!map) return;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // Mask, truth and region are row-major, the map is column-major, hence two indices. In
            // a frame of 2 rows and 3 columns, row 1, column 0 is entry 3 of the truth but entry 1
            // of the map.
            const std::size_t i = static_cast<std::size_t>(r) * cols + c;
            if ((roi && !roi[i]) || truth[i] == kOutsideRoi || truth[i] == kUnknown) continue;
            const int b = mapBin(map[r + static_cast<std::size_t>(rows) * c]);
            // Of the labels that get here, all but kMotion count as background.
            ++(truth[i] == kMotion ? foreground_ : background_)[b];
        }
}

// Adds the histograms alone; frames, scored frames and settings stay those of this object. The
// bound is inclusive because of the extra bin.
void Curves::addHistograms(const Curves &other) {
    for (int b = 0; b <= kMapBins; ++b) {
        foreground_[b] += other.foreground_[b];
        background_[b] += other.background_[b];
    }
}

// A pixel is foreground where its map value is below the threshold, so point k sums bins 0 to k -
// 1. With foreground 3, 1 and background 0, 2 in the first two bins, recall goes 0, 0.75, 1 and
// precision NaN, 1, 0.67. The extra bin counts in the positives but is never added to tp, so
// recall may end below 1.
std::vector<CurvePoint> Curves::precisionRecall() const {
    uint64_t positives = 0;
    for (uint64_t n : foreground_) positives += n;
    std::vector<CurvePoint> curve;
    // Recall is undefined without foreground in the truth. Callers must expect the empty curve.
    if (positives == 0) return curve;
    uint64_t tp = 0, fp = 0;
    for (int k = 0; k <= kMapBins; ++k) {
        if (k > 0) {
            tp += foreground_[k - 1];
            fp += background_[k - 1];
        }
        const double precision = tp + fp ? static_cast<double>(tp) / (tp + fp) : std::nan("");
        curve.push_back({binEdge(k), static_cast<double>(tp) / positives, precision, tp, fp});
    }
    return curve;
}

CurvePoint Curves::pointAt(double threshold) const {
    const std::vector<CurvePoint> curve = precisionRecall();
    // Only here does the point carry the threshold asked for; otherwise it carries the edge at or
    // below it, limited to the range 0 to 1.
    if (curve.empty()) return {threshold, std::nan(""), std::nan(""), 0, 0};
    int k = 0;
    while (k < kMapBins && binEdge(k + 1) <= threshold) ++k;
    return curve[k];
}

// Sums each gain in recall times the precision at that point: for recalls 0.75 and 1 with
// precisions 1 and 0.67 that is 0.75 + 0.17 = 0.92. Recall rises only once tp is above 0, so the
// NaN precision of an empty prediction never enters the sum.
double averagePrecision(const std::vector<CurvePoint> &curve) {
    if (curve.empty()) return std::nan("");
    double area = 0, recall = 0;
    for (const CurvePoint &p : curve) {
        if (p.recall > recall) area += (p.recall - recall) * p.precision;
        recall = p.recall;
    }
    return area;
}

// Twice tp over twice tp plus both kinds of error: tp 6, fp 2, fn 2 gives 12 / 16 = 0.75. NaN when
// truth and mask both have no foreground.
double frameFMeasure(const Confusion &c) {
    const uint64_t d = 2 * c.tp + c.fp + c.fn;
    return d ? 2.0 * c.tp / d : std::nan("");
}

namespace {

// JSON has no NaN, so it is written as null; fromJson turns it back with numberOrNaN.
json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

} // namespace

std::string Curves::toJson() const {
    json j;
    j["video"] = video;
    j["rows"] = rows;
    j["cols"] = cols;
    j["training_frames"] = trainingFrames;
    j["settings"] = settings;
    j["warnings"] = warnings;
    j["run"] = run;
    json fractions = json::array();
    for (double f : fraction_) fractions.push_back(number(f));
    j["per_frame"] = {{"frame", frames_}, {"foreground_fraction", fractions}};
    // Stored as parallel lists, one per count, with entry i of each belonging to the same frame.
    // Shadow errors are not among them.
    json scored = {{"frame", json::array()}, {"tp", json::array()}, {"fp", json::array()}, {"fn", json::array()},
                   {"tn", json::array()}};
    for (const ScoredFrame &s : scored_) {
        scored["frame"].push_back(s.frame);
        scored["tp"].push_back(s.counts.tp);
        scored["fp"].push_back(s.counts.fp);
        scored["fn"].push_back(s.counts.fn);
        scored["tn"].push_back(s.counts.tn);
    }
    j["scored_frames"] = scored;
    // Stored so that fromJson can refuse histograms made with another number of bins.
    j["map_bins"] = kMapBins;
    j["map_histogram"] = {{"foreground", foreground_}, {"background", background_}};
    return jsonText(j, 1) + "\n";
}

namespace {

constexpr long kMostFrames = 1L << 40;
constexpr long kMostInt = 2147483647;

// The length check lets fromJson walk several lists with one index, and fill histograms of exactly
// the size the curve code expects.
std::vector<uint64_t> counts(const JsonField &list, std::size_t size) {
    std::vector<uint64_t> out;
    for (const JsonField &e : list.elements()) out.push_back(e.count());
    if (out.size() != size)
        list.fail("must hold " + std::to_string(size) + " counts, holds " + std::to_string(out.size()));
    return out;
}

std::vector<int> frameNumbers(const JsonField &list) {
    std::vector<int> out;
    for (const JsonField &e : list.elements()) out.push_back(static_cast<int>(e.integer(1, kMostInt)));
    return out;
}

// The run's details: each one that is there of the kind it should be.
json checkedRun(const JsonField &run) {
    // Called for their checks alone; the values are dropped, and the object is returned as it was
    // read.
    for (const char *key : {"version", "command", "date", "masks", "preview"})
        if (run.has(key)) run[key].text();
    for (const char *key : {"seconds", "fps"})
        if (run.has(key)) run[key].number();
    if (run.has("threads")) run["threads"].integer(1, 1 << 20);
    if (run.has("peak_memory_bytes")) run["peak_memory_bytes"].count();
    if (run.has("input")) {
        // Once "input" is there, its path and four counts are required, unlike the optional keys
        // above.
        run["input"]["path"].text();
        for (const char *key : {"bytes", "frames", "cols", "rows"}) run["input"][key].count();
    }
    run.members(); // an object, whatever it holds
    return run.value();
}

} // namespace

Curves Curves::fromJson(const JsonField &j) {
    Curves c;
    // Checked before anything else, since bin edges and histogram lengths depend on it.
    const JsonField bins = j["map_bins"];
    if (bins.integer(1, kMostInt) != kMapBins)
        bins.fail("must be " + std::to_string(kMapBins) + ", got " + std::to_string(bins.integer(1, kMostInt)));
    c.video = j["video"].text();
    c.rows = static_cast<int>(j["rows"].integer(0, kMostInt));
    c.cols = static_cast<int>(j["cols"].integer(0, kMostInt));
    c.trainingFrames = static_cast<int>(j["training_frames"].integer(0, kMostFrames));
    // Settings must be single values, because reports print each one as a piece of text.
    for (const auto &[name, value] : j["settings"].members())
        if (value.value().is_structured()) value.fail("must be a number, a string or true/false, got " +
                                                       std::string(value.value().is_array() ? "an array" : "an object"));
    c.settings = j["settings"].value();
    if (j.has("warnings"))
        for (const JsonField &w : j["warnings"].elements()) c.warnings.push_back(w.text());
    if (j.has("run")) c.run = checkedRun(j["run"]);
    c.frames_ = frameNumbers(j["per_frame"]["frame"]);
    for (const JsonField &f : j["per_frame"]["foreground_fraction"].elements()) c.fraction_.push_back(f.numberOrNaN());
    if (c.fraction_.size() != c.frames_.size())
        j["per_frame"]["foreground_fraction"].fail("must hold a value for each of the " +
                                                   std::to_string(c.frames_.size()) + " frames");
    const JsonField s = j["scored_frames"];
    const std::vector<int> frames = frameNumbers(s["frame"]);
    const auto tp = counts(s["tp"], frames.size()), fp = counts(s["fp"], frames.size()),
               fn = counts(s["fn"], frames.size()), tn = counts(s["tn"], frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ScoredFrame f;
        f.frame = frames[i];
        f.counts.tp = tp[i];
        f.counts.fp = fp[i];
        f.counts.fn = fn[i];
        f.counts.tn = tn[i];
        // Kept in the order of the file, without sorting again; toJson writes them in frame order.
        c.scored_.push_back(f);
    }
    c.foreground_ = counts(j["map_histogram"]["foreground"], kMapBins + 1u);
    c.background_ = counts(j["map_histogram"]["background"], kMapBins + 1u);
    return c;
}

Curves Curves::read(const std::string &file) { return fromJson(JsonField::read(file)); }

} // namespace backdrop::runner::report
