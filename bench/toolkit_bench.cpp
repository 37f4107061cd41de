// The toolkit's two per-pixel factorisations on a 3 x 3 covariance, called as
// the re-initialisation calls them: InverseNorm with the inverse alone, and
// EigValVec. Each call takes and gives back its scratch through the host
// allocator, as it does inside a plug-in. Nine repetitions; the median is the
// figure to read.
#include "EmbeddedHost.h"
#include "MatesLap.h"

#include <benchmark/benchmark.h>

namespace {

// A covariance as the initialiser forms it: sample covariance plus identity.
const double kCovariance[9] = {41.0, 12.5, -3.0, 12.5, 30.0, 7.25, -3.0, 7.25, 22.0};

void BM_InverseNorm3x3(benchmark::State &state) {
    double inv[9];
    for (auto _ : state) {
        InverseNorm(kCovariance, inv, nullptr, nullptr, 3, 3);
        benchmark::DoNotOptimize(inv);
        benchmark::ClobberMemory();
    }
}

void BM_EigValVec3x3(benchmark::State &state) {
    double w[3], V[9];
    for (auto _ : state) {
        EigValVec(kCovariance, w, V, 3);
        benchmark::DoNotOptimize(w);
        benchmark::DoNotOptimize(V);
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(BM_InverseNorm3x3)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_EigValVec3x3)->Repetitions(9)->ReportAggregatesOnly(true);
