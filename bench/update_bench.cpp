// Veltrano on a 640 x 480 record, beside a plain copy of the same record:
// the copy is the floor that every call pays for its output record.
#include "Records.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace backdrop;

namespace {

constexpr int32_t kRows = 480, kCols = 640, kN = kRows * kCols;

// A settled model: mid-grey means, covariance 20 I with the inverse of
// 20 I + 16 I, equal weights, the uniform box over the colour cube.
host::Array recordFor(int32_t N) {
    test::ModelSettings s;
    s.Epsilon = 0.01;
    s.Noise[0] = s.Noise[1] = s.Noise[2] = 16;
    return test::modelRecord(N, s, {}, test::FieldShape::BlockByPixel, [](const std::string &name, size_t i) {
        if (name == "Pi") return 0.5;
        if (name == "Mu" || name == "MuFore") return 128.0;
        if (name == "C") return i % 9 % 4 == 0 ? 20.0 : 0.0;
        if (name == "InvC") return i % 9 % 4 == 0 ? 1.0 / 36.0 : 0.0;
        if (name == "LogDetC") return 3 * std::log(36.0);
        if (name == "Max") return 255.0;
        if (name == "Den") return 1.0 / 16581375.0;
        return 0.0;
    });
}

host::Array frameFor(int32_t rows, int32_t cols) {
    host::Array f = host::createNumeric({rows, cols, 3}, mxUINT8_CLASS);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(128.0, 6.0);
    auto *bytes = static_cast<unsigned char *>(mxGetData(f.get()));
    for (size_t i = 0; i < host::elementCount(f.get()); ++i)
        bytes[i] = static_cast<unsigned char>(std::fmin(255.0, std::fmax(0.0, noise(rng))));
    return f;
}

void BM_VeltranoFrame640x480(benchmark::State &state) {
    host::Plugin veltrano(test::pluginPath("Veltrano"));
    host::Array record = recordFor(kN);
    host::Array frame = frameFor(kRows, kCols);
    for (auto _ : state) {
        std::vector<host::Array> out = veltrano.call(3, {record.get(), frame.get()});
        benchmark::DoNotOptimize(mxGetPr(out[1].get()));
    }
    state.SetItemsProcessed(state.iterations() * kN);
}

void BM_RecordCopy640x480(benchmark::State &state) {
    host::Array record = recordFor(kN);
    for (auto _ : state) {
        host::Array copy = host::duplicate(record.get());
        benchmark::DoNotOptimize(copy.get());
    }
}

} // namespace

BENCHMARK(BM_VeltranoFrame640x480)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_RecordCopy640x480)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
