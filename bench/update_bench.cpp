// Veltrano on a 640 x 480 record, beside a plain copy of the same record:
// the copy is the floor that every call pays for its output record.
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace backdrop;

namespace {

constexpr int32_t kRows = 480, kCols = 640, kN = kRows * kCols;

host::Array recordFor(int32_t N) {
    auto filled = [](std::vector<int32_t> dims, double v) {
        size_t n = 1;
        for (int32_t d : dims) n *= static_cast<size_t>(d);
        return host::createDouble(dims, std::vector<double>(n, v));
    };
    host::Array r = host::createStruct();
    host::setField(r.get(), "NumCompGauss", test::scalar(1));
    host::setField(r.get(), "NumCompUnif", test::scalar(1));
    host::setField(r.get(), "NumComp", test::scalar(2));
    host::setField(r.get(), "Epsilon", test::scalar(0.01));
    host::setField(r.get(), "Pi", filled({2, N}, 0.5));
    host::setField(r.get(), "Mu", filled({3, N}, 128));
    host::setField(r.get(), "MuFore", filled({3, N}, 128));
    std::vector<double> eye(9 * static_cast<size_t>(N), 0.0);
    for (int32_t p = 0; p < N; ++p) eye[9 * p] = eye[9 * p + 4] = eye[9 * p + 8] = 20.0;
    host::setField(r.get(), "C", host::createDouble({9, N}, eye));
    for (double &v : eye) v = v ? 1.0 / 36.0 : 0.0;
    host::setField(r.get(), "InvC", host::createDouble({9, N}, eye));
    host::setField(r.get(), "LogDetC", filled({1, N}, 3 * std::log(36.0)));
    host::setField(r.get(), "Min", filled({3, N}, 0));
    host::setField(r.get(), "Max", filled({3, N}, 255));
    host::setField(r.get(), "Den", filled({1, N}, 1.0 / 16581375.0));
    host::setField(r.get(), "Counter", filled({1, N}, 0));
    host::setField(r.get(), "Noise", filled({3, 1}, 16));
    host::setField(r.get(), "Z", test::scalar(1e9));
    host::setField(r.get(), "CurrentFrame", test::scalar(0));
    return r;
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
