// What the gateways refuse before they read with the wrong strides or
// allocate outputs no frame needs.
#include "Records.h"
#include "Refusal.h"

#include <gtest/gtest.h>

using namespace backdrop;
using namespace backdrop::test;

TEST(GatewayBounds, VeltranoRefusesAMixtureItDoesNotModelByName) {
    // Mirosk fits two Gaussians a pixel; the update reads one a pixel, so
    // the record it made is refused rather than read with the wrong strides.
    host::Plugin mirosk(pluginPath("Mirosk")), veltrano(pluginPath("Veltrano"));
    const int32_t rows = 2, cols = 2, N = rows * cols;
    host::Array clip = host::createNumeric({rows, cols, 3, 4}, mxUINT8_CLASS);
    auto *c = static_cast<uint8_t *>(mxGetData(clip.get()));
    for (size_t i = 0; i < host::elementCount(clip.get()); ++i) c[i] = static_cast<uint8_t>(40 + (i * 7) % 50);
    host::Array frame = host::createNumeric({rows, cols, 3}, mxUINT8_CLASS);
    struct Case {
        double G, U, K;
        const char *message;
    } cases[] = {
        {2, 1, 3,
         "Veltrano: input 1 (model record) field NumCompGauss must be 1 (the update models one Gaussian and one "
         "uniform component a pixel), got 2\n"},
        {1, 2, 3,
         "Veltrano: input 1 (model record) field NumCompUnif must be 1 (the update models one Gaussian and one "
         "uniform component a pixel), got 2\n"},
        {0, 1, 2,
         "Veltrano: input 1 (model record) field NumCompGauss must be 1 (the update models one Gaussian and one "
         "uniform component a pixel), got 0\n"},
    };
    for (const Case &k : cases) {
        ModelSettings s;
        s.NumCompGauss = k.G, s.NumCompUnif = k.U, s.NumComp = k.K;
        host::Array fitted = std::move(mirosk.call(1, {modelRecord(N, s).get(), clip.get()})[0]);
        expectRefused(veltrano, 3, {fitted.get(), frame.get()}, k.message, "Veltrano:unsupportedComponents");
    }
    // One of each, also written 1.5 (counts truncate), is what the update reads.
    ModelSettings s;
    s.NumCompGauss = 1.5;
    host::Array fitted = std::move(mirosk.call(1, {modelRecord(N, s).get(), clip.get()})[0]);
    EXPECT_NO_THROW(veltrano.call(3, {fitted.get(), frame.get()}));
}

TEST(GatewayBounds, VeltranoRefusesAStackBeyondTheOutputBoundBeforeMakingIt) {
    // NumComp planes of a 1 x 1 frame: 2^31 - 1 of them would take 16 GiB.
    host::Plugin veltrano(pluginPath("Veltrano"));
    host::Array frame = host::createNumeric({1, 1, 3}, mxUINT8_CLASS);
    struct Case {
        double numComp;
        const char *bytes;
    } cases[] = {{2147483647.0, "17179869176"}, {268435456.0, "2147483648"}};
    for (const Case &k : cases) {
        ModelSettings s;
        s.NumComp = k.numComp;
        host::Array record = modelRecord(1, s, {{"Pi", {0.5, 0.5}}});
        expectRefused(veltrano, 3, {record.get(), frame.get()},
                      std::string("Veltrano: input 1 (model record) field NumComp is too large: an output of rows x "
                                  "cols x NumComp values would take ") +
                          k.bytes + " bytes, more than the 2147483647 a plug-in output may take\n",
                      "Veltrano:tooLarge");
    }
    // Planes beyond the two responsibilities are allowed within the bound.
    ModelSettings s;
    s.NumComp = 1000.0;
    host::Array record = modelRecord(1, s, {{"Pi", {0.5, 0.5}}});
    std::vector<host::Array> out = veltrano.call(3, {record.get(), frame.get()});
    EXPECT_EQ(host::elementCount(out[2].get()), 1000u);
}
