// Quellant through the plug-in loader: what the smoothed record holds, what
// stays as it was, the host memory it uses, and the bad inputs it refuses.
#include "ElfSymbols.h"
#include "Records.h"
#include "Refusal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace backdrop;
using namespace backdrop::test;

namespace {

const double Centre = 0.9710078239440918; // the kernel weight of displacement (0, 0)
const double Scale = -1512775.395195186; // FastExp: x * Scale, truncated

// The inputs of one call.
struct Call {
    int32_t rows, cols, K;
    host::Array record, X, Y, W;

    int32_t pixels() const { return rows * cols; }
    size_t n() const { return static_cast<size_t>(pixels()); }
};

std::vector<double> uniform(std::mt19937 &rng, size_t count, double lo, double hi) {
    std::uniform_real_distribution<double> dist(lo, hi);
    std::vector<double> v(count);
    for (double &x : v) x = dist(rng);
    return v;
}

// A planar smoothing record with random planes (C not symmetric, so the
// mirrored planes show), maps X and Y, and a K x K window with elements in
// [wLo, wHi]. `spare` elements beyond the planes and an unrelated field
// check what the pass must leave alone.
Call randomCall(int32_t rows, int32_t cols, int32_t K, unsigned seed, double H, double mapScale = 1.0,
                double wLo = 0.0, double wHi = 1.0, int32_t spare = 0) {
    std::mt19937 rng(seed);
    const int32_t N = rows * cols;
    Call c{rows, cols, K, nullptr, nullptr, nullptr, nullptr};
    const int32_t more = spare > 0 ? spare : 0;
    SmoothingPlaneData planes{uniform(rng, 3 * N + more, 0, 255), uniform(rng, 9 * N + more, -50, 50),
                              uniform(rng, N + more, 0, 1), {}, {}, {}};
    if (spare > 0) {
        planes.MuDims = {1, 3 * N + spare};
        planes.CDims = {9 * N + spare, 1};
        planes.PiDims = {1, N + spare};
    }
    c.record = smoothingRecord(N, planes, H);
    if (spare > 0) {
        host::setField(c.record.get(), "Label", host::createDouble({2, 2}, {1, 2, 3, 4}));
        host::setField(c.record.get(), "H", host::createDouble({1, 2}, {H, 99.0}));
    }
    c.X = host::createDouble({rows, cols}, uniform(rng, N, -mapScale, mapScale));
    c.Y = host::createDouble({rows, cols}, uniform(rng, N, -mapScale, mapScale));
    c.W = host::createDouble({K, K}, uniform(rng, static_cast<size_t>(K * K), wLo, wHi));
    return c;
}

void setAll(mxArray *array, double value) {
    double *p = data(array);
    for (size_t i = 0; i < host::elementCount(array); ++i) p[i] = value;
}

host::Array runQuellant(const Call &c) {
    host::Plugin quellant(pluginPath("Quellant"));
    std::vector<host::Array> out = quellant.call(1, {c.record.get(), c.X.get(), c.Y.get(), c.W.get()});
    EXPECT_FALSE(host::lastCall().failed);
    return std::move(out.at(0));
}

// The first `count` elements of a field.
std::vector<double> head(const mxArray *record, const char *name, size_t count) {
    const double *p = fieldData(record, name);
    return std::vector<double>(p, p + count);
}

// The 13 planes that the pass writes (Mu 0-2, Pi, C 0-8), pixel by pixel.
struct Planes {
    std::vector<double> Mu, C, Pi;
    Planes(const mxArray *record, size_t n)
        : Mu(head(record, "Mu", 3 * n)), C(head(record, "C", 9 * n)), Pi(head(record, "Pi", n)) {}
};

// C of the input with planes 3, 6, 7 replaced by 1, 2, 5.
std::vector<double> mirrored(std::vector<double> C, size_t n) {
    const size_t to[3] = {3, 6, 7}, from[3] = {1, 2, 5};
    for (int k = 0; k < 3; ++k)
        for (size_t i = 0; i < n; ++i) C[to[k] * n + i] = C[from[k] * n + i];
    return C;
}

const int LowerEntries[6] = {0, 1, 2, 4, 5, 8};

// The linear indices of pixel i's in-range window entries in entry order,
// with their nominal displacements.
struct Neighbour {
    int64_t m;
    int dr, dc;
};
std::vector<Neighbour> neighbours(int64_t i, int32_t rows, int32_t N, int32_t K) {
    std::vector<Neighbour> list;
    const int b = (K - 1) / 2;
    for (int p = 0; p < K; ++p)
        for (int q = 0; q < K; ++q) {
            const int64_t m = i + (p - b) + int64_t(q - b) * rows;
            if (m >= 0 && m < N) list.push_back({m, p - b, q - b});
        }
    return list;
}

// e^x the Schraudolph way, assembled from exponent and fraction fields:
// upper word hi = 1072632447 - trunc(x * -1512775.395195186), lower word 0.
double referenceFastExp(double x) {
    const int64_t hi = 1072632447 - static_cast<int64_t>(std::trunc(x * Scale));
    EXPECT_TRUE(hi >= 0 && hi <= 0x7FEFFFFF) << "the golden cases stay inside the domain; x = " << x;
    const int exponent = static_cast<int>(hi >> 20);
    const double fraction = std::ldexp(static_cast<double>(hi & 0xFFFFF), -20);
    return exponent == 0 ? std::ldexp(fraction, -1022) : std::ldexp(1.0 + fraction, exponent - 1023);
}

// The smoothed planes computed straight from the formulas: structure sums
// over the window (window row q, column p weighs displacement (p - b,
// q - b)), the kernel q = Sxx dc^2 + 2 Sxy dr dc + Syy dr^2 written as
// (Syy dr + Sxy dc) dr + (Sxx dc + Sxy dr) dc, weights added in entry order.
Planes referenceSmoothing(const Call &c) {
    const int32_t N = c.pixels(), K = c.K, rows = c.rows;
    const size_t n = c.n();
    const double *X = data(c.X.get()), *Y = data(c.Y.get()), *W = data(c.W.get());
    const double H = fieldData(c.record.get(), "H")[0];
    const Planes in(c.record.get(), n);
    const int b = (K - 1) / 2;

    std::vector<double> Sxx(n, 0.0), Sxy(n, 0.0), Syy(n, 0.0);
    for (int64_t i = 0; i < N; ++i)
        for (const Neighbour &nb : neighbours(i, rows, N, K)) {
            const double w = W[(nb.dc + b) + K * (nb.dr + b)];
            Sxx[i] += w * (X[nb.m] * X[nb.m]);
            Sxy[i] += w * (X[nb.m] * Y[nb.m]);
            Syy[i] += w * (Y[nb.m] * Y[nb.m]);
        }

    Planes out = in;
    const double coef = -((0.5 / H) / H);
    for (int64_t i = 0; i < N; ++i) {
        double total = 0.0, mu[3] = {0, 0, 0}, pi = 0.0, cov[6] = {0, 0, 0, 0, 0, 0};
        for (const Neighbour &nb : neighbours(i, rows, N, K)) {
            const double dr = nb.dr, dc = nb.dc;
            const double q = (Syy[i] * dr + Sxy[i] * dc) * dr + (Sxx[i] * dc + Sxy[i] * dr) * dc;
            const double w = referenceFastExp(coef * q);
            total += w;
            for (int k = 0; k < 3; ++k) mu[k] += w * in.Mu[k * n + nb.m];
            pi += w * in.Pi[nb.m];
            for (int e = 0; e < 6; ++e) cov[e] += w * in.C[LowerEntries[e] * n + nb.m];
        }
        if (total > 0 && std::isfinite(total)) {
            for (int k = 0; k < 3; ++k) out.Mu[k * n + i] = mu[k] / total;
            out.Pi[i] = pi / total;
            for (int e = 0; e < 6; ++e) out.C[LowerEntries[e] * n + i] = cov[e] / total;
        }
    }
    out.C = mirrored(out.C, n);
    return out;
}

void expectSameBits(const Planes &actual, const Planes &expected, const std::string &what) {
    EXPECT_TRUE(sameBits(actual.Mu, expected.Mu)) << what << ": Mu";
    EXPECT_TRUE(sameBits(actual.C, expected.C)) << what << ": C";
    EXPECT_TRUE(sameBits(actual.Pi, expected.Pi)) << what << ": Pi";
}

// Every plane of `actual` within `tolerance` of `expected`.
void expectNear(const Planes &actual, const Planes &expected, double tolerance, const std::string &what) {
    auto near = [&](const std::vector<double> &a, const std::vector<double> &e, const char *name) {
        ASSERT_EQ(a.size(), e.size());
        for (size_t k = 0; k < a.size(); ++k) ASSERT_NEAR(a[k], e[k], tolerance) << what << ": " << name << "[" << k << "]";
    };
    near(actual.Mu, expected.Mu, "Mu");
    near(actual.C, expected.C, "C");
    near(actual.Pi, expected.Pi, "Pi");
}

// The input planes, with C made symmetric: what a pixel that keeps its own
// values shows.
Planes ownValues(const Call &c) {
    Planes own(c.record.get(), c.n());
    own.C = mirrored(own.C, c.n());
    return own;
}

// The plain mean over the in-range entries of each pixel's window, over
// those with column displacement 0 when `sameColumnOnly`.
Planes plainMeans(const Call &c, bool sameColumnOnly) {
    const size_t n = c.n();
    const Planes in(c.record.get(), n);
    Planes out = in;
    for (int64_t i = 0; i < c.pixels(); ++i) {
        double count = 0, mu[3] = {0, 0, 0}, pi = 0, cov[9] = {0};
        for (const Neighbour &nb : neighbours(i, c.rows, c.pixels(), c.K)) {
            if (sameColumnOnly && nb.dc != 0) continue;
            count += 1;
            for (int k = 0; k < 3; ++k) mu[k] += in.Mu[k * n + nb.m];
            pi += in.Pi[nb.m];
            for (int e = 0; e < 9; ++e) cov[e] += in.C[e * n + nb.m];
        }
        for (int k = 0; k < 3; ++k) out.Mu[k * n + i] = mu[k] / count;
        out.Pi[i] = pi / count;
        for (int e = 0; e < 9; ++e) out.C[e * n + i] = cov[e] / count;
    }
    out.C = mirrored(out.C, n);
    return out;
}

} // namespace

TEST(Quellant, MatchesAnIndependentReferenceBitForBit) {
    struct Case {
        const char *what;
        int32_t rows, cols, K;
        double H, mapScale, wLo;
    };
    const Case cases[] = {
        {"odd window", 6, 5, 3, 1.5, 1.0, 0.0},
        {"even window, asymmetric", 5, 7, 4, 2.0, 1.0, 0.0},
        {"window larger than the image", 3, 2, 5, 3.0, 0.5, 0.0},
        {"single row", 1, 8, 3, 1.0, 1.0, 0.0},
        {"single column", 8, 1, 3, 1.0, 1.0, 0.0},
        {"negative window elements", 6, 6, 3, 2.5, 1.0, -0.3},
        {"narrow bandwidth", 7, 6, 5, 0.6, 1.0, 0.0},
        {"wide window", 40, 30, 7, 1.0, 1.0, 0.0},
    };
    unsigned seed = 100;
    for (const Case &k : cases) {
        const Call c = randomCall(k.rows, k.cols, k.K, ++seed, k.H, k.mapScale, k.wLo);
        const host::Array out = runQuellant(c);
        expectSameBits(Planes(out.get(), c.n()), referenceSmoothing(c), k.what);
    }
}

TEST(Quellant, FormsTheKernelArgumentInTheWrittenOrder) {
    // A window that weighs only the centre makes the sums of the middle
    // pixel of a 3 x 3 image its own products. For these X and Y its entry
    // (+1, +1) has an argument on a step of FastExp: the written order of q
    // truncates to one more than Sxx + 2 Sxy + Syy does, so a pass that
    // formed q another way gives that neighbour another weight.
    Call c = randomCall(3, 3, 3, 17, 1.0);
    std::vector<double> window(9, 0.0);
    window[4] = 1.0;
    c.W = host::createDouble({3, 3}, window);
    const double x = 0.9989073518429641, y = 0.2533952831962396;
    data(c.X.get())[4] = x;
    data(c.Y.get())[4] = y;
    const double xx = x * x, xy = x * y, yy = y * y;
    const double written = (yy * 1 + xy * 1) * 1 + (xx * 1 + xy * 1) * 1, expanded = (xx + 2 * xy) + yy;
    ASSERT_EQ(int32_t(-0.5 * written * Scale), 1186214);
    ASSERT_EQ(int32_t(-0.5 * expanded * Scale), 1186213);

    const host::Array out = runQuellant(c);
    expectSameBits(Planes(out.get(), c.n()), referenceSmoothing(c), "argument on a step");
}

TEST(Quellant, EmptyWindowKeepsEveryPixelsOwnValuesWithSymmetricC) {
    Call c = randomCall(4, 3, 3, 7, 1.0);
    c.W = host::createDouble({0, 0}, {});
    c.K = 0;
    const host::Array out = runQuellant(c);
    expectSameBits(Planes(out.get(), c.n()), ownValues(c), "K = 0");
}

TEST(Quellant, SinglePixelWindowWeighsEachPixelByTheCentreWeight) {
    const Call c = randomCall(5, 4, 1, 8, 0.7, 3.0);
    const host::Array out = runQuellant(c);
    Planes expected = ownValues(c);
    for (std::vector<double> *plane : {&expected.Mu, &expected.C, &expected.Pi})
        for (double &v : *plane) v = (Centre * v) / Centre;
    const Planes actual(out.get(), c.n());
    expectSameBits(actual, expected, "K = 1");
    expectNear(actual, ownValues(c), 1e-12, "K = 1 against the input");
}

TEST(Quellant, ZeroMapsGiveThePlainMeanOverTheInRangeEntries) {
    for (int32_t K : {3, 4}) {
        const Call c = randomCall(6, 5, K, 9, 1.0);
        setAll(c.X.get(), 0.0);
        setAll(c.Y.get(), 0.0);
        const host::Array out = runQuellant(c);
        expectNear(Planes(out.get(), c.n()), plainMeans(c, false), 1e-11, "K = " + std::to_string(K));
    }
}

TEST(Quellant, NegatedBandwidthGivesTheSameRecord) {
    const Call c = randomCall(6, 5, 3, 10, 1.3);
    const host::Array plus = runQuellant(c);
    fieldData(c.record.get(), "H")[0] = -1.3;
    const host::Array minus = runQuellant(c);
    fieldData(minus.get(), "H")[0] = 1.3;
    EXPECT_TRUE(host::identical(plus.get(), minus.get()));
}

TEST(Quellant, KernelArgumentsFarBelowTheDomainWeighZero) {
    // Large X: every entry off the pixel's column gets an argument of about
    // -1e6 (its product far beyond the 32-bit range) and weight 0, so each
    // pixel averages the entries of column displacement 0 only.
    const Call c = randomCall(6, 5, 3, 11, 1.0);
    setAll(c.X.get(), 1000.0);
    setAll(c.Y.get(), 0.0);
    setAll(c.W.get(), 1.0);
    const host::Array out = runQuellant(c);
    expectNear(Planes(out.get(), c.n()), plainMeans(c, true), 1e-11, "far below the domain");
}

TEST(Quellant, KernelTotalsThatOverflowKeepEveryPixelsOwnValues) {
    // Negative window weights make the structure sums negative, so every
    // off-centre kernel argument is far above FastExp's domain: each such
    // weight is the largest finite value and two of them overflow the total.
    // A 4 x 4 image with a 3 x 3 window gives each pixel at least three.
    const Call c = randomCall(4, 4, 3, 12, 1e-3, 1.0, -2e6, -1e6);
    const host::Array out = runQuellant(c);
    expectSameBits(Planes(out.get(), c.n()), ownValues(c), "total +inf");
}

TEST(Quellant, NotANumberInAMapOrTheWindowKeepsTheOwnValuesOfThePixelsItReaches) {
    // A NaN in map X at pixel 5 of a 4 x 4 image makes the structure sums
    // of every pixel whose 3 x 3 window holds it NaN, and so their totals.
    Call c = randomCall(4, 4, 3, 19, 0.9);
    data(c.X.get())[5] = 0.0;
    const Planes finite(runQuellant(c).get(), c.n());
    data(c.X.get())[5] = std::numeric_limits<double>::quiet_NaN();
    const Planes out(runQuellant(c).get(), c.n()), own = ownValues(c);
    std::set<int64_t> reached;
    for (const Neighbour &nb : neighbours(5, 4, 16, 3)) reached.insert(nb.m);
    for (int64_t i = 0; i < 16; ++i) {
        // Out of reach, a pixel is smoothed as if the value were finite.
        const Planes &want = reached.count(i) ? own : finite;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(bits(out.Mu[k * 16 + i]), bits(want.Mu[k * 16 + i])) << i;
        EXPECT_EQ(bits(out.Pi[i]), bits(want.Pi[i])) << i;
    }
    EXPECT_EQ(reached.size(), 9u);

    // Window element 0 weighs displacement (-1, -1), linear offset -5: it is
    // in range, and its NaN in the sums, for pixels 5 to 15 only.
    Call w = randomCall(4, 4, 3, 20, 0.9);
    data(w.W.get())[0] = std::numeric_limits<double>::quiet_NaN();
    const Planes smoothed(runQuellant(w).get(), w.n()), mine = ownValues(w);
    for (int64_t i = 0; i < 16; ++i)
        EXPECT_EQ(bits(smoothed.Pi[i]) == bits(mine.Pi[i]), i >= 5) << "NaN window element, pixel " << i;
}

TEST(Quellant, AMapThatIsAlsoARecordFieldIsReadAsItCameIn) {
    // One array given as a field of input 1 and as maps X and Y: the pass
    // writes only the copy, so the maps read as they came in.
    Call c = randomCall(12, 1, 3, 14, 0.7);
    host::setField(c.record.get(), "Pi", host::duplicate(c.X.get()));
    const host::Array before = host::duplicate(c.record.get());
    const mxArray *shared = host::field(c.record.get(), "Pi");
    host::Plugin quellant(pluginPath("Quellant"));
    const std::vector<host::Array> out = quellant.call(1, {c.record.get(), shared, shared, c.W.get()});
    c.Y = host::duplicate(c.X.get());
    expectSameBits(Planes(out.at(0).get(), c.n()), referenceSmoothing(c), "shared map");
    EXPECT_TRUE(host::identical(c.record.get(), before.get()));
}

TEST(Quellant, LeavesTheInputAndEverythingBeyondThePlanesAsTheyWere) {
    const Call c = randomCall(5, 4, 3, 13, 1.2, 1.0, 0.0, 1.0, 3);
    const host::Array before = host::duplicate(c.record.get());
    const host::Array X = host::duplicate(c.X.get()), Y = host::duplicate(c.Y.get()), W = host::duplicate(c.W.get());
    const host::Array out = runQuellant(c);

    EXPECT_TRUE(host::identical(c.record.get(), before.get())) << "input record";
    EXPECT_TRUE(host::identical(c.X.get(), X.get()) && host::identical(c.Y.get(), Y.get()) &&
                host::identical(c.W.get(), W.get()))
        << "maps and window";

    EXPECT_EQ(host::fieldNames(out.get()), host::fieldNames(before.get()));
    for (const char *name : {"H", "Label"})
        EXPECT_TRUE(host::identical(host::field(out.get(), name), host::field(before.get(), name))) << name;
    const size_t n = c.n();
    struct Plane {
        const char *name;
        size_t planes;
    };
    for (const Plane &p : {Plane{"Mu", 3}, Plane{"C", 9}, Plane{"Pi", 1}}) {
        EXPECT_EQ(host::dimensionsOf(host::field(out.get(), p.name)), host::dimensionsOf(host::field(before.get(), p.name)));
        const std::vector<double> o = values(host::field(out.get(), p.name)), b = values(host::field(before.get(), p.name));
        EXPECT_TRUE(sameBits(std::vector<double>(o.begin() + p.planes * n, o.end()),
                             std::vector<double>(b.begin() + p.planes * n, b.end())))
            << p.name << " beyond its planes";
        EXPECT_FALSE(sameBits(o, b)) << p.name << " is smoothed";
    }
    expectSameBits(Planes(out.get(), n), referenceSmoothing(c), "record with spare elements");
}

TEST(Quellant, GivesBackAllItsScratch) {
    const Call c = randomCall(6, 5, 3, 14, 1.0);
    const size_t live = host::liveBuffers();
    runQuellant(c);
    EXPECT_EQ(host::lastCall().buffersTaken, 7u) << "three sums, the product plane and the three window tables";
    EXPECT_EQ(host::lastCall().buffersLeft, 0u);
    EXPECT_EQ(host::lastCall().arraysReclaimed, 0u);
    EXPECT_EQ(host::liveBuffers(), live);
}

TEST(Quellant, EmptyImageGivesBackTheRecordCopy) {
    Call c = randomCall(0, 0, 3, 15, 1.0);
    const host::Array out = runQuellant(c);
    EXPECT_TRUE(host::identical(out.get(), c.record.get()));
    EXPECT_EQ(host::lastCall().buffersLeft, 0u);
}

TEST(Quellant, RefusesWhatItWouldMisreadWithAMessageNamingTheArgument) {
    const Call good = randomCall(4, 3, 3, 16, 1.0);
    const int32_t N = good.pixels();
    auto with = [&](const char *name, host::Array value) { return withField(good.record.get(), name, std::move(value)); };
    auto withH = [&](double H) { return with("H", scalar(H)); };
    struct Case {
        host::Array record, X, Y, W; // null: the good one
        std::string message;
    };
    std::vector<Case> cases;
    auto add = [&](host::Array record, host::Array X, host::Array Y, host::Array W, const std::string &message) {
        cases.push_back({std::move(record), std::move(X), std::move(Y), std::move(W), message});
    };
    const std::string record = "Quellant: input 1 (smoothing record) ";
    const std::string field = record + "field ";
    for (const char *name : {"Mu", "C", "Pi", "H"})
        add(withoutField(good.record.get(), name), nullptr, nullptr, nullptr, record + "has no field " + name + "\n");
    add(with("Mu", host::createNumeric({N, 3 - 1})), nullptr, nullptr, nullptr,
        field + "Mu must be a real double array of at least 36 elements, got double 12 x 2\n");
    add(with("C", host::createNumeric({9 * N - 1, 1})), nullptr, nullptr, nullptr,
        field + "C must be a real double array of at least 108 elements, got double 107 x 1\n");
    add(with("Pi", host::createNumeric({1, N - 1})), nullptr, nullptr, nullptr,
        field + "Pi must be a real double array of at least 12 elements, got double 1 x 11\n");
    add(with("Pi", host::createNumeric({1, N}, mxSINGLE_CLASS)), nullptr, nullptr, nullptr,
        field + "Pi must be a real double array of at least 12 elements, got single 1 x 12\n");
    add(with("C", host::createSparse(9 * N, 1, {2.0})), nullptr, nullptr, nullptr,
        field + "C must be a real double array of at least 108 elements, got sparse double 108 x 1\n");
    add(with("Mu", host::createCell({N, 3})), nullptr, nullptr, nullptr,
        field + "Mu must be a real double array of at least 36 elements, got cell 12 x 3\n");
    add(with("H", host::createNumeric({0, 1})), nullptr, nullptr, nullptr,
        field + "H must be a real double array of at least 1 element, got double 0 x 1\n");
    add(with("H", host::createFunctionHandle()), nullptr, nullptr, nullptr,
        field + "H must be a real double array of at least 1 element, got function_handle 1 x 1\n");
    // A bandwidth whose kernel coefficient -1/(2 H^2) is not a finite,
    // non-zero number; 1e-154 is about the smallest that still has one.
    struct Bandwidth {
        double H;
        const char *printed;
    };
    for (const Bandwidth &b : {Bandwidth{0.0, "0"}, Bandwidth{-0.0, "-0"}, Bandwidth{1e-155, "1e-155"},
                               Bandwidth{1e200, "1e+200"}, Bandwidth{std::numeric_limits<double>::quiet_NaN(), "nan"},
                               Bandwidth{-std::numeric_limits<double>::infinity(), "-inf"}})
        add(withH(b.H), nullptr, nullptr, nullptr,
            field + "H must be finite with -1/(2 H^2) finite and non-zero, got " + b.printed + "\n");
    add(scalar(1.0), nullptr, nullptr, nullptr, record + "must be a struct with at least one element, got double 1 x 1\n");
    add(host::createStruct({0, 0}), nullptr, nullptr, nullptr,
        record + "must be a struct with at least one element, got struct 0 x 0\n");
    add(nullptr, host::createStruct(), nullptr, nullptr, "Quellant: input 2 (map X) must be a real double matrix, got struct 1 x 1\n");
    add(nullptr, host::createNumeric({4, 3}, mxUINT8_CLASS), nullptr, nullptr,
        "Quellant: input 2 (map X) must be a real double matrix, got uint8 4 x 3\n");
    add(nullptr, host::createNumeric({4, 3, 2}), nullptr, nullptr,
        "Quellant: input 2 (map X) must be a real double matrix, got double 4 x 3 x 2\n");
    add(nullptr, host::createFunctionHandle(), nullptr, nullptr,
        "Quellant: input 2 (map X) must be a real double matrix, got function_handle 1 x 1\n");
    add(nullptr, nullptr, host::createNumeric({N - 1, 1}), nullptr,
        "Quellant: input 3 (map Y) must be a real double array of at least 12 elements, got double 11 x 1\n");
    add(nullptr, nullptr, host::createNumeric({4, 3}, mxINT32_CLASS), nullptr,
        "Quellant: input 3 (map Y) must be a real double array of at least 12 elements, got int32 4 x 3\n");
    add(nullptr, nullptr, host::createComplex({4, 3}), nullptr,
        "Quellant: input 3 (map Y) must be a real double array of at least 12 elements, got complex double 4 x 3\n");
    const std::string window = "Quellant: input 4 (weight window) must be a ";
    add(nullptr, nullptr, nullptr, host::createNumeric({3, 2}), window + "square real double matrix, got double 3 x 2\n");
    add(nullptr, nullptr, nullptr, host::createNumeric({3, 5}), window + "square real double matrix, got double 3 x 5\n");
    add(nullptr, nullptr, nullptr, host::createNumeric({3, 3, 2}), window + "real double matrix, got double 3 x 3 x 2\n");
    add(nullptr, nullptr, nullptr, host::createNumeric({3, 3}, mxSINGLE_CLASS),
        window + "real double matrix, got single 3 x 3\n");
    add(nullptr, nullptr, nullptr, host::createSparse(3, 3, {1.0}), window + "real double matrix, got sparse double 3 x 3\n");
    // Huge sparse windows with one non-zero: refused by class, or for an
    // element count beyond 32-bit sizes before their sizes are even asked.
    add(nullptr, nullptr, nullptr, host::createSparse(40000, 40000, {1.0}),
        window + "real double matrix, got sparse double 40000 x 40000\n");
    add(nullptr, nullptr, nullptr, host::createSparse(50000, 50000, {1.0}),
        "Quellant: input 4 (weight window) is too large: sparse double with 2500000000 elements, which 32-bit "
        "sizes do not reach\n");

    host::Plugin quellant(pluginPath("Quellant"));
    for (const Case &c : cases)
        expectRefused(quellant, 1,
                      {c.record ? c.record.get() : good.record.get(), c.X ? c.X.get() : good.X.get(),
                       c.Y ? c.Y.get() : good.Y.get(), c.W ? c.W.get() : good.W.get()},
                      c.message);
    expectRefused(quellant, 1, {good.record.get(), good.X.get(), good.Y.get()},
                  "Quellant: 4 inputs expected (the smoothing record, maps X and Y, the weight window), got 3\n");
    expectRefused(quellant, 2, {good.record.get(), good.X.get(), good.Y.get(), good.W.get()},
                  "Quellant: at most 1 output, 2 requested\n");
}

TEST(Quellant, AcceptsTheSmallestBandwidthWithAKernelAndAWindowWithoutRows) {
    // 1e-154: coef about -5e307, finite; a 0 x 5 window has no entries, so
    // every pixel keeps its own values.
    const Call small = randomCall(3, 3, 3, 17, 1e-154);
    EXPECT_NO_THROW(runQuellant(small));
    Call empty = randomCall(3, 3, 0, 18, 1.0);
    empty.W = host::createNumeric({0, 5});
    expectSameBits(Planes(runQuellant(empty).get(), empty.n()), ownValues(empty), "0 x 5 window");
}

#ifndef _WIN32 // ELF files; tests/windows checks the Windows export tables
TEST(Quellant, PluginExportsOnlyMexFunctionAndNeedsNoLapack) {
    std::vector<std::string> files = {pluginPath("Quellant")};
#if BACKDROP_WITH_OCTAVE
    files.push_back(std::string(BACKDROP_OCTAVE_PLUGIN_DIR) + "/Quellant.mex");
#endif
    for (const std::string &file : files) {
        std::set<std::string> names = definedDynamicSymbols(file);
        names.erase("MEX"); // the version definition itself
        EXPECT_EQ(names, (std::set<std::string>{"mexFunction@@MEX"})) << file;
        // Only the libraries it needs, not the search path (a build folder may be named for LAPACK).
        const std::string needed = commandOutput("readelf -d '" + file + "' | grep NEEDED");
        EXPECT_NE(needed.find("libc.so"), std::string::npos) << file;
        EXPECT_EQ(needed.find("lapack"), std::string::npos) << file;
        EXPECT_EQ(needed.find("blas"), std::string::npos) << file;
    }
    host::Plugin quellant(pluginPath("Quellant"));
    EXPECT_EQ(quellant.version(), "");
    EXPECT_NE(commandOutput("readelf -d '" + pluginPath("Quellant") + "'").find(BACKDROP_PLUGIN_HOST_LIBRARY),
              std::string::npos);
}
#endif
