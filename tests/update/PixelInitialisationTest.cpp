// The restart of a pixel's Gaussian after too many foreground frames: when
// Veltrano's trigger fires over a sequence of frames, the state the restart
// leaves, and that the frame which triggered it is scored with the restarted
// Gaussian. The restart routine is also linked in and called directly.
#include "Records.h"
#include "Refusal.h"

#include "FrameUpdate.h"
#include "PixelInitialisation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace backdrop;
using namespace backdrop::test;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every pixel starts with a tight Gaussian at kBack and a foreground colour
// at kFore, so a restart moves the Gaussian far.
const unsigned char kBack = 10, kFore = 200;

host::Array makeRecord(int32_t N, double Z, double counter, const double noise[3] = nullptr) {
    const double s[3] = {noise ? noise[0] : 4.0, noise ? noise[1] : 9.0, noise ? noise[2] : 16.0};
    const double c = 2.0; // stored covariance diag(c); InvC and LogDetC describe diag(c + s)
    std::vector<double> Pi, Mu, MuFore, C, InvC, LogDetC, Den, Counter;
    for (int32_t p = 0; p < N; ++p) {
        Pi.insert(Pi.end(), {0.6, 0.3});
        for (int k = 0; k < 3; ++k) {
            Mu.push_back(kBack + k);
            MuFore.push_back(kFore - k);
        }
        for (int i = 0; i < 9; ++i) {
            C.push_back(i % 4 == 0 ? c : 0.0);
            InvC.push_back(i % 4 == 0 ? 1.0 / (c + s[i / 4]) : 0.0);
        }
        LogDetC.push_back(std::log((c + s[0]) * (c + s[1]) * (c + s[2])));
        Den.push_back(1.0 / 16581375.0);
        Counter.push_back(counter);
    }
    ModelSettings settings;
    settings.Noise[0] = s[0];
    settings.Noise[1] = s[1];
    settings.Noise[2] = s[2];
    settings.Z = Z;
    return modelRecord(N, settings,
                       {{"Pi", Pi}, {"Mu", Mu}, {"MuFore", MuFore}, {"C", C}, {"InvC", InvC}, {"LogDetC", LogDetC},
                        {"Den", Den}, {"Counter", Counter}});
}

// A frame of one column, pixel p showing kinds[p]: 'B' the record's
// background mean (kBack + k in channel k), 'F' its foreground colour
// (kFore - k).
host::Array makeFrame(const std::string &kinds) {
    const int32_t N = static_cast<int32_t>(kinds.size());
    host::Array frame = host::createNumeric({N, 1, 3}, mxUINT8_CLASS);
    auto *bytes = static_cast<unsigned char *>(mxGetData(frame.get()));
    for (int32_t p = 0; p < N; ++p)
        for (int k = 0; k < 3; ++k) bytes[p + N * k] = kinds[p] == 'B' ? kBack + k : kFore - k;
    return frame;
}

std::vector<host::Array> runVeltrano(const mxArray *record, const mxArray *frame) {
    static host::Plugin veltrano(pluginPath("Veltrano"));
    return veltrano.call(3, {record, frame});
}

host::Array withZ(const mxArray *record, double Z) {
    host::Array copy = host::duplicate(record);
    fieldData(copy.get(), "Z")[0] = Z;
    return copy;
}

// True when all outputs agree, the record's Z field aside.
bool sameOutputs(const std::vector<host::Array> &a, const std::vector<host::Array> &b) {
    for (size_t i = 1; i < a.size(); ++i)
        if (!host::identical(a[i].get(), b[i].get())) return false;
    for (const std::string &name : host::fieldNames(a[0].get()))
        if (name != "Z" && !host::identical(host::field(a[0].get(), name), host::field(b[0].get(), name))) return false;
    return true;
}

// The restart applied by hand to pixel p of a record, through the routine
// the updater calls, as one host call.
void restartPixel(mxArray *record, int32_t p) {
    const host::CallReport report = host::hostCall([&] {
        PixelInitialisation(fieldData(record, "Mu") + 3 * p, fieldData(record, "MuFore") + 3 * p,
                            fieldData(record, "C") + 9 * p, fieldData(record, "InvC") + 9 * p,
                            fieldData(record, "LogDetC") + p, fieldData(record, "Noise"), fieldData(record, "Counter") + p, 3);
    });
    ASSERT_FALSE(report.failed) << report.message;
    EXPECT_EQ(report.buffersLeft, 0u);
}

} // namespace

TEST(PixelInitialisation, FiresOnTheFrameAfterMoreThanZForegroundFrames) {
    // F: the pixel shows its foreground colour, B: its background mean. A
    // frame "fires" when its outputs differ from those of the same call with
    // the trigger disabled.
    struct Case {
        double Z, counter;
        const char *frames;
        const char *fires; // '1' where the restart runs at the start of the frame
    };
    const Case cases[] = {
        {0.0, 0, "FFFF", "0100"},
        {0.5, 0, "FFFF", "0100"},
        {-0.5, 0, "FFFF", "0100"},
        {2.9, 0, "FFFFFF", "000100"},
        {2.9, 0, "FFBFFFB", "0000001"}, // the background frame resets the count; the last fires whatever it shows
        {0.0, 0, "FBB", "011"},         // fires on a background frame, which is then foreground to the new mean
        {-1.0, 0, "FFFF", "1111"},      // a Counter of 0 already exceeds -1
        {-1.0, kNaN, "FF", "00"},       // a Counter that is not a number never fires
    };
    for (const Case &c : cases) {
        host::Array record = makeRecord(1, c.Z, c.counter);
        std::string fired;
        for (const char *f = c.frames; *f; ++f) {
            host::Array frame = makeFrame(std::string(1, *f));
            std::vector<host::Array> out = runVeltrano(record.get(), frame.get());
            EXPECT_EQ(host::lastCall().buffersLeft, 0u);
            host::Array never = withZ(record.get(), 1e9);
            fired += sameOutputs(out, runVeltrano(never.get(), frame.get())) ? '0' : '1';
            record = std::move(out[0]);
        }
        EXPECT_EQ(fired, c.fires) << "Z " << c.Z << ", frames " << c.frames;
    }
}

TEST(PixelInitialisation, RestartsFromTheForegroundColourAndTheNoiseAlone) {
    struct Case {
        double noise[3];
        double logDet; // ln s0 + ln s1 + ln s2
    };
    const Case cases[] = {
        {{4, 9, 16}, std::log(4.0) + std::log(9.0) + std::log(16.0)},
        {{1, 1, 1}, 0.0},
        {{0.25, 1e-6, 300}, std::log(0.25) + std::log(1e-6) + std::log(300.0)},
    };
    for (const Case &c : cases) {
        host::Array record = makeRecord(1, 0, 5, c.noise);
        // A full, non-diagonal start, so every element has to be rewritten.
        for (int i = 0; i < 9; ++i) fieldData(record.get(), "C")[i] = 1.0 + i % 3 + i / 3;
        for (int i = 0; i < 9; ++i) fieldData(record.get(), "InvC")[i] = -3.0;
        host::Array before = host::duplicate(record.get());
        restartPixel(record.get(), 0);

        const mxArray *r = record.get();
        EXPECT_EQ(fieldData(r, "Counter")[0], 0.0);
        EXPECT_EQ(values(host::field(r, "Mu")), values(host::field(before.get(), "MuFore")));
        EXPECT_EQ(values(host::field(r, "MuFore")), values(host::field(before.get(), "Mu")));
        const double *s = c.noise;
        EXPECT_EQ(values(host::field(r, "C")), (std::vector<double>{s[0], 0, 0, 0, s[1], 0, 0, 0, s[2]}));
        const double *inv = fieldData(r, "InvC");
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) {
                const double want = row == col ? 1.0 / s[row] : 0.0;
                EXPECT_NEAR(inv[row + 3 * col], want, 4e-16 * (1.0 / s[0] + 1.0 / s[1] + 1.0 / s[2]))
                    << "InvC(" << row << ", " << col << ")";
            }
        EXPECT_NEAR(fieldData(r, "LogDetC")[0], c.logDet, 1e-14);
        for (const char *untouched : {"Pi", "Den", "Min", "Max", "Noise", "Z", "CurrentFrame", "Epsilon"})
            EXPECT_TRUE(host::identical(host::field(r, untouched), host::field(before.get(), untouched))) << untouched;
    }
}

TEST(PixelInitialisation, NoiseWithoutAPositiveVarianceLeavesADegenerateGaussian) {
    struct Case {
        double noise[3];
        bool minusInfinity; // otherwise not a number
    };
    for (const Case c : {Case{{0, 9, 16}, true}, Case{{4, -9, 16}, false}}) {
        host::Array record = makeRecord(1, 0, 5, c.noise);
        restartPixel(record.get(), 0);
        const double logDet = fieldData(record.get(), "LogDetC")[0];
        if (c.minusInfinity)
            EXPECT_TRUE(std::isinf(logDet) && logDet < 0) << logDet;
        else
            EXPECT_TRUE(std::isnan(logDet)) << logDet;
    }
}

TEST(PixelInitialisation, TheTriggeringFrameIsScoredAndLearnedWithTheRestartedGaussian) {
    // Pixels 0 and 2 are due for a restart (Counter 3 above Zt 2), 1 and 3 are
    // not (Counter 2). All show their foreground colour.
    const double Z = 2.9;
    host::Array record = makeRecord(4, Z, 2);
    fieldData(record.get(), "Counter")[0] = 3;
    fieldData(record.get(), "Counter")[2] = 3;
    host::Array before = host::duplicate(record.get());
    host::Array frame = makeFrame("FFFF");
    std::vector<host::Array> out = runVeltrano(record.get(), frame.get());
    EXPECT_EQ(host::lastCall().buffersLeft, 0u);
    EXPECT_GT(host::lastCall().buffersTaken, 1u) << "the restarts take scratch of their own";
    EXPECT_TRUE(host::identical(record.get(), before.get()));

    // The same frame on the record restarted beforehand, with the trigger off.
    host::Array restarted = withZ(record.get(), 1e9);
    restartPixel(restarted.get(), 0);
    restartPixel(restarted.get(), 2);
    std::vector<host::Array> want = runVeltrano(restarted.get(), frame.get());
    EXPECT_TRUE(sameOutputs(out, want));

    // What that means for the maps: the foreground colour is now background.
    const double *background = mxGetPr(out[1].get());
    for (int p = 0; p < 4; ++p) {
        const bool due = p % 2 == 0;
        if (due)
            EXPECT_GT(background[p], 0.99) << p;
        else
            EXPECT_LT(background[p], 1e-6) << p;
        EXPECT_EQ(fieldData(out[0].get(), "Counter")[p], due ? 0.0 : 3.0) << p;
    }
}

TEST(PixelInitialisation, NoiseThatIsNotFiniteIsRefusedBeforeAnyFactorisation) {
    // An infinite variance would make the SVD of diag(Noise) run for ever, a
    // NaN one fail inside LAPACK: both are refused before the first pixel,
    // with nothing printed and the input as it was.
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double noise[3];
        const char *message;
    };
    const Case cases[] = {
        {{kNaN, 9, 16}, "Veltrano: input 1 (model record) field Noise must hold finite values, got nan at element 1\n"},
        {{4, inf, 16}, "Veltrano: input 1 (model record) field Noise must hold finite values, got inf at element 2\n"},
    };
    host::Plugin veltrano(pluginPath("Veltrano"));
    for (const Case &c : cases) {
        host::Array record = makeRecord(2, -1, 0, c.noise);
        host::Array frame = makeFrame("FB");
        host::ConsoleCapture console;
        expectRefused(veltrano, 3, {record.get(), frame.get()}, c.message);
        EXPECT_EQ(console.text(), "");
    }
}
