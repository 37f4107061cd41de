// Veltrano against a per-pixel reference written from the model's formulas,
// compared bit for bit, plus the cases that pin its edges.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

using namespace backdrop;
using namespace backdrop::test;

namespace {

// One pixel's model, as the record stores it.
struct Pixel {
    double Pi[2];
    double Mu[3];
    double MuFore[3];
    double C[9];
    double InvC[9];
    double LogDetC;
    double Den;
    double Counter;
};

struct Settings {
    double Epsilon = 0.05;
    double Noise[3] = {4, 9, 16};
    double Z = 1e9; // no re-initialisation unless a test asks for it
    double NumComp = 2;
};

const std::vector<std::string> kPerPixel = {"Pi", "Mu", "MuFore", "C", "InvC", "LogDetC", "Den", "Counter"};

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
    const std::map<std::string, int32_t> block = {{"Pi", 2}, {"Mu", 3}, {"MuFore", 3}, {"C", 9},
                                                  {"InvC", 9}, {"LogDetC", 1}, {"Den", 1}, {"Counter", 1}};
    host::Array record = host::createStruct();
    host::setField(record.get(), "NumCompGauss", scalar(1));
    host::setField(record.get(), "NumCompUnif", scalar(1));
    host::setField(record.get(), "NumComp", scalar(s.NumComp));
    host::setField(record.get(), "Epsilon", scalar(s.Epsilon));
    for (const std::string &name : kPerPixel) {
        // Either block x N, or the same elements as a row, or as block x 1 x N.
        std::vector<int32_t> dims = {block.at(name), N};
        if (shaped) dims = block.at(name) == 1 ? std::vector<int32_t>{N, 1} : std::vector<int32_t>{block.at(name), 1, N};
        host::setField(record.get(), name, host::createDouble(dims, runs[name]));
        if (name == "MuFore") {
            host::setField(record.get(), "Min", host::createDouble({3, N}, std::vector<double>(3 * N, 0.0)));
            host::setField(record.get(), "Max", host::createDouble({3, N}, std::vector<double>(3 * N, 255.0)));
        }
    }
    host::setField(record.get(), "Noise", host::createDouble({3, 1}, {s.Noise[0], s.Noise[1], s.Noise[2]}));
    host::setField(record.get(), "Z", scalar(s.Z));
    host::setField(record.get(), "CurrentFrame", scalar(3));
    return record;
}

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
    host::Array frame = host::createNumeric({rows, cols, 3}, mxUINT8_CLASS);
    auto *bytes = static_cast<unsigned char *>(mxGetData(frame.get()));
    const int32_t N = rows * cols;
    for (int32_t p = 0; p < N; ++p)
        for (int k = 0; k < 3; ++k) bytes[p + N * k] = colours[p][k];
    return frame;
}

struct Responsibility {
    double rB, rF;
};

// The update of one pixel, written from the model's formulas.
Responsibility referenceUpdate(Pixel &m, const unsigned char colour[3], const Settings &s) {
    const double eps = s.Epsilon, w = 1.0 - eps;
    double x[3], d[3];
    for (int k = 0; k < 3; ++k) {
        x[k] = colour[k];
        d[k] = x[k] - m.Mu[k];
    }
    double t[3];
    for (int k = 0; k < 3; ++k) {
        t[k] = d[0] * m.InvC[3 * k];
        for (int j = 1; j < 3; ++j) t[k] = t[k] + d[j] * m.InvC[3 * k + j];
    }
    double q = d[0] * t[0];
    for (int j = 1; j < 3; ++j) q = q + d[j] * t[j];
    double g = std::exp((-0.5 * m.LogDetC - 2.756815599614018) + (-0.5 * q)) * m.Pi[0];
    if (!std::isfinite(g)) g = 0.0;
    const double u = m.Pi[1] * m.Den;
    const double S = (g + u) + 1e-9;
    const Responsibility r{g / S, u / S};

    const double P = m.Pi[0];
    const double K = w * P + eps * r.rB;
    m.Pi[0] = K;
    const double a = K == 0.0 ? 1.0 : (w * P) / K;
    const double b = K == 0.0 ? 0.0 : (eps * r.rB) / K;
    const double A = w * (1.0 - P), B = eps * (1.0 - r.rB), W = A + B;
    const double aF = W == 0.0 ? 1.0 : A / W;
    const double bF = W == 0.0 ? 0.0 : B / W;
    double e[3];
    for (int k = 0; k < 3; ++k) {
        m.Mu[k] = a * m.Mu[k] + b * x[k];
        m.MuFore[k] = aF * m.MuFore[k] + bF * x[k];
        e[k] = x[k] - m.Mu[k];
    }
    // Regularised covariance R (full, symmetric), from the old lower triangle.
    double R[3][3];
    for (int c = 0; c < 3; ++c)
        for (int r2 = c; r2 < 3; ++r2) {
            double v = a * m.C[r2 + 3 * c] + e[r2] * (b * e[c]);
            if (r2 == c) v = v + s.Noise[c];
            R[r2][c] = R[c][r2] = v;
        }
    const double det = ((((R[0][0] * R[1][1]) * R[2][2] + (R[1][0] * R[2][1]) * R[2][0]) + (R[1][0] * R[2][1]) * R[2][0]) -
                        R[2][0] * (R[1][1] * R[2][0])) -
                       R[2][2] * (R[1][0] * R[1][0]) - R[2][1] * (R[0][0] * R[2][1]);
    const double h = 1.0 / det;
    m.LogDetC = std::log(det);
    double I[3][3];
    I[0][0] = (R[1][1] * R[2][2] - R[1][2] * R[2][1]) * h;
    I[1][1] = (R[0][0] * R[2][2] - R[0][2] * R[2][0]) * h;
    I[2][2] = (R[0][0] * R[1][1] - R[0][1] * R[1][0]) * h;
    I[1][0] = I[0][1] = (-h) * (R[1][0] * R[2][2] - R[1][2] * R[2][0]);
    I[2][0] = I[0][2] = (R[0][1] * R[1][2] - R[0][2] * R[1][1]) * h;
    I[2][1] = I[1][2] = (-h) * (R[0][0] * R[1][2] - R[0][2] * R[1][0]);
    for (int c = 0; c < 3; ++c)
        for (int r2 = 0; r2 < 3; ++r2) {
            m.InvC[r2 + 3 * c] = I[r2][c];
            m.C[r2 + 3 * c] = r2 == c ? R[r2][c] - s.Noise[c] : R[r2][c];
        }
    m.Pi[1] = w * m.Pi[1] + eps * r.rF;
    m.Counter = r.rB < 0.5 ? 1.0 + m.Counter : 0.0;
    return r;
}

// A plausible pixel: a random SPD covariance with its regularised inverse.
Pixel randomPixel(std::mt19937 &rng, const Settings &s) {
    std::uniform_real_distribution<double> U(0.0, 1.0);
    Pixel p{};
    p.Pi[0] = 0.2 + 0.6 * U(rng);
    p.Pi[1] = 0.2 + 0.6 * U(rng);
    for (int k = 0; k < 3; ++k) {
        p.Mu[k] = 255 * U(rng);
        p.MuFore[k] = 255 * U(rng);
    }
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
    std::memcpy(R, p.C, sizeof R);
    for (int k = 0; k < 3; ++k) R[4 * k] += s.Noise[k];
    const double det = R[0] * (R[4] * R[8] - R[5] * R[7]) - R[3] * (R[1] * R[8] - R[2] * R[7]) +
                       R[6] * (R[1] * R[5] - R[2] * R[4]);
    const double adj[9] = {R[4] * R[8] - R[5] * R[7], -(R[1] * R[8] - R[2] * R[7]), R[1] * R[5] - R[2] * R[4],
                           -(R[3] * R[8] - R[5] * R[6]), R[0] * R[8] - R[2] * R[6], -(R[0] * R[5] - R[2] * R[3]),
                           R[3] * R[7] - R[4] * R[6], -(R[0] * R[7] - R[1] * R[6]), R[0] * R[4] - R[1] * R[3]};
    for (int i = 0; i < 9; ++i) p.InvC[i] = adj[i] / det;
    p.LogDetC = std::log(det);
    p.Den = 1.0 / 16581375.0;
    p.Counter = std::floor(4 * U(rng));
    return p;
}

std::vector<host::Array> runVeltrano(const mxArray *record, const mxArray *frame, int nlhs = 3) {
    static host::Plugin veltrano(pluginPath("Veltrano"));
    return veltrano.call(nlhs, {record, frame});
}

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

TEST(Veltrano, MatchesTheReferenceOverFramesFedBack) {
    const Settings s;
    std::mt19937 rng(5);
    const int32_t rows = 8, cols = 6, N = rows * cols;
    std::vector<Pixel> model;
    for (int p = 0; p < N; ++p) model.push_back(randomPixel(rng, s));
    host::Array record = makeRecord(model, s);

    std::uniform_int_distribution<int> byte(0, 255);
    for (int t = 0; t < 6; ++t) {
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
            const Responsibility r = referenceUpdate(model[p], colours[p].data(), s);
            expectPixel(pixelOf(out[0].get(), p), model[p], p);
            EXPECT_EQ(bits(mxGetPr(out[1].get())[p]), bits(r.rB)) << "background map, pixel " << p;
            EXPECT_EQ(bits(mxGetPr(out[2].get())[p]), bits(r.rB)) << "plane 1, pixel " << p;
            EXPECT_EQ(bits(mxGetPr(out[2].get())[N + p]), bits(r.rF)) << "plane 2, pixel " << p;
        }
        EXPECT_EQ(fieldData(out[0].get(), "CurrentFrame")[0], 4.0 + t);
        record = std::move(out[0]);
    }
}

TEST(Veltrano, ColourAtTheMeanScoresTheNormalisedPeak) {
    Settings s;
    Pixel p{};
    p.Pi[0] = 0.75;
    p.Pi[1] = 0.25;
    for (int k = 0; k < 3; ++k) p.Mu[k] = p.MuFore[k] = 100 + k;
    for (int k = 0; k < 3; ++k) p.C[4 * k] = p.InvC[4 * k] = 1.0;
    p.LogDetC = 0.5;
    p.Den = 1.0 / 16581375.0;
    host::Array record = makeRecord({p}, s);
    host::Array frame = makeFrame(1, 1, {{100, 101, 102}});
    std::vector<host::Array> out = runVeltrano(record.get(), frame.get());
    const double g = 0.75 * std::exp(-0.5 * 0.5 - 2.756815599614018);
    const double u = 0.25 / 16581375.0;
    EXPECT_EQ(bits(mxGetPr(out[1].get())[0]), bits(g / ((g + u) + 1e-9)));
}

TEST(Veltrano, NoEvidenceEitherWayShrinksWeightsAndMovesOnlyTheForegroundMean) {
    // A degenerate Gaussian (NaN inverse) and Den 0: g = u = 0.
    Settings s;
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
    EXPECT_EQ(mxGetPr(out[2].get())[0], 0.0);
    EXPECT_EQ(mxGetPr(out[2].get())[1], 0.0);
    EXPECT_EQ(q.Pi[0], w * 0.6);
    EXPECT_EQ(q.Pi[1], w * 0.3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(q.Mu[k], 50.0);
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
    p.Pi[0] = 0.0;
    host::Array record = makeRecord({p}, s);
    host::Array frame = makeFrame(1, 1, {{1, 2, 3}});
    std::vector<host::Array> out = runVeltrano(record.get(), frame.get());
    const Pixel q = pixelOf(out[0].get(), 0);
    EXPECT_EQ(q.Pi[0], 0.0);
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
    const double peak = std::exp((-0.5 * 0.0 - 2.756815599614018) + (-0.5 * 0.0));
    double weight = 1e-9 / peak;
    for (int i = 0; i < 64 && weight * peak != 1e-9; ++i) weight = std::nextafter(weight, weight * peak < 1e-9 ? 1.0 : 0.0);
    ASSERT_EQ(weight * peak, 1e-9);
    p.Pi[0] = weight;
    Pixel below = p;
    below.Pi[0] = 0.999 * weight;
    host::Array record = makeRecord({p, below}, s);
    host::Array frame = makeFrame(2, 1, {{30, 30, 30}, {30, 30, 30}});
    std::vector<host::Array> out = runVeltrano(record.get(), frame.get());
    EXPECT_EQ(mxGetPr(out[1].get())[0], 0.5);
    EXPECT_LT(mxGetPr(out[1].get())[1], 0.5);
    EXPECT_EQ(fieldData(out[0].get(), "Counter")[0], 0.0);
    EXPECT_EQ(fieldData(out[0].get(), "Counter")[1], 6.0);
}

TEST(Veltrano, OutputThreeHasNumCompPlanes) {
    struct Case {
        double numComp;
        int32_t planes;
    };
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
        for (int i = 4; i < 2 * c.planes; ++i) EXPECT_EQ(mxGetPr(out[2].get())[i], 0.0);
    }
}

TEST(Veltrano, EmptyFrameCountsTheFrameAndTouchesNoPixel) {
    Settings s;
    host::Array record = makeRecord({}, s);
    for (const std::vector<int32_t> &dims : {std::vector<int32_t>{0, 4, 3}, std::vector<int32_t>{4, 0, 3}}) {
        host::Array frame = host::createNumeric(dims, mxUINT8_CLASS);
        std::vector<host::Array> out = runVeltrano(record.get(), frame.get());
        EXPECT_EQ(host::elementCount(out[1].get()), 0u);
        EXPECT_EQ(host::elementCount(out[2].get()), 0u);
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
        EXPECT_EQ(same, changed.count(name) == 0) << name;
        // Other host shapes of the same elements give the same values.
        EXPECT_TRUE(sameBits(values(host::field(out[0].get(), name)), values(host::field(outShaped[0].get(), name)))) << name;
    }
    for (int i = 1; i < 3; ++i) EXPECT_TRUE(host::identical(out[i].get(), outShaped[i].get()));
    // Every stored covariance and inverse is exactly symmetric.
    for (int p = 0; p < 6; ++p) {
        const Pixel q = pixelOf(out[0].get(), p);
        for (const double *M : {q.C, q.InvC}) {
            EXPECT_EQ(bits(M[1]), bits(M[3]));
            EXPECT_EQ(bits(M[2]), bits(M[6]));
            EXPECT_EQ(bits(M[5]), bits(M[7]));
        }
    }
}

TEST(Veltrano, WithoutNoiseTheInverseAndLogDeterminantDescribeTheStoredCovariance) {
    Settings s;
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
            for (int k = 0; k < 3; ++k) v += q.C[r + 3 * k] * q.InvC[k + 3 * c];
            EXPECT_NEAR(v, r == c ? 1.0 : 0.0, 1e-9) << r << "," << c;
        }
    const double *C = q.C;
    const double det = C[0] * (C[4] * C[8] - C[5] * C[7]) - C[3] * (C[1] * C[8] - C[2] * C[7]) +
                       C[6] * (C[1] * C[5] - C[2] * C[4]);
    EXPECT_NEAR(q.LogDetC, std::log(det), 1e-9);
}

TEST(Veltrano, ForegroundMeanConvergesToARepeatedForegroundColour) {
    Settings s;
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
    p.LogDetC = 3 * std::log(5.0);
    p.Den = 1.0 / 16581375.0;
    host::Array record = makeRecord({p}, s);
    host::Array frame = makeFrame(1, 1, {{240, 10, 130}});
    for (int t = 0; t < 200; ++t) record = std::move(runVeltrano(record.get(), frame.get())[0]);
    const Pixel q = pixelOf(record.get(), 0);
    EXPECT_NEAR(q.MuFore[0], 240, 1e-6);
    EXPECT_NEAR(q.MuFore[1], 10, 1e-6);
    EXPECT_NEAR(q.MuFore[2], 130, 1e-6);
    EXPECT_EQ(q.Counter, 200.0);
}

TEST(Veltrano, BadInputIsRefusedWithAClearMessage) {
    Settings s;
    std::mt19937 rng(1);
    host::Array record = makeRecord({randomPixel(rng, s), randomPixel(rng, s)}, s);
    host::Array frame = makeFrame(2, 1, {{1, 2, 3}, {4, 5, 6}});
    host::Array tooSmall = host::duplicate(record.get());
    host::setField(tooSmall.get(), "C", host::createDouble({9, 1}, std::vector<double>(9, 0.0)));
    host::Array missing = host::createStruct();
    host::Array grey = host::createNumeric({2, 1}, mxUINT8_CLASS);
    host::Array oneComponent = host::duplicate(record.get());
    host::setField(oneComponent.get(), "NumComp", scalar(1.5));
    struct Case {
        const mxArray *record, *frame;
        std::string message;
    };
    const Case cases[] = {
        {tooSmall.get(), frame.get(), "model record: field C has 9 elements, 18 needed\n"},
        {missing.get(), frame.get(), "model record: field NumCompGauss is missing\n"},
        {record.get(), grey.get(), "frame: uint8 rows x cols x 3 expected\n"},
        {oneComponent.get(), frame.get(), "model record: NumComp must lie between 2 and 1048576\n"},
    };
    for (const Case &c : cases) {
        try {
            runVeltrano(c.record, c.frame);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const host::PluginError &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}
