// Mirosk on the embedded host: every written field against a per-pixel
// reference over a training clip, the exact values the model starts from,
// what it leaves alone, and the inputs it refuses.
#include "Records.h"
#include "Refusal.h"

#include "MatesLap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

using namespace backdrop;
using namespace backdrop::test;

namespace {

// Doubles, so that a test can store a fraction such as 2.9. The defaults have K = G + U, the
// smallest K that Mirosk accepts for those components.
struct Counts {
    double G = 1, U = 1, K = 2; // as the record holds them; used truncated
};

// The cast drops the fraction toward zero: 2.9 gives 2 and -0.5 gives 0. It is undefined for NaN
// and for values outside int, so counts meant to be refused must not pass through here.
int whole(double count) { return static_cast<int>(count); }

// A record for N pixels with the fields sized for the truncated counts,
// every element distinct (values Mirosk must not depend on, or must pass
// through); `shaped` stores the same elements in other host shapes.
host::Array makeRecord(int32_t N, const Counts &c, bool shaped = false) {
    ModelSettings settings;
    settings.NumCompGauss = c.G;
    settings.NumCompUnif = c.U;
    settings.NumComp = c.K;
    settings.Z = 12.5;
    // Not zero, so that the reset to 0 shows in the result.
    settings.CurrentFrame = 17;
    // Steps of 1.5 from -7.25 (-8.75, -10.25, ...) are exact in binary and negative, so they
    // cannot be mistaken for the bounds, weights or densities Mirosk writes.
    double garbage = -7.25;
    host::Array record = modelRecord(N, settings, {}, shaped ? FieldShape::Other : FieldShape::BlockByPixel,
                                     [&](const std::string &, size_t) { return garbage -= 1.5; });
    host::setField(record.get(), "Label", host::createDouble({1, 2}, {1, 2})); // a field Mirosk does not know
    return record;
}

using Sample = std::function<unsigned char(int32_t r, int32_t c, int ch, int32_t f)>;

// Samples are stored column by column, then by channel, then by frame. In a 3 x 4 clip, row 1,
// column 2, channel 1, frame 1 is byte 1 + 3*2 + 12*1 + 36*1 = 55.
host::Array makeClip(int32_t R, int32_t W, int32_t T, const Sample &sample) {
    host::Array clip = host::createNumeric({R, W, 3, T}, mxUINT8_CLASS);
    auto *bytes = static_cast<unsigned char *>(mxGetData(clip.get()));
    const int32_t N = R * W;
    // The loops run in storage order with the row fastest, so a sampler that draws random numbers
    // fills the bytes one after another.
    for (int32_t f = 0; f < T; ++f)
        for (int ch = 0; ch < 3; ++ch)
            for (int32_t c = 0; c < W; ++c)
                for (int32_t r = 0; r < R; ++r) bytes[r + R * c + N * ch + 3 * N * f] = sample(r, c, ch, f);
    return clip;
}

// Loaded at the first use and then shared by the tests in this binary, so state kept inside the
// plug-in would carry over from one call to the next.
host::Plugin &mirosk() {
    static host::Plugin plugin(pluginPath("Mirosk"));
    return plugin;
}

host::Array runMirosk(const mxArray *record, const mxArray *clip) {
    std::vector<host::Array> out = mirosk().call(1, {record, clip});
    return std::move(out[0]);
}

// One pixel's Gaussian as the model is defined: sample mean, biased
// covariance plus the identity, summed in frame order from 0.
struct Gaussian {
    double Mu[3], C[9], InvC[9], LogDetC;
};

// Needs at least one sample, since the count is divided into 1. The results are compared for exact
// equality, so the order of the operations here is part of the definition.
Gaussian referenceGaussian(const std::vector<std::array<double, 3>> &x) {
    const double inv = 1.0 / static_cast<double>(x.size());
    Gaussian g{};
    for (int e = 0; e < 3; ++e) {
        double sum = 0.0;
        for (const auto &s : x) sum = sum + s[e];
        // Multiplying by the rounded reciprocal is not the same as dividing: 49 * (1.0 / 49) comes
        // out just below 1. A division here could differ from the plug-in in the last bit.
        g.Mu[e] = sum * inv;
    }
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) {
            double sum = 0.0;
            for (const auto &s : x) sum = sum + (s[row] - g.Mu[row]) * (s[col] - g.Mu[col]);
            // Adding 1 to the diagonal keeps the matrix invertible when a channel never changes.
            // For samples 0 and 2 the mean is 1, the squares sum to 2, half of that is 1, and the
            // stored variance is 2.
            g.C[row + 3 * col] = sum * inv + (row == col ? 1.0 : 0.0);
        }
    // The inverse and eigenvalues come from the toolkit routines the model is
    // defined by.
    double w[3], V[9];
    host::hostCall([&] {
        InverseNorm(g.C, g.InvC, nullptr, nullptr, 3, 3);
        EigValVec(g.C, w, V, 3);
    });
    g.LogDetC = 0.0;
    // The log of a determinant is the sum of the logs of the eigenvalues: 2, 1 and 1 give ln 2,
    // about 0.693. Adding the logs avoids forming the product.
    for (double v : w) g.LogDetC = std::log(v) + g.LogDetC;
    return g;
}

// The record Mirosk should return for `input` and a clip of N pixels.
host::Array expectedRecord(const mxArray *input, const host::Array &clip, const Counts &c) {
    const std::vector<int32_t> dims = host::dimensionsOf(clip.get());
    // A clip of three dimensions counts as one frame. The dimensions are read without a check, so
    // a clip passed here needs at least two.
    const int32_t N = dims[0] * dims[1], T = dims.size() > 3 ? dims[3] : 1;
    const auto *bytes = static_cast<const unsigned char *>(mxGetData(clip.get()));
    const int32_t G = whole(c.G), U = whole(c.U), K = whole(c.K);
    // Starting from a copy means that whatever is not written below is expected to come back
    // unchanged, unknown fields included.
    host::Array want = host::duplicate(input);
    const mxArray *w = want.get();
    fieldData(w, "CurrentFrame")[0] = 0.0;
    for (int32_t p = 0; p < N; ++p) {
        std::vector<std::array<double, 3>> x(T);
        for (int32_t f = 0; f < T; ++f)
            for (int ch = 0; ch < 3; ++ch) x[f][ch] = bytes[p + N * ch + 3 * N * f];
        const Gaussian g = G > 0 ? referenceGaussian(x) : Gaussian{};
        // Weights are spaced by K but only G + U of them are written, each 1 / K. With K = 4 and G
        // + U = 2, pixel 1 gets 0.25 at indices 4 and 5, while 6 and 7 keep their old values.
        for (int j = 0; j < G + U; ++j) fieldData(w, "Pi")[p * K + j] = 1.0 / K;
        // Each Gaussian slot of a pixel receives the same estimate. These fields are spaced by G,
        // not K, so the offset is 3 or 9 times p * G + j.
        for (int j = 0; j < G; ++j) {
            std::copy(g.Mu, g.Mu + 3, fieldData(w, "Mu") + 3 * (p * G + j));
            std::copy(g.C, g.C + 9, fieldData(w, "C") + 9 * (p * G + j));
            std::copy(g.InvC, g.InvC + 9, fieldData(w, "InvC") + 9 * (p * G + j));
            fieldData(w, "LogDetC")[p * G + j] = g.LogDetC;
        }
        for (int k = 0; k < U; ++k) {
            for (int e = 0; e < 3; ++e) {
                fieldData(w, "Min")[3 * (p * U + k) + e] = 0.0;
                fieldData(w, "Max")[3 * (p * U + k) + e] = 255.0;
            }
            // The density of a uniform box is one over its volume, and 255 * 255 * 255 is
            // 16581375.
            fieldData(w, "Den")[p * U + k] = 1.0 / 16581375.0;
        }
    }
    return want;
}

// The ASSERT lines leave this function alone, not the calling test, so a caller's loop goes on to
// its next case.
void expectSameRecord(const mxArray *got, const mxArray *want, const std::string &what) {
    ASSERT_EQ(host::fieldNames(got), host::fieldNames(want)) << what;
    for (const std::string &name : host::fieldNames(want)) {
        const mxArray *a = host::field(got, name), *b = host::field(want, name);
        EXPECT_EQ(host::dimensionsOf(a), host::dimensionsOf(b)) << what << ": " << name;
        const std::vector<double> va = values(a), vb = values(b);
        // The loop below indexes both vectors by the size of the first, so unequal sizes must stop
        // here.
        ASSERT_EQ(va.size(), vb.size()) << what << ": " << name;
        // Exact comparison, without a tolerance. The break reports the first difference in a field
        // and then moves on to the next field.
        for (size_t i = 0; i < va.size(); ++i)
            if (bits(va[i]) != bits(vb[i])) {
                ADD_FAILURE() << what << ": " << name << "[" << i << "] is " << va[i] << ", expected " << vb[i];
                break;
            }
    }
}

// The same seed repeats the clip on one standard library, but the distribution's algorithm is left
// to the library, so the bytes may differ elsewhere. Tests therefore work out expected values from
// the clip and not from stored numbers.
host::Array randomClip(int32_t R, int32_t W, int32_t T, unsigned seed) {
    std::mt19937 rng(seed);
    // Drawn as int and cast afterwards, because the standard does not allow this distribution over
    // unsigned char.
    std::uniform_int_distribution<int> byte(0, 255);
    return makeClip(R, W, T, [&](int32_t, int32_t, int, int32_t) { return static_cast<unsigned char>(byte(rng)); });
}

} // namespace

TEST(Mirosk, FitsEveryPixelFromItsOwnSamplesAndLeavesTheRestAlone) {
    struct Case {
        Counts counts;
        bool shaped;
        const char *what;
    };
    const Case cases[] = {
        {{1, 1, 2}, false, "one Gaussian and one uniform component"},
        {{1, 1, 2.9}, false, "NumComp 2.9 used as 2"},
        {{2, 1, 3}, false, "two Gaussian slots get the same estimate"},
        {{1, 2, 3}, true, "two uniform components, other field shapes"},
        {{0, 1, 1}, false, "no Gaussian: Mu, C, InvC, LogDetC left alone"},
        {{1, 0, 1}, false, "no uniform: Min, Max, Den left alone"},
        {{1, 1, 4}, false, "K above G + U: the last Pi entries keep their values"},
    };
    // 3 x 4 gives the 12 pixels that makeRecord is asked for below; the two must agree.
    host::Array clip = randomClip(3, 4, 5, 2);
    for (const Case &c : cases) {
        host::Array record = makeRecord(12, c.counts, c.shaped);
        // Taken before the call, and the expected record is built from it, so a plug-in that wrote
        // into its input could not hide the change.
        host::Array before = host::duplicate(record.get());
        host::Array out = runMirosk(record.get(), clip.get());
        // Read straight after the run, before expectedRecord makes host calls of its own.
        EXPECT_EQ(host::lastCall().buffersLeft, 0u) << c.what;
        EXPECT_TRUE(host::identical(record.get(), before.get())) << c.what << ": input record changed";
        expectSameRecord(out.get(), expectedRecord(before.get(), clip, c.counts).get(), c.what);
    }
}

TEST(Mirosk, StartsFromTheExactMomentsOfTheClip) {
    // Pixel 0 is constant over four frames (1/4 is exact); pixel 1 changes
    // only in channel 0, from 0 to 2, over two frames.
    host::Array constant = makeClip(1, 2, 4, [](int32_t, int32_t c, int ch, int32_t) {
        return static_cast<unsigned char>(c == 0 ? 40 + 100 * ch : 0);
    });
    host::Array twoFrames = makeClip(1, 1, 2, [](int32_t, int32_t, int ch, int32_t f) {
        return static_cast<unsigned char>(ch == 0 ? 2 * f : 7 * ch);
    });
    const std::vector<double> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Case {
        // A reference, so the clips above must outlive the table.
        const host::Array &clip;
        std::vector<double> Mu, C, InvC;
        double LogDetC;
    };
    // The constant pixel has no variance, which leaves the identity and a log determinant of 0. In
    // the other clip channel 0 deviates by -1 and 1, so its variance is 1, stored as 2; the
    // inverse entry is 0.5 and the log determinant ln 2.
    const Case cases[] = {
        {constant, {40, 140, 240}, identity, identity, 0.0},
        {twoFrames, {1, 7, 14}, {2, 0, 0, 0, 1, 0, 0, 0, 1}, {0.5, 0, 0, 0, 1, 0, 0, 0, 1}, 0.6931471805599453},
    };
    for (const Case &c : cases) {
        const std::vector<int32_t> dims = host::dimensionsOf(c.clip.get());
        // The temporary record lives until the end of the full expression, so its pointer stays
        // valid during the call.
        host::Array out = runMirosk(makeRecord(dims[0] * dims[1], Counts{}).get(), c.clip.get());
        const mxArray *r = out.get();
        // Means and covariances here are small whole numbers that a double holds exactly, so they
        // are compared with ==. InvC and LogDetC come through the inverse, the eigenvalues and a
        // logarithm, so rounding in the last places is allowed.
        EXPECT_EQ(std::vector<double>(fieldData(r, "Mu"), fieldData(r, "Mu") + 3), c.Mu);
        EXPECT_EQ(std::vector<double>(fieldData(r, "C"), fieldData(r, "C") + 9), c.C);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(fieldData(r, "InvC")[i], c.InvC[i], 1e-15) << i;
        EXPECT_NEAR(fieldData(r, "LogDetC")[0], c.LogDetC, 1e-15);
        EXPECT_EQ(std::vector<double>(fieldData(r, "Pi"), fieldData(r, "Pi") + 2), (std::vector<double>{0.5, 0.5}));
        EXPECT_EQ(std::vector<double>(fieldData(r, "Min"), fieldData(r, "Min") + 3), (std::vector<double>{0, 0, 0}));
        EXPECT_EQ(std::vector<double>(fieldData(r, "Max"), fieldData(r, "Max") + 3), (std::vector<double>{255, 255, 255}));
        // The box is 255 wide in each channel, not 256.
        EXPECT_EQ(bits(fieldData(r, "Den")[0]), bits(1.0 / 16581375.0));
        EXPECT_NEAR(fieldData(r, "Den")[0], 6.030862941101084e-08, 1e-22);
    }
}

TEST(Mirosk, OneFrameClipMayComeWithoutItsFourthDimension) {
    host::Array four = randomClip(2, 3, 1, 8);
    host::Array three = host::createNumeric({2, 3, 3}, mxUINT8_CLASS);
    // 2 x 3 pixels of 3 channels in one frame are 18 bytes, laid out alike with or without the
    // fourth dimension.
    std::memcpy(mxGetData(three.get()), mxGetData(four.get()), 18);
    // Makes sure the host really holds three dimensions; otherwise the test would not reach the
    // case it is about.
    ASSERT_EQ(host::dimensionsOf(three.get()).size(), 3u);
    host::Array record = makeRecord(6, Counts{});
    host::Array out = runMirosk(record.get(), three.get());
    expectSameRecord(out.get(), expectedRecord(record.get(), four, Counts{}).get(), "rows x cols x 3");
    // A single sample equals its own mean, so the deviations are zero and the added identity is
    // all that remains.
    EXPECT_EQ(std::vector<double>(fieldData(out.get(), "C"), fieldData(out.get(), "C") + 9),
              (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(Mirosk, ClipWithoutPixelsOnlyResetsTheFrameCount) {
    host::Array record = makeRecord(0, Counts{});
    // The second shape has neither channels nor frames, yet is accepted because it holds no
    // pixels; 2 x 3, which does hold some, is refused in the next test.
    for (const std::vector<int32_t> &dims : {std::vector<int32_t>{0, 4, 3, 2}, std::vector<int32_t>{3, 0}}) {
        host::Array clip = host::createNumeric(dims, mxUINT8_CLASS);
        host::Array out = runMirosk(record.get(), clip.get());
        // Identity with this copy proves that no other field was touched or reshaped.
        host::Array want = host::duplicate(record.get());
        fieldData(want.get(), "CurrentFrame")[0] = 0.0;
        EXPECT_TRUE(host::identical(out.get(), want.get()));
        EXPECT_EQ(host::lastCall().buffersLeft, 0u);
    }
}

TEST(Mirosk, RefusesInputItCannotFitAModelFromAndLeavesItAlone) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    host::Array record = makeRecord(6, Counts{});
    host::Array clip = randomClip(2, 3, 4, 1);
    // Copies the good record with one field replaced, so each refusal can be traced to that field.
    auto with = [&](const char *name, host::Array value) { return withField(record.get(), name, std::move(value)); };
    const std::string shape = "Mirosk: input 2 (clip) must be a uint8 array rows x cols x 3 x frames, got ";
    const std::string field = "Mirosk: input 1 (model record) field ";
    const std::string count = " after truncation toward zero, and below 2^31, got ";
    struct Case {
        // A null entry is swapped for the good record or clip in the loop at the end, which leaves
        // one bad input per case.
        host::Array record, clip; // null: the good one
        std::string message;
    };
    std::vector<Case> cases;
    auto add = [&](host::Array r, host::Array c, const std::string &m) {
        cases.push_back({std::move(r), std::move(c), m});
    };
    // The shape is right but there is nothing to average, so this has its own message instead of
    // the shape one.
    add(nullptr, host::createNumeric({2, 3, 3, 0}, mxUINT8_CLASS),
        "Mirosk: input 2 (clip) must hold at least one frame, got uint8 2 x 3 x 3 x 0\n");
    add(nullptr, host::createNumeric({2, 3}, mxUINT8_CLASS), shape + "uint8 2 x 3\n");
    add(nullptr, host::createNumeric({2, 3, 1, 4}, mxUINT8_CLASS), shape + "uint8 2 x 3 x 1 x 4\n");
    add(nullptr, host::createNumeric({2, 3, 4, 4}, mxUINT8_CLASS), shape + "uint8 2 x 3 x 4 x 4\n");
    add(nullptr, host::createNumeric({2, 3, 3, 2, 2}, mxUINT8_CLASS), shape + "uint8 2 x 3 x 3 x 2 x 2\n");
    add(nullptr, host::createNumeric({2, 3, 3, 4}, mxDOUBLE_CLASS), shape + "double 2 x 3 x 3 x 4\n");
    add(nullptr, host::createNumeric({2, 3, 3, 4}, mxINT8_CLASS), shape + "int8 2 x 3 x 3 x 4\n");
    add(nullptr, host::createFunctionHandle(), shape + "function_handle 1 x 1\n");
    add(nullptr, host::createCell({2, 3, 3}), shape + "cell 2 x 3 x 3\n");
    add(withoutField(record.get(), "Den"), nullptr, "Mirosk: input 1 (model record) has no field Den\n");
    add(withoutField(record.get(), "CurrentFrame"), nullptr,
        "Mirosk: input 1 (model record) has no field CurrentFrame\n");
    add(host::createStruct({0, 0}), nullptr,
        "Mirosk: input 1 (model record) must be a struct with at least one element, got struct 0 x 0\n");
    // Six pixels with one Gaussian need 3 * 6 = 18 values and this has 15. The C case below has
    // all 54 elements but the wrong class.
    add(with("Mu", host::createDouble({3, 5}, std::vector<double>(15, 0.0))), nullptr,
        field + "Mu must be a real double array of at least 18 elements, got double 3 x 5\n");
    add(with("C", host::createNumeric({9, 6}, mxSINGLE_CLASS)), nullptr,
        field + "C must be a real double array of at least 54 elements, got single 9 x 6\n");
    add(with("Min", host::createNumeric({3, 6}, mxUINT8_CLASS)), nullptr,
        field + "Min must be a real double array of at least 18 elements, got uint8 3 x 6\n");
    add(with("Pi", host::createSparse(12, 1, {0.5})), nullptr,
        field + "Pi must be a real double array of at least 12 elements, got sparse double 12 x 1\n");
    add(with("LogDetC", host::createComplex({1, 6})), nullptr,
        field + "LogDetC must be a real double array of at least 6 elements, got complex double 1 x 6\n");
    add(with("NumComp", host::createNumeric({1, 1}, mxINT64_CLASS)), nullptr,
        field + "NumComp must be a real double array of at least 1 element, got int64 1 x 1\n");
    add(with("Pi", host::createDouble({2, 1}, {0, 0})), nullptr,
        field + "Pi must be a real double array of at least 12 elements, got double 2 x 1\n");
    // K below G + U would make one pixel's weights overlap the next one's.
    add(with("NumCompGauss", scalar(2)), nullptr,
        field + "NumComp must be at least 1 and NumCompGauss + NumCompUnif = 3" + count + "2\n");
    // Comparisons with NaN are false, so a check of the form "refuse if below 1" would let it
    // through.
    add(with("NumComp", scalar(nan)), nullptr, field + "NumComp must be at least 1 and NumCompGauss + NumCompUnif = 2" + count + "nan\n");
    // 0.5 truncates to 0, below the minimum of 1, though G + U is just 1. The message shows the
    // value as stored, not the truncated one.
    add(withField(with("NumCompUnif", scalar(0)).get(), "NumComp", scalar(0.5)), nullptr,
        field + "NumComp must be at least 1 and NumCompGauss + NumCompUnif = 1" + count + "0.5\n");
    // -1 stays -1 when truncated and is refused, whereas the -0.5 in a later test becomes 0 and is
    // accepted.
    add(with("NumCompGauss", scalar(-1)), nullptr, field + "NumCompGauss must be at least 0" + count + "-1\n");
    add(with("NumCompUnif", scalar(1e12)), nullptr, field + "NumCompUnif must be at least 0" + count + "1000000000000\n");
    // Components whose slots for all pixels pass 32-bit indices.
    add(withField(with("NumCompGauss", scalar(1e8)).get(), "NumComp", scalar(4e8)), nullptr,
        "Mirosk: input 1 (model record) is too large: the Pi field's rows x cols x NumComp is 2400000000, which "
        "32-bit indices do not reach\n");

    host::Plugin &plugin = mirosk();
    for (const Case &c : cases)
        expectRefused(plugin, 1, {c.record ? c.record.get() : record.get(), c.clip ? c.clip.get() : clip.get()},
                      c.message);
    expectRefused(plugin, 1, {record.get()},
                  "Mirosk: 2 inputs expected (the model record and a uint8 training clip), got 1\n");
    // Both inputs are good here, so the number of outputs is the one reason to refuse.
    expectRefused(plugin, 2, {record.get(), clip.get()}, "Mirosk: at most 1 output, 2 requested\n");
}

TEST(Mirosk, TruncatesCountsTowardZeroAndKeepsWeightsBeyondTheComponents) {
    // NumCompUnif -0.5 is 0 uniform components: Min, Max and Den stay;
    // NumComp 3 with G = 1 keeps each pixel's weights 2 and 3 as they were.
    host::Array record = withField(makeRecord(6, Counts{1, 1, 3}).get(), "NumCompUnif", scalar(-0.5));
    host::Array clip = randomClip(2, 3, 4, 7);
    host::Array out = runMirosk(record.get(), clip.get());
    for (const char *name : {"Min", "Max", "Den"})
        EXPECT_TRUE(host::identical(host::field(out.get(), name), host::field(record.get(), name))) << name;
    const double *in = fieldData(record.get(), "Pi"), *pi = fieldData(out.get(), "Pi");
    for (int p = 0; p < 6; ++p) {
        // The weight is 1 / NumComp even with a single component in use. Pixel 2, for example, has
        // index 6 set to 1/3 while 7 and 8 keep their input bits.
        EXPECT_EQ(pi[3 * p], 1.0 / 3.0) << p;
        EXPECT_EQ(bits(pi[3 * p + 1]), bits(in[3 * p + 1])) << p;
        EXPECT_EQ(bits(pi[3 * p + 2]), bits(in[3 * p + 2])) << p;
    }
}

TEST(Mirosk, ReportsItsInterfaceLevel) {
#ifdef _WIN32
    EXPECT_EQ(mirosk().version(), "") << "a Windows plug-in exports mexFunction alone";
#else
    EXPECT_EQ(mirosk().version(), "MATLAB R14 native");
#endif
}
