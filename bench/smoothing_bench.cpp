// Quellant on a 640 x 480 planar smoothing record with 5 x 5 and 9 x 9
// windows, beside one read of the record's 13 planes (Mu, C, Pi): the
// floor of a pass that touches every value once.
#include "Records.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace backdrop;

namespace {

// Both benchmarks below time work on identical inputs: inputsFor builds them from a fixed seed
// before the timed loop starts, so only the plug-in call or the plain read is measured. Each
// reports pixels as items, which makes the two rates directly comparable.
constexpr int32_t kRows = 480, kCols = 640, kN = kRows * kCols;

// Advances the caller's generator by count draws, so the order of calls in inputsFor decides which
// values each plane gets.
std::vector<double> uniform(std::mt19937 &rng, size_t count, double lo, double hi) {
    std::uniform_real_distribution<double> dist(lo, hi);
    std::vector<double> v(count);
    for (double &x : v) x = dist(rng);
    return v;
}

struct Inputs {
    host::Array record, X, Y;
};

// Per pixel, Mu takes 3 doubles, C 9 and Pi 1; at 480 x 640, n is 307200, so C alone holds
// 2764800.
Inputs inputsFor(int32_t rows, int32_t cols) {
    std::mt19937 rng(3);
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    test::SmoothingPlaneData planes;
    planes.Mu = uniform(rng, 3 * n, 0, 255);
    planes.C = uniform(rng, 9 * n, -50, 50);
    planes.Pi = uniform(rng, n, 0, 1);
    Inputs in{test::smoothingRecord(rows * cols, planes, 10.0), nullptr, nullptr};
    in.X = host::createDouble({rows, cols}, uniform(rng, n, -1, 1));
    in.Y = host::createDouble({rows, cols}, uniform(rng, n, -1, 1));
    return in;
}

void BM_QuellantCall640x480(benchmark::State &state) {
    const int32_t K = static_cast<int32_t>(state.range(0));
    host::Plugin quellant(test::pluginPath("Quellant"));
    const Inputs in = inputsFor(kRows, kCols);
    const host::Array W = host::createDouble({K, K}, std::vector<double>(static_cast<size_t>(K * K), 1.0));
    for (auto _ : state) {
        std::vector<host::Array> out = quellant.call(1, {in.record.get(), in.X.get(), in.Y.get(), W.get()});
        // Keeps the result observable; out is also destroyed inside the loop, so releasing it
        // counts towards the time.
        benchmark::DoNotOptimize(mxGetPr(host::field(out[0].get(), "Mu")));
    }
    state.SetItemsProcessed(state.iterations() * kN);
}

void BM_ReadSmoothingPlanes640x480(benchmark::State &state) {
    const Inputs in = inputsFor(kRows, kCols);
    const struct {
        const char *name;
        size_t planes;
    } fields[] = {{"Mu", 3}, {"C", 9}, {"Pi", 1}};
    for (auto _ : state) {
        // Summing gives every load a use; without the sink below, the compiler could drop the
        // reads.
        double sum = 0.0;
        for (const auto &f : fields) {
            const double *p = test::fieldData(in.record.get(), f.name);
            for (size_t i = 0; i < f.planes * kN; ++i) sum += p[i];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kN);
}

} // namespace

// The argument is the window side K: 25 weights against 81. The check benchmark's header cites the
// /5 run by name.
BENCHMARK(BM_QuellantCall640x480)->Arg(5)->Arg(9)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadSmoothingPlanes640x480)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
