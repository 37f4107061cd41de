/*
 * Gathers what a run's report needs and derives precision and recall from it. addFrame records the
 * foreground share of a mask; addScoredFrame counts errors and sorts the map's values into two
 * histograms, one for true foreground and one for the rest. precisionRecall sums these histograms,
 * and pointAt and averagePrecision work on its curve. toJson and fromJson carry everything through
 * a file, and both sides must agree on kMapBins.
 */
#include "Curves.h"

#include <algorithm>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace backdrop::runner::report {

using json = nlohmann::ordered_json;

// Bin b holds the values from binEdge(b) up to but not including binEdge(b + 1), so kMapBins bins
// have kMapBins + 1 edges.
double binEdge(int k) { return static_cast<double>(k) / kMapBins; }

// Returns 0 to kMapBins. The extra last bin takes what no threshold on the curve reaches, so the
// histograms need kMapBins + 1 counts.
int mapBin(double value) {
    if (!(value < 1.0)) return kMapBins; // 1, above, NaN: foreground below no threshold up to 1
    if (value < 0.0) return 0;
    int b = static_cast<int>(value * kMapBins);
    // The product may round across an edge; the edges themselves decide.
    while (b > 0 && value < binEdge(b)) --b;
    while (b < kMapBins - 1 && value >= binEdge(b + 1)) ++b;
    return b;
}

// Appends in the order of the calls, without sorting. A frame of no pixels counts as 0 rather than
// dividing by zero.
void Curves::addFrame(int frame, const uint8_t *mask, std::size_t pixels) {
    std::size_t on = 0;
    for (std::size_t i = 0; i < pixels; ++i) on += mask[i] != 0;
    frames_.push_back(frame);
    fraction_.push_back(pixels ? static_cast<double>(on) / pixels : 0.0);
}

void Curves::addScoredFrame(int frame, const uint8_t *mask, const double *map, const uint8_t *truth,
                            const uint8_t *roi, int rows, int cols) {
    const std::size_t pixels = static_cast<std::size_t>(rows) * cols;
    ScoredFrame s;
    s.frame = frame;
    // The qualifier is needed: the member addFrame would otherwise hide the free function.
    runner::addFrame(s.counts, mask, truth, roi, pixels);
    // In frame order, whichever order the frames are scored in (several writers).
    scored_.insert(std::upper_bound(scored_.begin(), scored_.end(), s,
                                    [](const ScoredFrame &a, const ScoredFrame &b) { return a.frame < b.frame; }),
                   s);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // The mask, truth and region of interest lie row by row, the map column by column,
            // hence the second index below.
            const std::size_t i = static_cast<std::size_t>(r) * cols + c;
            if ((roi && !roi[i]) || truth[i] == kOutsideRoi || truth[i] == kUnknown) continue;
            const int b = mapBin(map[r + static_cast<std::size_t>(rows) * c]);
            // Any label left that is not motion counts as background.
            ++(truth[i] == kMotion ? foreground_ : background_)[b];
        }
}

// Merges the histograms only; the frame lists stay as they are, so the result serves for a pooled
// curve and not for plots per frame.
void Curves::addHistograms(const Curves &other) {
    for (int b = 0; b <= kMapBins; ++b) {
        foreground_[b] += other.foreground_[b];
        background_[b] += other.background_[b];
    }
}

// At step k the sums cover the bins below k, which are exactly the values under binEdge(k). The
// positives include the last bin, which is never added to tp, so recall can end below 1. With 10
// positives, tp 3 and fp 1 give recall 0.3 and precision 0.75.
std::vector<CurvePoint> Curves::precisionRecall() const {
    uint64_t positives = 0;
    for (uint64_t n : foreground_) positives += n;
    std::vector<CurvePoint> curve;
    if (positives == 0) return curve;
    uint64_t tp = 0, fp = 0;
    for (int k = 0; k <= kMapBins; ++k) {
        if (k > 0) {
            tp += foreground_[k - 1];
            fp += background_[k - 1];
        }
        // Nothing lies under the threshold yet, as at step 0, so precision has no value.
        const double precision = tp + fp ? static_cast<double>(tp) / (tp + fp) : std::nan("");
        curve.push_back({binEdge(k), static_cast<double>(tp) / positives, precision, tp, fp});
    }
    return curve;
}

CurvePoint Curves::pointAt(double threshold) const {
    const std::vector<CurvePoint> curve = precisionRecall();
    if (curve.empty()) return {threshold, std::nan(""), std::nan(""), 0, 0};
    // Rounds the threshold down to an edge. The point returned carries that edge, not the
    // threshold asked for.
    int k = 0;
    while (k < kMapBins && binEdge(k + 1) <= threshold) ++k;
    return curve[k];
}

double averagePrecision(const std::vector<CurvePoint> &curve) {
    if (curve.empty()) return std::nan("");
    double area = 0, recall = 0;
    for (const CurvePoint &p : curve) {
        // Precision is NaN only while recall is still 0, so this test also keeps NaN out of the
        // sum. Recall 0.4 at precision 1, then 0.8 at 0.5, gives 0.4 + 0.2 = 0.6.
        if (p.recall > recall) area += (p.recall - recall) * p.precision;
        recall = p.recall;
    }
    return area;
}

// With tp 6, fp 2 and fn 2 this is 12 / 16 = 0.75. A frame with neither foreground nor errors has
// no value and gives NaN.
double frameFMeasure(const Confusion &c) {
    const uint64_t d = 2 * c.tp + c.fp + c.fn;
    return d ? 2.0 * c.tp / d : std::nan("");
}

namespace {

// JSON has no NaN or infinity; fromJson turns the null back into NaN for the fractions.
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
    json fractions = json::array();
    for (double f : fraction_) fractions.push_back(number(f));
    j["per_frame"] = {{"frame", frames_}, {"foreground_fraction", fractions}};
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
    j["map_bins"] = kMapBins;
    j["map_histogram"] = {{"foreground", foreground_}, {"background", background_}};
    return j.dump(1) + "\n";
}

Curves Curves::fromJson(const std::string &text, const std::string &file) {
    Curves c;
    try {
        const json j = json::parse(text);
        // Checked first, since counts over other bins would be read against the wrong edges.
        if (j.at("map_bins").get<int>() != kMapBins)
            throw std::runtime_error("its map has " + std::to_string(j.at("map_bins").get<int>()) + " bins, not " +
                                     std::to_string(kMapBins));
        c.video = j.at("video").get<std::string>();
        c.rows = j.at("rows").get<int>();
        c.cols = j.at("cols").get<int>();
        c.trainingFrames = j.at("training_frames").get<int>();
        c.settings = j.at("settings");
        // Optional, unlike the other keys, which make at() throw when absent.
        if (j.contains("warnings")) c.warnings = j.at("warnings").get<std::vector<std::string>>();
        c.frames_ = j.at("per_frame").at("frame").get<std::vector<int>>();
        for (const json &f : j.at("per_frame").at("foreground_fraction"))
            c.fraction_.push_back(f.is_null() ? std::nan("") : f.get<double>());
        const json &s = j.at("scored_frames");
        const std::vector<int> frames = s.at("frame").get<std::vector<int>>();
        const auto tp = s.at("tp").get<std::vector<uint64_t>>(), fp = s.at("fp").get<std::vector<uint64_t>>(),
                   fn = s.at("fn").get<std::vector<uint64_t>>(), tn = s.at("tn").get<std::vector<uint64_t>>();
        // The loop below indexes all the lists by one counter, so their lengths must agree first.
        if (c.fraction_.size() != c.frames_.size() || tp.size() != frames.size() || fp.size() != frames.size() ||
            fn.size() != frames.size() || tn.size() != frames.size())
            throw std::runtime_error("its per-frame lists differ in length");
        for (std::size_t i = 0; i < frames.size(); ++i) {
            ScoredFrame f;
            f.frame = frames[i];
            f.counts.tp = tp[i];
            f.counts.fp = fp[i];
            f.counts.fn = fn[i];
            f.counts.tn = tn[i];
            c.scored_.push_back(f);
        }
        c.foreground_ = j.at("map_histogram").at("foreground").get<std::vector<uint64_t>>();
        c.background_ = j.at("map_histogram").at("background").get<std::vector<uint64_t>>();
        if (c.foreground_.size() != kMapBins + 1u || c.background_.size() != kMapBins + 1u)
            throw std::runtime_error("its map histograms do not have " + std::to_string(kMapBins + 1) + " counts");
    } catch (const json::exception &e) {
        // The JSON library's exceptions do not derive from std::runtime_error, so the two handlers
        // stay apart: this one for text of the wrong shape, the next for the checks above.
        throw std::runtime_error(file + " is not a curves file of backdrop run: " + e.what());
    } catch (const std::runtime_error &e) {
        throw std::runtime_error(file + ": " + e.what());
    }
    return c;
}

} // namespace backdrop::runner::report
