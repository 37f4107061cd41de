/*
 * Turns masks and ground truth into pixel counts, and the counts into rates. addFrame and +=
 * accumulate a Confusion, metricsOf derives the rates from its totals, and meanOf averages
 * finished sets of rates. A rate without a positive denominator is NaN, which meanOf leaves out.
 */
#include "output/Metrics.h"

#include <cmath>
#include <limits>

namespace backdrop::runner {

Confusion &Confusion::operator+=(const Confusion &o) {
    tp += o.tp;
    fp += o.fp;
    fn += o.fn;
    tn += o.tn;
    shadowErrors += o.shadowErrors;
    return *this;
}

// Adds to k without clearing it, so one Confusion can span many frames.
void addFrame(Confusion &k, const uint8_t *mask, const uint8_t *truth, const uint8_t *roi, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t t = truth[i];
        if ((roi && !roi[i]) || t == kOutsideRoi || t == kUnknown) continue;
        const bool detected = mask[i] != 0;
        if (t == kMotion) {
            ++(detected ? k.tp : k.fn);
        } else {
            // shadowErrors is a part of fp, not a further class of pixel.
            ++(detected ? k.fp : k.tn);
            if (detected && t == kShadow) ++k.shadowErrors;
        }
    }
}

namespace {
double ratio(double num, double den) { return den > 0 ? num / den : std::numeric_limits<double>::quiet_NaN(); }
} // namespace

Metrics metricsOf(const Confusion &k) {
    const double tp = static_cast<double>(k.tp), fp = static_cast<double>(k.fp);
    const double fn = static_cast<double>(k.fn), tn = static_cast<double>(k.tn);
    Metrics m;
    m.recall = ratio(tp, tp + fn);
    m.specificity = ratio(tn, tn + fp);
    m.fpr = ratio(fp, fp + tn);
    m.fnr = ratio(fn, tp + fn);
    m.pwc = ratio(100.0 * (fn + fp), tp + fn + fp + tn);
    m.precision = ratio(tp, tp + fp);
    // With precision or recall NaN, or both 0, the denominator fails ratio's test and the result
    // is NaN. For tp 30, fp 10, fn 20: 2 * 0.75 * 0.6 / 1.35 = 0.667.
    m.fMeasure = ratio(2.0 * m.precision * m.recall, m.precision + m.recall);
    return m;
}

const std::vector<std::string> &metricNames() {
    static const std::vector<std::string> names = {"Recall", "Specificity", "FPR", "FNR",
                                                   "PWC", "Precision", "F-measure"};
    return names;
}

// The order must stay that of metricNames().
std::vector<double> metricValues(const Metrics &m) {
    return {m.recall, m.specificity, m.fpr, m.fnr, m.pwc, m.precision, m.fMeasure};
}

Metrics meanOf(const std::vector<Metrics> &items) {
    double Metrics::*members[] = {&Metrics::recall, &Metrics::specificity, &Metrics::fpr, &Metrics::fnr,
                                  &Metrics::pwc, &Metrics::precision, &Metrics::fMeasure};
    Metrics mean;
    for (double Metrics::*member : members) {
        double sum = 0;
        int count = 0;
        for (const Metrics &m : items)
            if (!std::isnan(m.*member)) {
                sum += m.*member;
                ++count;
            }
        // Each metric has its own count: recalls 0.5, NaN and 0.7 average to 0.6.
        mean.*member = count ? sum / count : std::numeric_limits<double>::quiet_NaN();
    }
    return mean;
}

} // namespace backdrop::runner
