// The model record a new video starts from: every field's start value for every pixel.
#include "model/RecordBuilder.h"
#include "RecordSchema.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>
#include <string>

using namespace backdrop;
using namespace backdrop::runner;
using backdrop::test::values;

namespace {

// Two rows by three columns give the six pixels that the repeats and the column counts below rely
// on.
TEST(RecordBuilder, FieldsHoldTheStartValuesForEveryPixel) {
    ModelSettings s;
    s.epsilon = 0.02;
    // Three different values, so channels stored in the wrong order would fail the comparison with
    // Noise.
    s.noise[0] = 4; s.noise[1] = 9; s.noise[2] = 25;
    s.z = 50;
    host::Array r = newModelRecord(2, 3, s);
    // Den is compared exactly, with no tolerance, so the builder must arrive at this same double.
    const double den = 1.0 / 16581375.0; // 1 / 255^3
    // The identity reads the same by rows or by columns and is its own inverse, so C and InvC
    // share it, and its log determinant is 0.
    const std::vector<double> eye = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Field {
        const char *name;
        std::vector<double> perPixel; // one pixel's block, repeated 6 times
    } perPixel[] = {{"Pi", {0.5, 0.5}}, {"Mu", {128, 128, 128}}, {"MuFore", {128, 128, 128}},
                    {"C", eye}, {"InvC", eye}, {"LogDetC", {0}}, {"Min", {0, 0, 0}},
                    {"Max", {255, 255, 255}}, {"Den", {den}}, {"Counter", {0}}};
    for (const Field &f : perPixel) {
        std::vector<double> expected;
        // Pixel blocks lie end to end: Mu expects 3 x 6 = 18 values.
        for (int p = 0; p < 6; ++p) expected.insert(expected.end(), f.perPixel.begin(), f.perPixel.end());
        EXPECT_EQ(values(host::field(r.get(), f.name)), expected) << f.name;
    }
    struct Setting {
        const char *name;
        std::vector<double> value;
    } settings[] = {{"NumCompGauss", {1}}, {"NumCompUnif", {1}}, {"NumComp", {2}}, {"Epsilon", {0.02}},
                    {"Noise", {4, 9, 25}}, {"Z", {50}}, {"CurrentFrame", {0}}};
    for (const Setting &f : settings) EXPECT_EQ(values(host::field(r.get(), f.name)), f.value) << f.name;
    // The ten per-pixel fields and seven settings above: a field added to the record fails here
    // until this count is raised.
    EXPECT_EQ(host::fieldNames(r.get()).size(), 17u);
    // The record schema's fields in its order: per-pixel ones block x N,
    // settings a column of their elements.
    std::vector<std::string> names;
    for (const RecordField &f : kRecordFields) {
        names.push_back(f.name);
        // Mu, for example, is 3 x 6 and Noise 3 x 1.
        const std::vector<int32_t> dims =
            IsPixelField(f) ? std::vector<int32_t>{static_cast<int32_t>(PixelBlock(f, 1, 1, 2)), 6}
                            : std::vector<int32_t>{f.settingElements, 1};
        EXPECT_EQ(host::dimensionsOf(host::field(r.get(), f.name)), dims) << f.name;
    }
    // Vector equality also checks the order of the names.
    EXPECT_EQ(host::fieldNames(r.get()), names);
}

} // namespace
