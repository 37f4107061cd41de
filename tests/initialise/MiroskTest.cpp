// Mirosk on the embedded host: every written field against a per-pixel
// reference over a training clip, the exact values the model starts from,
// what it leaves alone, and the inputs it refuses.
#include "TestSupport.h"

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

struct Counts {
    double G = 1, U = 1, K = 2; // as the record holds them; used truncated
};

int whole(double count) { return static_cast<int>(count); }

// A record for N pixels with the fields sized for the truncated counts,
// every element distinct (values Mirosk must not depend on, or must pass
// through); `shaped` stores the same elements in other host shapes.
host::Array makeRecord(int32_t N, const Counts &c, bool shaped = false) {
    const int32_t G = whole(c.G), U = whole(c.U), K = whole(c.K);
    host::Array record = host::createStruct();
    double garbage = -7.25;
    auto add = [&](const char *name, int32_t block) {
        std::vector<double> v(static_cast<size_t>(block) * N);
        for (double &x : v) x = (garbage -= 1.5);
        const std::vector<int32_t> dims = shaped ? std::vector<int32_t>{1, block, N} : std::vector<int32_t>{block, N};
        host::setField(record.get(), name, host::createDouble(dims, v));
    };
    host::setField(record.get(), "NumCompGauss", scalar(c.G));
    host::setField(record.get(), "NumCompUnif", scalar(c.U));
    host::setField(record.get(), "NumComp", scalar(c.K));
    host::setField(record.get(), "Epsilon", scalar(0.05));
    add("Pi", K);
    add("Mu", 3 * G);
    add("MuFore", 3);
    add("C", 9 * G);
    add("InvC", 9 * G);
    add("LogDetC", G);
    add("Min", 3 * U);
    add("Max", 3 * U);
    add("Den", U);
    add("Counter", 1);
    host::setField(record.get(), "Noise", host::createDouble({3, 1}, {4, 9, 16}));
    host::setField(record.get(), "Z", scalar(12.5));
    host::setField(record.get(), "CurrentFrame", scalar(17));
    host::setField(record.get(), "Label", host::createDouble({1, 2}, {1, 2})); // a field Mirosk does not know
    return record;
}

using Sample = std::function<unsigned char(int32_t r, int32_t c, int ch, int32_t f)>;

host::Array makeClip(int32_t R, int32_t W, int32_t T, const Sample &sample) {
    host::Array clip = host::createNumeric({R, W, 3, T}, mxUINT8_CLASS);
    auto *bytes = static_cast<unsigned char *>(mxGetData(clip.get()));
    const int32_t N = R * W;
    for (int32_t f = 0; f < T; ++f)
        for (int ch = 0; ch < 3; ++ch)
            for (int32_t c = 0; c < W; ++c)
                for (int32_t r = 0; r < R; ++r) bytes[r + R * c + N * ch + 3 * N * f] = sample(r, c, ch, f);
    return clip;
}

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

Gaussian referenceGaussian(const std::vector<std::array<double, 3>> &x) {
    const double inv = 1.0 / static_cast<double>(x.size());
    Gaussian g{};
    for (int e = 0; e < 3; ++e) {
        double sum = 0.0;
        for (const auto &s : x) sum = sum + s[e];
        g.Mu[e] = sum * inv;
    }
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) {
            double sum = 0.0;
            for (const auto &s : x) sum = sum + (s[row] - g.Mu[row]) * (s[col] - g.Mu[col]);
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
    for (double v : w) g.LogDetC = std::log(v) + g.LogDetC;
    return g;
}

// The record Mirosk should return for `input` and a clip of N pixels.
host::Array expectedRecord(const mxArray *input, const host::Array &clip, const Counts &c) {
    const std::vector<int32_t> dims = host::dimensionsOf(clip.get());
    const int32_t N = dims[0] * dims[1], T = dims.size() > 3 ? dims[3] : 1;
    const auto *bytes = static_cast<const unsigned char *>(mxGetData(clip.get()));
    const int32_t G = whole(c.G), U = whole(c.U), K = whole(c.K);
    host::Array want = host::duplicate(input);
    const mxArray *w = want.get();
    fieldData(w, "CurrentFrame")[0] = 0.0;
    for (int32_t p = 0; p < N; ++p) {
        std::vector<std::array<double, 3>> x(T);
        for (int32_t f = 0; f < T; ++f)
            for (int ch = 0; ch < 3; ++ch) x[f][ch] = bytes[p + N * ch + 3 * N * f];
        const Gaussian g = G > 0 ? referenceGaussian(x) : Gaussian{};
        for (int j = 0; j < G + U; ++j) fieldData(w, "Pi")[p * K + j] = 1.0 / K;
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
            fieldData(w, "Den")[p * U + k] = 1.0 / 16581375.0;
        }
    }
    return want;
}

void expectSameRecord(const mxArray *got, const mxArray *want, const std::string &what) {
    ASSERT_EQ(host::fieldNames(got), host::fieldNames(want)) << what;
    for (const std::string &name : host::fieldNames(want)) {
        const mxArray *a = host::field(got, name), *b = host::field(want, name);
        EXPECT_EQ(host::dimensionsOf(a), host::dimensionsOf(b)) << what << ": " << name;
        const std::vector<double> va = values(a), vb = values(b);
        ASSERT_EQ(va.size(), vb.size()) << what << ": " << name;
        for (size_t i = 0; i < va.size(); ++i)
            if (bits(va[i]) != bits(vb[i])) {
                ADD_FAILURE() << what << ": " << name << "[" << i << "] is " << va[i] << ", expected " << vb[i];
                break;
            }
    }
}

host::Array randomClip(int32_t R, int32_t W, int32_t T, unsigned seed) {
    std::mt19937 rng(seed);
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
    host::Array clip = randomClip(3, 4, 5, 2);
    for (const Case &c : cases) {
        host::Array record = makeRecord(12, c.counts, c.shaped);
        host::Array before = host::duplicate(record.get());
        host::Array out = runMirosk(record.get(), clip.get());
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
        const host::Array &clip;
        std::vector<double> Mu, C, InvC;
        double LogDetC;
    };
    const Case cases[] = {
        {constant, {40, 140, 240}, identity, identity, 0.0},
        {twoFrames, {1, 7, 14}, {2, 0, 0, 0, 1, 0, 0, 0, 1}, {0.5, 0, 0, 0, 1, 0, 0, 0, 1}, 0.6931471805599453},
    };
    for (const Case &c : cases) {
        const std::vector<int32_t> dims = host::dimensionsOf(c.clip.get());
        host::Array out = runMirosk(makeRecord(dims[0] * dims[1], Counts{}).get(), c.clip.get());
        const mxArray *r = out.get();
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
    std::memcpy(mxGetData(three.get()), mxGetData(four.get()), 18);
    ASSERT_EQ(host::dimensionsOf(three.get()).size(), 3u);
    host::Array record = makeRecord(6, Counts{});
    host::Array out = runMirosk(record.get(), three.get());
    expectSameRecord(out.get(), expectedRecord(record.get(), four, Counts{}).get(), "rows x cols x 3");
    EXPECT_EQ(std::vector<double>(fieldData(out.get(), "C"), fieldData(out.get(), "C") + 9),
              (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(Mirosk, ClipWithoutPixelsOnlyResetsTheFrameCount) {
    host::Array record = makeRecord(0, Counts{});
    for (const std::vector<int32_t> &dims : {std::vector<int32_t>{0, 4, 3, 2}, std::vector<int32_t>{3, 0}}) {
        host::Array clip = host::createNumeric(dims, mxUINT8_CLASS);
        host::Array out = runMirosk(record.get(), clip.get());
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
    auto withField = [&](const char *name, host::Array value) {
        host::Array r = host::duplicate(record.get());
        host::setField(r.get(), name, std::move(value));
        return r;
    };
    auto without = [&](const char *name) {
        host::Array r = host::createStruct();
        for (const std::string &f : host::fieldNames(record.get()))
            if (f != name) host::setField(r.get(), f, host::duplicate(host::field(record.get(), f)));
        return r;
    };
    struct Case {
        host::Array record, clip;
        std::string message;
    };
    std::vector<Case> cases;
    auto add = [&](host::Array r, host::Array c, const std::string &m) {
        cases.push_back({std::move(r), std::move(c), m});
    };
    add(host::duplicate(record.get()), host::createNumeric({2, 3, 3, 0}, mxUINT8_CLASS),
        "clip: no frames to estimate the model from\n");
    add(host::duplicate(record.get()), host::createNumeric({2, 3}, mxUINT8_CLASS),
        "clip: uint8 rows x cols x 3 x frames expected\n");
    add(host::duplicate(record.get()), host::createNumeric({2, 3, 1, 4}, mxUINT8_CLASS),
        "clip: uint8 rows x cols x 3 x frames expected\n");
    add(host::duplicate(record.get()), host::createNumeric({2, 3, 4, 4}, mxUINT8_CLASS),
        "clip: uint8 rows x cols x 3 x frames expected\n");
    add(host::duplicate(record.get()), host::createNumeric({2, 3, 3, 2, 2}, mxUINT8_CLASS),
        "clip: uint8 rows x cols x 3 x frames expected\n");
    add(without("Den"), host::duplicate(clip.get()), "model record: field Den is missing\n");
    add(without("CurrentFrame"), host::duplicate(clip.get()), "model record: field CurrentFrame is missing\n");
    add(withField("Mu", host::createDouble({3, 5}, std::vector<double>(15, 0.0))), host::duplicate(clip.get()),
        "model record: field Mu has 15 elements, 18 needed\n");
    // Fewer weights than components: the last pixel's would run past the end.
    add(withField("NumCompGauss", scalar(2)), host::duplicate(clip.get()),
        "model record: field Pi has 12 elements, 13 needed\n");
    add(withField("Pi", host::createDouble({2, 1}, {0, 0})), host::duplicate(clip.get()),
        "model record: field Pi has 2 elements, 12 needed\n");
    add(withField("NumComp", scalar(nan)), host::duplicate(clip.get()),
        "model record: NumComp must lie between 1 and 1048576\n");
    add(withField("NumComp", scalar(0.5)), host::duplicate(clip.get()),
        "model record: NumComp must lie between 1 and 1048576\n");
    add(withField("NumCompGauss", scalar(-1)), host::duplicate(clip.get()),
        "model record: NumCompGauss must lie between 0 and 1048576\n");
    add(withField("NumCompUnif", scalar(1e12)), host::duplicate(clip.get()),
        "model record: NumCompUnif must lie between 0 and 1048576\n");

    for (const Case &c : cases) {
        host::Array before = host::duplicate(c.record.get());
        try {
            runMirosk(c.record.get(), c.clip.get());
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const host::PluginError &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_TRUE(host::identical(c.record.get(), before.get())) << c.message;
    }
    try {
        mirosk().call(1, {record.get()});
        ADD_FAILURE() << "one input accepted";
    } catch (const host::PluginError &e) {
        EXPECT_EQ(std::string(e.what()), "two inputs expected: the model record and a uint8 training clip\n");
    }
}

TEST(Mirosk, ReportsItsInterfaceLevel) {
#ifdef _WIN32
    EXPECT_EQ(mirosk().version(), "") << "a Windows plug-in exports mexFunction alone";
#else
    EXPECT_EQ(mirosk().version(), "MATLAB R14 native");
#endif
}
