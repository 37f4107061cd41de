// Veltrano against a per-pixel reference written from the model's formulas,
// compared bit for bit, plus the cases that pin its edges.
#include "Records.h"
#include "Refusal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <limits>
#include <random>

using namespace backdrop;
using namespace backdrop::test;

namespace {

// One pixel's model, as the record stores it.
struct Pixel {
    // Pi[0] weighs the Gaussian and Pi[1] the uniform component. The update scales and adds to
    // each on its own and never renormalises, so their sum need not be 1.
    double Pi[2];
    double Mu[3];
    // Mean of the colours the Gaussian does not explain: it moves with weight 1 - rB, where Mu
    // moves with rB.
    double MuFore[3];
    // Column-major 3 x 3, element (r, c) at r + 3 * c, stored without the Noise on its diagonal.
    double C[9];
    // Inverse of C plus the Noise diagonal, not of C alone. LogDetC belongs to that same
    // regularised matrix, so the three must be set together.
    double InvC[9];
    double LogDetC;
    // Density of the uniform component, multiplied by Pi[1]. The update reads it and never writes
    // it.
    double Den;
    // Frames in a row with rB below 0.5, kept as a double. One frame at 0.5 or above sets it back
    // to 0.
    double Counter;
};

// The record's settings; CurrentFrame 3 shows the count going on.
struct Settings : ModelSettings {
    Settings() { CurrentFrame = 3; }
};

// The fields that makeRecord fills with one run of values per pixel, for tests that compare the
// fields one by one.
const std::vector<std::string> kPerPixel = {"Pi", "Mu", "MuFore", "C", "InvC", "LogDetC", "Den", "Counter"};

// Appends each field's values pixel after pixel, so pixel p's run of n values starts at n * p,
// which pixelOf relies on. With no pixels the map stays empty. `shaped` changes only the host
// dimensions of the fields, not their elements.
host::Array makeRecord(const std::vector<Pixel> &pixels, const Settings &s, bool shaped = false) {
    const int32_t N = static_cast<int32_t>(pixels.size());
    std::map<std::string, std::vector<double>> runs;
    for (const Pixel &p : pixels) {
        auto add = [&](const char *name, const double *v, int n) { runs[name].insert(runs[name].end(), v, v + n); };
        add("Pi", p.Pi, 2);
        add("Mu", p.Mu, 3);
        add("MuFore", p.MuFore, 3);
        add("C", p.C, 9);
        add("InvC", p.InvC, 9);
        add("LogDetC", &p.LogDetC, 1);
        add("Den", &p.Den, 1);
        add("Counter", &p.Counter, 1);
    }
    return modelRecord(N, s, runs, shaped ? FieldShape::Other : FieldShape::BlockByPixel);
}

// Reads back what makeRecord laid out, with the same run lengths. The result is a copy, so it
// outlives the record. p must be below the record's pixel count, as nothing here checks it.
Pixel pixelOf(const mxArray *record, int32_t p) {
    Pixel px;
    std::memcpy(px.Pi, fieldData(record, "Pi") + 2 * p, sizeof px.Pi);
    std::memcpy(px.Mu, fieldData(record, "Mu") + 3 * p, sizeof px.Mu);
    std::memcpy(px.MuFore, fieldData(record, "MuFore") + 3 * p, sizeof px.MuFore);
    std::memcpy(px.C, fieldData(record, "C") + 9 * p, sizeof px.C);
    std::memcpy(px.InvC, fieldData(record, "InvC") + 9 * p, sizeof px.InvC);
    px.LogDetC = fieldData(record, "LogDetC")[p];
    px.Den = fieldData(record, "Den")[p];
    px.Counter = fieldData(record, "Counter")[p];
    return px;
}

// Frame rows x cols x 3 from per-pixel colours (pixel order = column-major).
host::Array makeFrame(int32_t rows, int32_t cols, const std::vector<std::array<unsigned char, 3>> &colours) {
    // The three colour channels are whole planes one after the other: channel k of pixel p is byte
    // p + N * k. With two pixels, channel 1 of pixel 0 is byte 2. `colours` must hold at least
    // rows * cols entries.
    host::Array frame = host::createNumeric({rows, cols, 3}, mxUINT8_CLASS);
    auto *bytes = static_cast<unsigned char *>(mxGetData(frame.get()));
    const int32_t N = rows * cols;
    for (int32_t p = 0; p < N; ++p)
        for (int k = 0; k < 3; ++k) bytes[p + N * k] = colours[p][k];
    return frame;
}

// Shares of the Gaussian (rB) and of the uniform component (rF). They add up to slightly less than
// 1 because of the 1e-9 in the divisor, and both are 0 when neither component has any density.
struct Responsibility {
    double rB, rF;
};

// The update of one pixel, written from the model's formulas.
Responsibility referenceUpdate(Pixel &m, const unsigned char colour[3], const Settings &s) {
    // The results are compared bit for bit, and floating-point sums depend on their order, so the
    // parentheses and the order of terms below are part of the expected value. Regrouping a
    // formula that is equal on paper can change the last bit. The pixel is updated in place, so
    // each old value has to be read before its field is overwritten.
    const double eps = s.Epsilon, w = 1.0 - eps;
    double x[3], d[3];
    for (int k = 0; k < 3; ++k) {
        x[k] = colour[k];
        d[k] = x[k] - m.Mu[k];
    }
    double t[3];
    // t is InvC times d, read down column k. That equals the row product because InvC is
    // symmetric.
    for (int k = 0; k < 3; ++k) {
        t[k] = d[0] * m.InvC[3 * k];
        for (int j = 1; j < 3; ++j) t[k] = t[k] + d[j] * m.InvC[3 * k + j];
    }
    // Squared distance of the colour from the mean, measured by the inverse covariance.
    double q = d[0] * t[0];
    for (int j = 1; j < 3; ++j) q = q + d[j] * t[j];
    // The log-determinant and the distance are joined inside the exponent, and the weight
    // multiplies afterwards. InvC, LogDetC and Pi[0] are still those of the previous frame here.
    double g = std::exp((-0.5 * m.LogDetC - 2.756815599614018) + (-0.5 * q)) * m.Pi[0];
    // A NaN or infinite density counts as no evidence for the background. Left in place, it would
    // spread through S into the weights, means and covariance.
    if (!std::isfinite(g)) g = 0.0;
    const double u = m.Pi[1] * m.Den;
    // The 1e-9 keeps the divisions defined when g and u are both 0; both shares then come out as
    // 0.
    const double S = (g + u) + 1e-9;
    const Responsibility r{g / S, u / S};

    // The old weight is kept because the next lines overwrite Pi[0], while the mean weights still
    // need it.
    const double P = m.Pi[0];
    const double K = w * P + eps * r.rB;
    m.Pi[0] = K;
    // a and b are the shares of the old mean and of the new colour, and sum to 1 up to rounding.
    // With eps 0.2, P 0.5 and rB 1, K is 0.4 + 0.2 = 0.6, so a is 2/3 and b is 1/3. When K is 0
    // the old mean stays, where the division would give 0/0.
    const double a = K == 0.0 ? 1.0 : (w * P) / K;
    const double b = K == 0.0 ? 0.0 : (eps * r.rB) / K;
    // The same blend for the foreground mean, with the complements 1 - P and 1 - rB. With eps 0.2,
    // P 0.5 and rB 0, A is 0.4 and B is 0.2, so the colour gets a third. When W is 0 the old
    // foreground mean stays.
    const double A = w * (1.0 - P), B = eps * (1.0 - r.rB), W = A + B;
    const double aF = W == 0.0 ? 1.0 : A / W;
    const double bF = W == 0.0 ? 0.0 : B / W;
    double e[3];
    for (int k = 0; k < 3; ++k) {
        // Mu moves first, so the residual e below is taken from the new mean, unlike d, which used
        // the old one.
        m.Mu[k] = a * m.Mu[k] + b * x[k];
        m.MuFore[k] = aF * m.MuFore[k] + bF * x[k];
        e[k] = x[k] - m.Mu[k];
    }
    // Regularised covariance R (full, symmetric), from the old lower triangle.
    double R[3][3];
    // Just the elements on and below the diagonal are computed, and each is copied to its mirror
    // place. That makes R symmetric to the last bit.
    for (int c = 0; c < 3; ++c)
        for (int r2 = c; r2 < 3; ++r2) {
            double v = a * m.C[r2 + 3 * c] + e[r2] * (b * e[c]);
            // Noise goes onto the diagonal before the determinant and the inverse are taken, so
            // both describe C plus Noise.
            if (r2 == c) v = v + s.Noise[c];
            R[r2][c] = R[c][r2] = v;
        }
    // The 3 x 3 determinant with symmetry used: R00 R11 R22 + 2 R10 R21 R20 - R20² R11 - R22 R10²
    // - R21² R00. The mixed product is added twice instead of being doubled, which fixes the
    // rounding steps.
    const double det = ((((R[0][0] * R[1][1]) * R[2][2] + (R[1][0] * R[2][1]) * R[2][0]) + (R[1][0] * R[2][1]) * R[2][0]) -
                        R[2][0] * (R[1][1] * R[2][0])) -
                       R[2][2] * (R[1][0] * R[1][0]) - R[2][1] * (R[0][0] * R[2][1]);
    const double h = 1.0 / det;
    m.LogDetC = std::log(det);
    double I[3][3];
    // Each element of the inverse is a cofactor times 1 / det. The off-diagonal ones are computed
    // once and assigned to both places, so the inverse is exactly symmetric too.
    I[0][0] = (R[1][1] * R[2][2] - R[1][2] * R[2][1]) * h;
    I[1][1] = (R[0][0] * R[2][2] - R[0][2] * R[2][0]) * h;
    I[2][2] = (R[0][0] * R[1][1] - R[0][1] * R[1][0]) * h;
    I[1][0] = I[0][1] = (-h) * (R[1][0] * R[2][2] - R[1][2] * R[2][0]);
    I[2][0] = I[0][2] = (R[0][1] * R[1][2] - R[0][2] * R[1][1]) * h;
    I[2][1] = I[1][2] = (-h) * (R[0][0] * R[1][2] - R[0][2] * R[1][0]);
    for (int c = 0; c < 3; ++c)
        for (int r2 = 0; r2 < 3; ++r2) {
            // InvC keeps the Noise, while C has it taken off again in the next line. The next
            // frame adds Noise afresh; if it stayed in C, the diagonal would grow by it every
            // frame. Adding and subtracting can round, and that rounding is part of the expected
            // bits.
            m.InvC[r2 + 3 * c] = I[r2][c];
            m.C[r2 + 3 * c] = r2 == c ? R[r2][c] - s.Noise[c] : R[r2][c];
        }
    // Pi[1] has no say in the means or the covariance, so it can be updated last.
    m.Pi[1] = w * m.Pi[1] + eps * r.rF;
    // The comparison is strict: rB of exactly 0.5 counts as background and clears the counter.
    m.Counter = r.rB < 0.5 ? 1.0 + m.Counter : 0.0;
    return r;
}

// A plausible pixel: a random SPD covariance with its regularised inverse.
Pixel randomPixel(std::mt19937 &rng, const Settings &s) {
    std::uniform_real_distribution<double> U(0.0, 1.0);
    Pixel p{};
    // Both weights lie between 0.2 and 0.8 and are drawn separately, so they need not sum to 1.
    p.Pi[0] = 0.2 + 0.6 * U(rng);
    p.Pi[1] = 0.2 + 0.6 * U(rng);
    for (int k = 0; k < 3; ++k) {
        p.Mu[k] = 255 * U(rng);
        p.MuFore[k] = 255 * U(rng);
    }
    // L is lower triangular with a diagonal of at least 2, so the product of L and its transpose
    // is positive definite and the determinant stays well above 0.
    double L[3][3] = {};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c <= r; ++c) L[r][c] = (r == c ? 2.0 : 0.0) + 4 * U(rng);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double v = 0;
            for (int k = 0; k < 3; ++k) v += L[r][k] * L[c][k];
            p.C[r + 3 * c] = v;
        }
    // Inverse and log-determinant of C + diag(Noise) by the same closed form
    // the update itself uses, via a zero-step update would be circular; a
    // plain adjugate is enough for a start value.
    double R[9];
    // Noise is added to the copy only; p.C keeps the plain covariance, as the record stores it.
    std::memcpy(R, p.C, sizeof R);
    for (int k = 0; k < 3; ++k) R[4 * k] += s.Noise[k];
    const double det = R[0] * (R[4] * R[8] - R[5] * R[7]) - R[3] * (R[1] * R[8] - R[2] * R[7]) +
                       R[6] * (R[1] * R[5] - R[2] * R[4]);
    // The adjugate of R, whose elements are divided by det below. R is symmetric, so row or column
    // order of this list makes no difference.
    const double adj[9] = {R[4] * R[8] - R[5] * R[7], -(R[1] * R[8] - R[2] * R[7]), R[1] * R[5] - R[2] * R[4],
                           -(R[3] * R[8] - R[5] * R[6]), R[0] * R[8] - R[2] * R[6], -(R[0] * R[5] - R[2] * R[3]),
                           R[3] * R[7] - R[4] * R[6], -(R[0] * R[7] - R[1] * R[6]), R[0] * R[4] - R[1] * R[3]};
    for (int i = 0; i < 9; ++i) p.InvC[i] = adj[i] / det;
    p.LogDetC = std::log(det);
    // One over 255 cubed: a uniform density over a colour cube with sides of 255.
    p.Den = 1.0 / 16581375.0;
    // A whole number from 0 to 3, as the update leaves counters whole.
    p.Counter = std::floor(4 * U(rng));
    return p;
}

// Calls the plugin with the record and the frame. The outputs are the updated record, the
// background map and the responsibility planes, in that order. The plugin is loaded on the first
// call and shared by every later call of this helper.
std::vector<host::Array> runVeltrano(const mxArray *record, const mxArray *frame, int nlhs = 3) {
    static host::Plugin veltrano(pluginPath("Veltrano"));
    return veltrano.call(nlhs, {record, frame});
}

// Compares bits, so a difference in the last digit fails. Den is left out because the update does
// not write it.
void expectPixel(const Pixel &got, const Pixel &want, int p) {
    EXPECT_TRUE(sameBits(std::vector<double>(got.Pi, got.Pi + 2), std::vector<double>(want.Pi, want.Pi + 2))) << "Pi, pixel " << p;
    EXPECT_TRUE(sameBits(std::vector<double>(got.Mu, got.Mu + 3), std::vector<double>(want.Mu, want.Mu + 3))) << "Mu, pixel " << p;
    EXPECT_TRUE(sameBits(std::vector<double>(got.MuFore, got.MuFore + 3), std::vector<double>(want.MuFore, want.MuFore + 3))) << "MuFore, pixel " << p;
    EXPECT_TRUE(sameBits(std::vector<double>(got.C, got.C + 9), std::vector<double>(want.C, want.C + 9))) << "C, pixel " << p;
    EXPECT_TRUE(sameBits(std::vector<double>(got.InvC, got.InvC + 9), std::vector<double>(want.InvC, want.InvC + 9))) << "InvC, pixel " << p;
    EXPECT_EQ(bits(got.LogDetC), bits(want.LogDetC)) << "LogDetC, pixel " << p;
    EXPECT_EQ(bits(got.Counter), bits(want.Counter)) << "Counter, pixel " << p;
}

} // namespace

// The plugin's record and the reference's model run side by side, each fed with its own last
// result. A difference in one frame would therefore carry on into the later ones.
TEST(Veltrano, MatchesTheReferenceOverFramesFedBack) {
    const Settings s;
    std::mt19937 rng(5);
    const int32_t rows = 8, cols = 6, N = rows * cols;
    std::vector<Pixel> model;
    for (int p = 0; p < N; ++p) model.push_back(randomPixel(rng, s));
    host::Array record = makeRecord(model, s);

    std::uniform_int_distribution<int> byte(0, 255);
    for (int t = 0; t < 6; ++t) {
        // The colours are chosen before the reference updates the model, so the near-mean ones
        // follow the means as they move from frame to frame.
        std::vector<std::array<unsigned char, 3>> colours(N);
        for (int p = 0; p < N; ++p)
            for (int k = 0; k < 3; ++k)
                // Half the pixels stay close to their mean: both outcomes occur.
                colours[p][k] = p % 2 ? static_cast<unsigned char>(std::lround(std::fmin(255, model[p].Mu[k]))) + (t % 3)
                                      : static_cast<unsigned char>(byte(rng));
        host::Array frame = makeFrame(rows, cols, colours);
        std::vector<host::Array> out = runVeltrano(record.get(), frame.get());
        ASSERT_EQ(host::lastCall().buffersLeft, 0u);
        for (int p = 0; p < N; ++p) {
            // This call moves model[p] on by one frame, so it has to come before the comparison
            // with the plugin's output.
            const Responsibility r = referenceUpdate(model[p], colours[p].data(), s);
            expectPixel(pixelOf(out[0].get(), p), model[p], p);
            EXPECT_EQ(bits(mxGetPr(out[1].get())[p]), bits(r.rB)) << "background map, pixel " << p;
            EXPECT_EQ(bits(mxGetPr(out[2].get())[p]), bits(r.rB)) << "plane 1, pixel " << p;
            // The planes lie one after the other, so the uniform component's plane starts at
            // element N.
            EXPECT_EQ(bits(mxGetPr(out[2].get())[N + p]), bits(r.rF)) << "plane 2, pixel " << p;
        }
        // The count starts at 3 and grows by one per call: 4 after the first frame (t = 0), 9
        // after the last (t = 5).
        EXPECT_EQ(fieldData(out[0].get(), "CurrentFrame")[0], 4.0 + t);
        // The output becomes the next input. It is moved only after the last read of out[0].
        record = std::move(out[0]);
    }
}

// At the mean d is 0, so the distance term vanishes and InvC has no effect. Only the weight,
// LogDetC and Den decide the score.
TEST(Veltrano, ColourAtTheMeanScoresTheNormalisedPeak) {
    Settings s;
    Pixel p{};
    p.Pi[0] = 0.75;
    p.Pi[1] = 0.25;
    for (int k = 0; k < 3; ++k) p.Mu[k] = p.MuFore[k] = 100 + k;
    // Index 4 * k runs over the diagonal elements 0, 4 and 8 of a column-major 3 x 3 matrix.
    for (int k = 0; k < 3; ++k) p.C[4 * k] = p.InvC[4 * k] = 1.0;
    p.LogDetC = 0.5;
    p.Den = 1.0 / 16581375.0;
    host::Array record = makeRecord({p}, s);
    host::Array frame = makeFrame(1, 1, {{100, 101, 102}});
    std::vector<host::Array> out = runVeltrano(record.get(), frame.get());
    // The first 0.5 is the factor of the formula, the second is LogDetC. The distance term is a
    // zero here and changes no bit.
    const double g = 0.75 * std::exp(-0.5 * 0.5 - 2.756815599614018);
    const double u = 0.25 / 16581375.0;
    EXPECT_EQ(bits(mxGetPr(out[1].get())[0]), bits(g / ((g + u) + 1e-9)));
}

TEST(Veltrano, NoEvidenceEitherWayShrinksWeightsAndMovesOnlyTheForegroundMean) {
    // A degenerate Gaussian (NaN inverse) and Den 0: g = u = 0.
    Settings s;
    // A NaN on the diagonal is enough: each t[k] takes it in through d[k] * InvC, so the distance
    // and g become NaN, and g is then set to 0.
    Pixel p{};
    p.Pi[0] = 0.6;
    p.Pi[1] = 0.3;
    for (int k = 0; k < 3; ++k) {
        p.Mu[k] = 50;
        p.MuFore[k] = 10;
        p.C[4 * k] = 2.0;
        p.InvC[4 * k] = std::nan("");
    }
    p.LogDetC = 1.0;
    p.Den = 0.0;
    p.Counter = 7;
    host::Array record = makeRecord({p}, s);
    host::Array frame = makeFrame(1, 1, {{200, 200, 200}});
    std::vector<host::Array> out = runVeltrano(record.get(), frame.get());
    const Pixel q = pixelOf(out[0].get(), 0);
    const double w = 1.0 - s.Epsilon;
    // Both shares are 0 / 1e-9, which is exactly 0, so exact comparison is right here.
    EXPECT_EQ(mxGetPr(out[2].get())[0], 0.0);
    EXPECT_EQ(mxGetPr(out[2].get())[1], 0.0);
    // With nothing to add, each weight just shrinks by the factor w. The two no longer keep their
    // sum of 0.9.
    EXPECT_EQ(q.Pi[0], w * 0.6);
    EXPECT_EQ(q.Pi[1], w * 0.3);
    for (int k = 0; k < 3; ++k) {
        // K equals w * P, so a is exactly 1 and b exactly 0, and the mean keeps its bits.
        EXPECT_EQ(q.Mu[k], 50.0);
        // B is eps * (1 - rB) with rB 0. The foreground mean moves towards 200 although the
        // uniform component got no share either, because it follows 1 - rB and not rF.
        const double A = w * (1.0 - 0.6), B = s.Epsilon;
        EXPECT_EQ(q.MuFore[k], (A / (A + B)) * 10 + (B / (A + B)) * 200);
    }
    EXPECT_EQ(q.Counter, 8.0) << "a degenerate Gaussian counts as foreground";
}

TEST(Veltrano, ZeroGaussianWeightKeepsTheModelFinite) {
    // Pi[0] = 0 makes the new weight 0; the mean weights would be 0/0.
    Settings s;
    std::mt19937 rng(9);
    Pixel p = randomPixel(rng, s);
    // A zero weight makes g and rB 0 whatever the colour, so the new weight is 0 as well and the
    // update takes its a = 1, b = 0 branch.
    p.Pi[0] = 0.0;
    host::Array record = makeRecord({p}, s);
    host::Array frame = makeFrame(1, 1, {{1, 2, 3}});
    std::vector<host::Array> out = runVeltrano(record.get(), frame.get());
    const Pixel q = pixelOf(out[0].get(), 0);
    EXPECT_EQ(q.Pi[0], 0.0);
    // 1 * Mu + 0 * x gives back the old mean exactly, so no tolerance is needed.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(q.Mu[k], p.Mu[k]);
    for (double v : q.C) EXPECT_TRUE(std::isfinite(v));
    for (double v : q.InvC) EXPECT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isfinite(q.LogDetC));
}

TEST(Veltrano, BackgroundResponsibilityOfExactlyOneHalfResetsTheCounter) {
    // With Den 0 the responsibility is g / (g + 1e-9): exactly 0.5 when g is
    // the double 1e-9. Find the weight that makes the product land there.
    Settings s;
    Pixel p{};
    for (int k = 0; k < 3; ++k) {
        p.Mu[k] = 30;
        p.MuFore[k] = 30;
        p.C[4 * k] = p.InvC[4 * k] = 1.0;
    }
    p.LogDetC = 0.0;
    p.Den = 0.0;
    p.Pi[1] = 0.5;
    p.Counter = 5;
    // The same expression the reference evaluates for a colour at the mean with LogDetC 0, so the
    // product with the weight rounds alike.
    const double peak = std::exp((-0.5 * 0.0 - 2.756815599614018) + (-0.5 * 0.0));
    double weight = 1e-9 / peak;
    // The quotient 1e-9 / peak is rounded, so multiplying back may miss 1e-9 by a bit. The loop
    // steps to the neighbouring double, up or down as needed, at most 64 times.
    for (int i = 0; i < 64 && weight * peak != 1e-9; ++i) weight = std::nextafter(weight, weight * peak < 1e-9 ? 1.0 : 0.0);
    // Without an exact hit the first pixel would not sit on the boundary and the test would show
    // nothing, so it stops here.
    ASSERT_EQ(weight * peak, 1e-9);
    p.Pi[0] = weight;
    Pixel below = p;
    // The second pixel falls just short: g is about 0.999e-9, and 0.999 / 1.999 is about 0.49975.
    below.Pi[0] = 0.999 * weight;
    host::Array record = makeRecord({p, below}, s);
    host::Array frame = makeFrame(2, 1, {{30, 30, 30}, {30, 30, 30}});
    std::vector<host::Array> out = runVeltrano(record.get(), frame.get());
    EXPECT_EQ(mxGetPr(out[1].get())[0], 0.5);
    EXPECT_LT(mxGetPr(out[1].get())[1], 0.5);
    // Both counters start at 5: the pixel at exactly 0.5 goes to 0, the one just below goes on to
    // 6.
    EXPECT_EQ(fieldData(out[0].get(), "Counter")[0], 0.0);
    EXPECT_EQ(fieldData(out[0].get(), "Counter")[1], 6.0);
}

TEST(Veltrano, OutputThreeHasNumCompPlanes) {
    struct Case {
        double numComp;
        int32_t planes;
    };
    // NumComp is truncated toward zero, so 2.7 gives two planes like 2.0. With 3.0 a third plane
    // appears that no component fills.
    for (const Case c : {Case{2.0, 2}, Case{2.7, 2}, Case{3.0, 3}}) {
        Settings s;
        s.NumComp = c.numComp;
        std::mt19937 rng(3);
        std::vector<Pixel> model = {randomPixel(rng, s), randomPixel(rng, s)};
        host::Array record = makeRecord(model, s);
        host::Array frame = makeFrame(1, 2, {{10, 20, 30}, {40, 50, 60}});
        std::vector<host::Array> out = runVeltrano(record.get(), frame.get());
        std::vector<int32_t> want = {1, 2};
        want.push_back(c.planes);
        EXPECT_EQ(host::dimensionsOf(out[2].get()), want) << c.numComp;
        // Two pixels fill elements 0 to 3 of the first two planes. From element 4 on everything
        // must be 0; with two planes the loop has nothing to check.
        for (int i = 4; i < 2 * c.planes; ++i) EXPECT_EQ(mxGetPr(out[2].get())[i], 0.0);
    }
}

TEST(Veltrano, EmptyFrameCountsTheFrameAndTouchesNoPixel) {
    Settings s;
    host::Array record = makeRecord({}, s);
    // No rows and no columns are tried separately, as either one makes the pixel count 0.
    for (const std::vector<int32_t> &dims : {std::vector<int32_t>{0, 4, 3}, std::vector<int32_t>{4, 0, 3}}) {
        host::Array frame = host::createNumeric(dims, mxUINT8_CLASS);
        std::vector<host::Array> out = runVeltrano(record.get(), frame.get());
        EXPECT_EQ(host::elementCount(out[1].get()), 0u);
        EXPECT_EQ(host::elementCount(out[2].get()), 0u);
        // Both rounds start from the same input record with count 3, so each one gives 4.
        EXPECT_EQ(fieldData(out[0].get(), "CurrentFrame")[0], 4.0);
        for (const std::string &name : kPerPixel)
            EXPECT_TRUE(host::identical(host::field(out[0].get(), name), host::field(record.get(), name))) << name;
        EXPECT_EQ(host::lastCall().buffersLeft, 0u);
    }
}

TEST(Veltrano, ChangesOnlyTheModelFieldsAndNeverItsInput) {
    Settings s;
    std::mt19937 rng(17);
    std::vector<Pixel> model;
    for (int p = 0; p < 6; ++p) model.push_back(randomPixel(rng, s));
    host::Array record = makeRecord(model, s);
    host::Array shaped = makeRecord(model, s, true);
    // A deep copy taken before the call, against which the input is compared afterwards.
    host::Array before = host::duplicate(record.get());
    // Colours near the means (so every field moves) and far from them.
    std::vector<std::array<unsigned char, 3>> colours(6);
    for (int p = 0; p < 6; ++p)
        for (int k = 0; k < 3; ++k)
            colours[p][k] = p < 4 ? static_cast<unsigned char>(model[p].Mu[k] + 1) : static_cast<unsigned char>(255 * (p - 4));
    host::Array frame = makeFrame(3, 2, colours);
    host::Array frameBefore = host::duplicate(frame.get());
    std::vector<host::Array> out = runVeltrano(record.get(), frame.get());
    std::vector<host::Array> outShaped = runVeltrano(shaped.get(), frame.get());

    EXPECT_TRUE(host::identical(record.get(), before.get()));
    EXPECT_TRUE(host::identical(frame.get(), frameBefore.get()));
    const std::set<std::string> changed = {"CurrentFrame", "Pi", "Mu", "MuFore", "C", "InvC", "LogDetC", "Counter"};
    for (const std::string &name : host::fieldNames(record.get())) {
        const bool same = host::identical(host::field(out[0].get(), name), host::field(record.get(), name));
        // Checks both directions: a listed field must differ from the input, and a field not
        // listed, such as Den, must be identical to it.
        EXPECT_EQ(same, changed.count(name) == 0) << name;
        // Other host shapes of the same elements give the same values.
        EXPECT_TRUE(sameBits(values(host::field(out[0].get(), name)), values(host::field(outShaped[0].get(), name)))) << name;
    }
    for (int i = 1; i < 3; ++i) EXPECT_TRUE(host::identical(out[i].get(), outShaped[i].get()));
    // Every stored covariance and inverse is exactly symmetric.
    for (int p = 0; p < 6; ++p) {
        const Pixel q = pixelOf(out[0].get(), p);
        for (const double *M : {q.C, q.InvC}) {
            // Column-major mirror pairs: elements 1 and 3, 2 and 6, 5 and 7.
            EXPECT_EQ(bits(M[1]), bits(M[3]));
            EXPECT_EQ(bits(M[2]), bits(M[6]));
            EXPECT_EQ(bits(M[5]), bits(M[7]));
        }
    }
}

TEST(Veltrano, WithoutNoiseTheInverseAndLogDeterminantDescribeTheStoredCovariance) {
    Settings s;
    // With Noise 0 the stored C is the very matrix that was inverted. With any other Noise, C
    // times InvC would not be the identity.
    s.Noise[0] = s.Noise[1] = s.Noise[2] = 0.0;
    std::mt19937 rng(23);
    Pixel p = randomPixel(rng, s);
    host::Array record = makeRecord({p}, s);
    host::Array frame = makeFrame(1, 1, {{120, 80, 200}});
    std::vector<host::Array> out = runVeltrano(record.get(), frame.get());
    const Pixel q = pixelOf(out[0].get(), 0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double v = 0;
            // Element (r, c) of C times InvC, which must be 1 on the diagonal and 0 elsewhere, up
            // to rounding.
            for (int k = 0; k < 3; ++k) v += q.C[r + 3 * k] * q.InvC[k + 3 * c];
            EXPECT_NEAR(v, r == c ? 1.0 : 0.0, 1e-9) << r << "," << c;
        }
    const double *C = q.C;
    // Ordinary expansion of the determinant, independent of the symmetric form in the reference,
    // hence a tolerance instead of a bit comparison.
    const double det = C[0] * (C[4] * C[8] - C[5] * C[7]) - C[3] * (C[1] * C[8] - C[2] * C[7]) +
                       C[6] * (C[1] * C[5] - C[2] * C[4]);
    EXPECT_NEAR(q.LogDetC, std::log(det), 1e-9);
}

TEST(Veltrano, ForegroundMeanConvergesToARepeatedForegroundColour) {
    Settings s;
    // While rB is 0, the old foreground mean keeps a share of at most 1 - Epsilon = 0.8 per frame.
    // After 200 frames the starting error of 240 has shrunk far below the 1e-6 allowed.
    s.Epsilon = 0.2;
    Pixel p{};
    p.Pi[0] = 0.5;
    p.Pi[1] = 0.5;
    for (int k = 0; k < 3; ++k) {
        p.Mu[k] = 20;
        p.MuFore[k] = 0;
        p.C[4 * k] = 1.0;
        p.InvC[4 * k] = 1.0 / 5.0;
    }
    // Matches the InvC above: the determinant of 5 times the identity is 125, whose log is 3 *
    // log(5).
    p.LogDetC = 3 * std::log(5.0);
    p.Den = 1.0 / 16581375.0;
    host::Array record = makeRecord({p}, s);
    host::Array frame = makeFrame(1, 1, {{240, 10, 130}});
    for (int t = 0; t < 200; ++t) record = std::move(runVeltrano(record.get(), frame.get())[0]);
    const Pixel q = pixelOf(record.get(), 0);
    EXPECT_NEAR(q.MuFore[0], 240, 1e-6);
    EXPECT_NEAR(q.MuFore[1], 10, 1e-6);
    EXPECT_NEAR(q.MuFore[2], 130, 1e-6);
    // Any frame with rB of 0.5 or more would have cleared the counter, so 200 shows that the pixel
    // was foreground in all 200 frames.
    EXPECT_EQ(q.Counter, 200.0);
}

TEST(Veltrano, RefusesWhatItWouldMisreadWithAMessageNamingTheArgument) {
    Settings s;
    std::mt19937 rng(1);
    host::Array record = makeRecord({randomPixel(rng, s), randomPixel(rng, s)}, s);
    host::Array frame = makeFrame(2, 1, {{1, 2, 3}, {4, 5, 6}});
    const std::string field = "Veltrano: input 1 (model record) field ";
    const std::string frameShape = "Veltrano: input 2 (frame) must be a uint8 array rows x cols x 3, got ";
    // withField and withoutField start from the good record, so each case differs from an accepted
    // call in one field only.
    auto withC = [&](host::Array value) { return withField(record.get(), "C", std::move(value)); };
    auto withNoise = [&](double a, double b, double c) {
        return withField(record.get(), "Noise", host::createDouble({3, 1}, {a, b, c}));
    };
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        host::Array record, frame; // null: the good one
        std::string message;
    };
    std::vector<Case> cases;
    // The arrays are moved into `cases`, which owns them until the loop below has passed their raw
    // pointers to the plugin.
    auto add = [&](host::Array r, host::Array f, const std::string &message) {
        cases.push_back({std::move(r), std::move(f), message});
    };
    // Fields it writes, of every class that is not a real double array.
    const std::string needC = "C must be a real double array of at least 18 elements, got ";
    // Right class but too short: two pixels need 2 * 9 = 18 elements. The numeric cases that
    // follow have 18, so there the class alone causes the refusal.
    add(withC(host::createDouble({9, 1}, std::vector<double>(9, 0.0))), nullptr, field + needC + "double 9 x 1\n");
    add(withC(host::createNumeric({9, 2}, mxSINGLE_CLASS)), nullptr, field + needC + "single 9 x 2\n");
    add(withC(host::createNumeric({9, 2}, mxINT32_CLASS)), nullptr, field + needC + "int32 9 x 2\n");
    add(withC(host::createNumeric({9, 2}, mxLOGICAL_CLASS)), nullptr, field + needC + "logical 9 x 2\n");
    add(withC(host::createNumeric({1, 18}, mxCHAR_CLASS)), nullptr, field + needC + "char 1 x 18\n");
    add(withC(host::createComplex({9, 2})), nullptr, field + needC + "complex double 9 x 2\n");
    add(withC(host::createSparse(18, 1, {1.0})), nullptr, field + needC + "sparse double 18 x 1\n");
    add(withC(host::createCell({9, 2})), nullptr, field + needC + "cell 9 x 2\n");
    add(withC(host::createStruct()), nullptr, field + needC + "struct 1 x 1\n");
    add(withC(host::createFunctionHandle()), nullptr, field + needC + "function_handle 1 x 1\n");
    // Fields it only reads.
    add(withField(record.get(), "Den", host::createNumeric({1, 2}, mxINT64_CLASS)), nullptr,
        field + "Den must be a real double array of at least 2 elements, got int64 1 x 2\n");
    add(withField(record.get(), "Z", host::createNumeric({1, 1}, mxLOGICAL_CLASS)), nullptr,
        field + "Z must be a real double array of at least 1 element, got logical 1 x 1\n");
    add(withField(record.get(), "Noise", host::createNumeric({3, 1}, mxSINGLE_CLASS)), nullptr,
        field + "Noise must be a real double array of at least 3 elements, got single 3 x 1\n");
    add(withoutField(record.get(), "Counter"), nullptr, "Veltrano: input 1 (model record) has no field Counter\n");
    add(withoutField(record.get(), "Min"), nullptr, "Veltrano: input 1 (model record) has no field Min\n");
    add(withoutField(record.get(), "CurrentFrame"), nullptr,
        "Veltrano: input 1 (model record) has no field CurrentFrame\n");
    // Settings it cannot work with.
    const std::string numComp = "NumComp must be at least 2 after truncation toward zero, and below 2^31, got ";
    // 1.5 truncates to 1, which is below 2. NaN and 3e9, which is above 2^31 = 2147483648, are
    // refused with the same message.
    add(withField(record.get(), "NumComp", scalar(1.5)), nullptr, field + numComp + "1.5\n");
    add(withField(record.get(), "NumComp", scalar(std::nan(""))), nullptr, field + numComp + "nan\n");
    add(withField(record.get(), "NumComp", scalar(3e9)), nullptr, field + numComp + "3000000000\n");
    // The message counts elements from 1, so the first Noise value is element 1 and the last is
    // element 3.
    add(withNoise(inf, 9, 16), nullptr, field + "Noise must hold finite values, got inf at element 1\n");
    add(withNoise(4, 9, -inf), nullptr, field + "Noise must hold finite values, got -inf at element 3\n");
    add(withNoise(4, std::nan(""), 16), nullptr, field + "Noise must hold finite values, got nan at element 2\n");
    add(withField(record.get(), "Epsilon", scalar(inf)), nullptr,
        field + "Epsilon must hold finite values, got inf at element 1\n");
    // The record itself.
    add(host::createStruct({0, 0}), nullptr,
        "Veltrano: input 1 (model record) must be a struct with at least one element, got struct 0 x 0\n");
    add(host::createFunctionHandle(), nullptr,
        "Veltrano: input 1 (model record) must be a struct with at least one element, got function_handle 1 x 1\n");
    add(host::createCell({1, 1}), nullptr,
        "Veltrano: input 1 (model record) must be a struct with at least one element, got cell 1 x 1\n");
    // The frame, checked before the record.
    add(nullptr, host::createNumeric({2, 1}, mxUINT8_CLASS), frameShape + "uint8 2 x 1\n");
    add(nullptr, host::createNumeric({2, 1, 3}, mxDOUBLE_CLASS), frameShape + "double 2 x 1 x 3\n");
    add(nullptr, host::createNumeric({2, 1, 3}, mxINT16_CLASS), frameShape + "int16 2 x 1 x 3\n");
    add(nullptr, host::createNumeric({2, 1, 3}, mxLOGICAL_CLASS), frameShape + "logical 2 x 1 x 3\n");
    add(nullptr, host::createNumeric({2, 1, 3, 2}, mxUINT8_CLASS), frameShape + "uint8 2 x 1 x 3 x 2\n");
    add(nullptr, host::createComplex({2, 1, 3}, mxUINT8_CLASS), frameShape + "complex uint8 2 x 1 x 3\n");
    add(nullptr, host::createFunctionHandle(), frameShape + "function_handle 1 x 1\n");
    // Record and frame are both bad here; the message about the frame shows which check comes
    // first.
    add(host::createStruct({0, 0}), host::createNumeric({2, 1, 4}, mxUINT8_CLASS), frameShape + "uint8 2 x 1 x 4\n");

    host::Plugin veltrano(pluginPath("Veltrano"));
    for (const Case &c : cases)
        expectRefused(veltrano, 3, {c.record ? c.record.get() : record.get(), c.frame ? c.frame.get() : frame.get()},
                      c.message);
    // The number of arguments is checked too: one input too few here, one output too many below.
    expectRefused(veltrano, 3, {record.get()},
                  "Veltrano: 2 inputs expected (the model record and a uint8 frame), got 1\n");
    expectRefused(veltrano, 4, {record.get(), frame.get()}, "Veltrano: at most 3 outputs, 4 requested\n");
}

TEST(Veltrano, RefusesAFrameWhosePixelsTheRecordCannotIndex) {
#if BACKDROP_SANITIZE
    GTEST_SKIP() << "the sanitizer's allocator touches the pages of a 768 MB frame";
#endif
    if (sizeof(void *) < 8) GTEST_SKIP() << "a 768 MB frame does not fit a 32-bit process";
    // 9 x rows x cols passes 2^31: the frame's pages are never touched, the
    // check reads only its sizes, before the record is copied.
    host::Array frame = host::createNumeric({16000, 16000, 3}, mxUINT8_CLASS);
    host::Plugin veltrano(pluginPath("Veltrano"));
    try {
        // 16000 * 16000 is 256000000 pixels, and nine covariance elements each make 2304000000,
        // above the 32-bit limit of 2147483647. The record is a struct without the model's fields,
        // so this message also shows that the size check comes before the field checks. The
        // temporary struct lives until the call returns.
        veltrano.call(3, {host::createStruct().get(), frame.get()});
        ADD_FAILURE() << "accepted";
    } catch (const host::PluginError &e) {
        EXPECT_EQ(std::string(e.what()), "Veltrano: input 2 (frame) is too large: 9 x rows x cols is 2304000000, "
                                         "which 32-bit indices do not reach\n");
    }
}

TEST(Veltrano, AcceptsWhatItDoesNotReadAndMoreElementsThanItNeeds) {
    // Fields the update never reads may hold anything; read fields may be
    // longer than needed and shaped freely; a struct array uses element 0.
    Settings s;
    std::mt19937 rng(2);
    host::Array record = makeRecord({randomPixel(rng, s), randomPixel(rng, s)}, s);
    host::Array frame = makeFrame(2, 1, {{1, 2, 3}, {4, 5, 6}});
    // The results of the unmodified record, which the altered records below must reproduce.
    const std::vector<host::Array> reference = runVeltrano(record.get(), frame.get());

    host::Array odd = host::duplicate(record.get());
    // These classes would be refused in a field that the update reads as doubles, so acceptance
    // shows that the fields are passed over.
    host::setField(odd.get(), "Min", host::createCell({2, 2}));
    host::setField(odd.get(), "Max", host::createFunctionHandle());
    host::setField(odd.get(), "NumCompGauss", host::createNumeric({1, 1}, mxCHAR_CLASS));
    host::setField(odd.get(), "NumCompUnif", host::createSparse(1, 1, {}));
    host::setField(odd.get(), "Label", host::createComplex({2, 2}));
    std::vector<double> longer = values(host::field(record.get(), "Den"));
    // Two pixels use two elements of Den. The extra -1 must have no effect on the maps.
    longer.push_back(-1.0);
    host::setField(odd.get(), "Den", host::createDouble({1, 3}, longer));
    std::vector<host::Array> out = runVeltrano(odd.get(), frame.get());
    for (size_t i = 1; i < 3; ++i) EXPECT_TRUE(host::identical(out[i].get(), reference[i].get())) << i;
    for (const std::string &name : kPerPixel) {
        // Den was lengthened in the input, so it cannot equal the reference's. The loop below
        // compares it with the input instead.
        if (name == "Den") continue;
        EXPECT_TRUE(host::identical(host::field(out[0].get(), name), host::field(reference[0].get(), name))) << name;
    }
    // Unread and read-only fields must come out as they went in, with their class, shape and extra
    // elements.
    for (const char *name : {"Min", "Max", "NumCompGauss", "NumCompUnif", "Label", "Den"})
        EXPECT_TRUE(host::identical(host::field(out[0].get(), name), host::field(odd.get(), name))) << name;

    host::Array array = host::createStruct({2, 1});
    for (const std::string &name : host::fieldNames(record.get()))
        host::setField(array.get(), name, host::duplicate(host::field(record.get(), name)));
    out = runVeltrano(array.get(), frame.get());
    for (size_t i = 1; i < 3; ++i) EXPECT_TRUE(host::identical(out[i].get(), reference[i].get())) << i;
}

TEST(Veltrano, ThresholdsBeyondTheIntegersSaturateAndNaNNeverFires) {
    // A pixel that has been foreground for 5 frames: Z below 5 restarts it,
    // so its outputs differ from those of the record with Z 1e9.
    Settings s;
    std::mt19937 rng(4);
    Pixel p = randomPixel(rng, s);
    // The counter must be greater than Z for a restart, so 5 lies on the boundary that the cases
    // below probe.
    p.Counter = 5;
    host::Array frame = makeFrame(1, 1, {{9, 9, 9}});
    // Runs the same pixel with the given Z and with the default one, and reports whether the new
    // means differ. A restart shows up as a different Mu.
    auto fires = [&](double Z) {
        Settings t = s;
        t.Z = Z;
        const std::vector<host::Array> with = runVeltrano(makeRecord({p}, t).get(), frame.get());
        const std::vector<host::Array> without = runVeltrano(makeRecord({p}, s).get(), frame.get());
        return !host::identical(host::field(with[0].get(), "Mu"), host::field(without[0].get(), "Mu"));
    };
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double Z;
        bool fires;
    };
    // 4.9 fires since 5 is greater, and 5.0 does not since 5 is not greater than 5. Plus and minus
    // 3e9 lie outside the 32-bit integers and must behave like very large and very small
    // thresholds, not wrap around to the other sign.
    for (const Case &c : {Case{4.9, true}, Case{5.0, false}, Case{std::nan(""), false}, Case{inf, false},
                          Case{-inf, true}, Case{3e9, false}, Case{-3e9, true}})
        EXPECT_EQ(fires(c.Z), c.fires) << "Z " << c.Z;
}
