// What the argument checks cost per call: the checks and look-ups that
// Veltrano's and Quellant's gateways make on 640 x 480 inputs, run alone as
// one host call, beside the whole calls in the same run
// (BM_VeltranoFrame640x480, BM_QuellantCall640x480/5). The ratio of the
// medians is the checks' share of a call.
#include "ArgumentCheck.h"
#include "ModelRecord.h"
#include "Records.h"

#include <benchmark/benchmark.h>

using namespace backdrop;

namespace {

constexpr int32_t kRows = 480, kCols = 640, kN = kRows * kCols;

const Argument kRecord = {"Veltrano", 1, "model record"};
const Argument kFrame = {"Veltrano", 2, "frame"};

void BM_VeltranoChecks640x480(benchmark::State &state) {
    const host::Array record = test::modelRecord(kN);
    const host::Array frame = host::createNumeric({kRows, kCols, 3}, mxUINT8_CLASS);
    for (auto _ : state) {
        host::hostCall([&] {
            RequireArgumentCounts("Veltrano", 2, 2, "the model record and a uint8 frame", 3, 3);
            const ImageSize size = RequireColourImage(&kFrame, frame.get(), false);
            RequireIndexable(&kFrame, "9 x rows x cols", 9.0 * size.rows * size.cols);
            RequireRecord(&kRecord, record.get());
            ModelRecord model;
            LookUpModelRecord(record.get(), size.rows * size.cols, &model);
            model.CurrentFrame = RequireField(&kRecord, record.get(), "CurrentFrame", 1);
            benchmark::DoNotOptimize(model);
        });
    }
}

void BM_QuellantChecks640x480(benchmark::State &state) {
    const Argument record = {"Quellant", 1, "smoothing record"}, x = {"Quellant", 2, "map X"},
                   y = {"Quellant", 3, "map Y"}, w = {"Quellant", 4, "weight window"};
    test::SmoothingPlaneData planes;
    planes.Mu.assign(3 * static_cast<size_t>(kN), 1.0);
    planes.C.assign(9 * static_cast<size_t>(kN), 1.0);
    planes.Pi.assign(kN, 1.0);
    const host::Array r = test::smoothingRecord(kN, planes, 10.0);
    const host::Array X = test::filled({kRows, kCols}, 0.5), W = test::filled({5, 5}, 1.0);
    for (auto _ : state) {
        host::hostCall([&] {
            RequireArgumentCounts("Quellant", 4, 4, "the smoothing record, maps X and Y, the weight window", 1, 1);
            mxSize32 rows, cols, K, windowCols;
            RequireDoubleMatrix(&x, X.get(), &rows, &cols);
            RequireDoubleMatrix(&w, W.get(), &K, &windowCols);
            RequireIndexable(&x, "9 x rows x cols", 9.0 * rows * cols);
            RequireIndexable(&w, "K x K", (double)K * K);
            benchmark::DoNotOptimize(RequireDoubles(&x, X.get(), rows * cols));
            benchmark::DoNotOptimize(RequireDoubles(&y, X.get(), rows * cols));
            benchmark::DoNotOptimize(RequireDoubles(&w, W.get(), K * K));
            RequireRecord(&record, r.get());
            // Both look-ups of the planes, on input 1 and on its copy.
            for (int pass = 0; pass < 2; ++pass)
                for (const char *name : {"Mu", "C", "Pi", "H"})
                    benchmark::DoNotOptimize(RequireField(&record, r.get(), name, 1));
        });
    }
}

} // namespace

BENCHMARK(BM_VeltranoChecks640x480)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_QuellantChecks640x480)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);
