// The benchmark program: the embedded host tuned as programs that run many
// calls tune it, then every registered benchmark.
#include "EmbeddedHost.h"

#include <benchmark/benchmark.h>

int main(int argc, char **argv) {
    backdrop::host::tuneHeapForLargeArrays();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
