// Each kind of refusal carries its identifier "<plug-in>:<reason>" beside
// the message, from every plug-in.
#include "RandomRecords.h"
#include "Records.h"
#include "Refusal.h"

#include <gtest/gtest.h>

using namespace backdrop;
using namespace backdrop::test;

namespace {

// The class is a parameter so that a frame can have the accepted rows x cols x 3 shape and still
// be wrong in its element type alone.
host::Array frame(int32_t rows, int32_t cols, mxClassID classid = mxUINT8_CLASS) {
    return host::createNumeric({rows, cols, 3}, classid);
}

} // namespace

TEST(RefusalIdentifiers, EachReasonHasItsIdentifier) {
    host::Plugin veltrano(pluginPath("Veltrano")), mirosk(pluginPath("Mirosk")), quellant(pluginPath("Quellant"));
    // Six pixels with two components each make the 12 Pi elements that the messages below ask for.
    const int32_t rows = 2, cols = 3, N = rows * cols;
    host::Array record = modelRecord(N);
    host::Array good = frame(rows, cols);
    host::Array singleFrame = frame(rows, cols, mxSINGLE_CLASS);
    host::Array flat = host::createNumeric({rows, cols}, mxUINT8_CLASS);
    host::Array noFrames = host::createNumeric({rows, cols, 3, 0}, mxUINT8_CLASS);
    host::Array noPi = withoutField(record.get(), "Pi");
    // 2 x 6 int8 values are enough elements, so the class is the one thing wrong and the reason
    // must be wrongClass. shortPi is the reverse: real doubles, but 2 x 5 = 10 of the 12 needed,
    // which gives wrongSize.
    host::Array intPi = withField(record.get(), "Pi", host::createNumeric({2, N}, mxINT8_CLASS));
    host::Array shortPi = withField(record.get(), "Pi", host::createNumeric({2, N - 1}));
    host::Array oneComp = withField(record.get(), "NumComp", scalar(1));
    // The NaN sits at C++ index 1 of three values, and the message calls it element 2: positions
    // in messages count from 1.
    host::Array nanNoise = withField(record.get(), "Noise", host::createDouble({3, 1}, {1, NAN, 1}));
    // A struct of the right class but without elements, so the reason is the size; `number` is the
    // wrong class for the same input.
    host::Array emptyStruct = host::createStruct({0, 0});
    host::Array number = scalar(1);
    host::Array X = host::createNumeric({rows, cols}), W = host::createNumeric({3, 3});
    host::Array wideW = host::createNumeric({3, 2});
    // The last argument is the 0 that the H refusal reports: with H = 0 the factor -1/(2 H^2)
    // divides by zero and is not finite.
    host::Array planar = smoothingRecord(N, {std::vector<double>(3 * N), std::vector<double>(9 * N),
                                             std::vector<double>(N), {}, {}, {}}, 0.0);

    // The plug-in and input pointers are borrowed from the objects declared above, which must
    // outlive the table. Each row has one thing wrong, so no other check can answer in its place.
    struct Case {
        host::Plugin *plugin;
        int nlhs;
        std::vector<const mxArray *> inputs;
        const char *identifier;
        const char *message;
    } cases[] = {
        {&veltrano, 3, {record.get(), singleFrame.get()}, "Veltrano:wrongClass",
         "Veltrano: input 2 (frame) must be a uint8 array rows x cols x 3, got single 2 x 3 x 3\n"},
        {&veltrano, 3, {record.get(), flat.get()}, "Veltrano:wrongSize",
         "Veltrano: input 2 (frame) must be a uint8 array rows x cols x 3, got uint8 2 x 3\n"},
        {&veltrano, 3, {number.get(), good.get()}, "Veltrano:wrongClass",
         "Veltrano: input 1 (model record) must be a struct with at least one element, got double 1 x 1\n"},
        {&veltrano, 3, {emptyStruct.get(), good.get()}, "Veltrano:wrongSize",
         "Veltrano: input 1 (model record) must be a struct with at least one element, got struct 0 x 0\n"},
        {&veltrano, 3, {noPi.get(), good.get()}, "Veltrano:missingField",
         "Veltrano: input 1 (model record) has no field Pi\n"},
        {&veltrano, 3, {intPi.get(), good.get()}, "Veltrano:wrongClass",
         "Veltrano: input 1 (model record) field Pi must be a real double array of at least 12 elements, got int8 2 x 6\n"},
        {&veltrano, 3, {shortPi.get(), good.get()}, "Veltrano:wrongSize",
         "Veltrano: input 1 (model record) field Pi must be a real double array of at least 12 elements, got double 2 x 5\n"},
        {&veltrano, 3, {oneComp.get(), good.get()}, "Veltrano:badValue",
         "Veltrano: input 1 (model record) field NumComp must be at least 2 after truncation toward zero, and below "
         "2^31, got 1\n"},
        {&veltrano, 3, {nanNoise.get(), good.get()}, "Veltrano:badValue",
         "Veltrano: input 1 (model record) field Noise must hold finite values, got nan at element 2\n"},
        {&veltrano, 3, {record.get()}, "Veltrano:tooFewInputs",
         "Veltrano: 2 inputs expected (the model record and a uint8 frame), got 1\n"},
        {&veltrano, 4, {record.get(), good.get()}, "Veltrano:tooManyOutputs",
         "Veltrano: at most 3 outputs, 4 requested\n"},
        {&mirosk, 1, {record.get(), noFrames.get()}, "Mirosk:tooFewFrames",
         "Mirosk: input 2 (clip) must hold at least one frame, got uint8 2 x 3 x 3 x 0\n"},
        {&quellant, 1, {planar.get(), X.get(), X.get(), wideW.get()}, "Quellant:wrongSize",
         "Quellant: input 4 (weight window) must be a square real double matrix, got double 3 x 2\n"},
        {&quellant, 1, {planar.get(), X.get(), X.get(), W.get()}, "Quellant:badValue",
         "Quellant: input 1 (smoothing record) field H must be finite with -1/(2 H^2) finite and non-zero, got 0\n"},
    };
    // Message and identifier are checked on the same call, so a correct text with the wrong reason
    // still fails.
    for (const Case &c : cases) expectRefused(*c.plugin, c.nlhs, c.inputs, c.message, c.identifier);
}

TEST(RefusalIdentifiers, ATextOnlyErrorHasNoIdentifier) {
    host::Plugin probe(pluginPath("HostProbe"));
    host::Array mode = scalar(1);
    try {
        probe.call(1, {mode.get()});
        // Reached when the call returns without throwing; without this line a probe that succeeded
        // would pass the test unnoticed.
        ADD_FAILURE() << "the probe's mode 1 fails";
    } catch (const host::PluginError &e) {
        // Wrapped in std::string so that the characters are compared, not two pointers.
        EXPECT_EQ(std::string(e.what()), "probe failed\n");
        EXPECT_EQ(e.identifier(), "");
    }
}
