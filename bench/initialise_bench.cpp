// Mirosk on a 640 x 480 x 3 x 50 training clip in the embedded host, beside
// the part of it that is the toolkit's LAPACK-backed factorisations:
// InverseNorm and EigValVec on the 307200 covariances that same call forms,
// called one after the other as Mirosk calls them. The ratio of the two
// medians is the factorisations' share of a Mirosk call.
#include "Records.h"

#include "MatesLap.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

using namespace backdrop;

namespace {

constexpr int32_t kRows = 480, kCols = 640, kFrames = 50, kN = kRows * kCols;

host::Array initialRecord(int32_t N) {
    test::ModelSettings s;
    s.Epsilon = 0.01;
    s.Noise[0] = s.Noise[1] = s.Noise[2] = 16;
    s.Z = 100;
    return test::modelRecord(N, s, {}, test::FieldShape::BlockByPixel, [](const std::string &name, size_t) {
        if (name == "Pi") return 0.5;
        if (name == "Mu" || name == "MuFore") return 128.0;
        if (name == "Max") return 255.0;
        if (name == "Den") return 1.0 / 16581375.0;
        return 0.0;
    });
}

// A still scene with sensor noise: every pixel its own colour plus noise.
host::Array trainingClip() {
    host::Array clip = host::createNumeric({kRows, kCols, 3, kFrames}, mxUINT8_CLASS);
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> colour(30.0, 220.0);
    std::normal_distribution<double> noise(0.0, 4.0);
    std::vector<double> scene(3 * static_cast<size_t>(kN));
    for (double &v : scene) v = colour(rng);
    auto *bytes = static_cast<unsigned char *>(mxGetData(clip.get()));
    for (int32_t f = 0; f < kFrames; ++f)
        for (size_t i = 0; i < scene.size(); ++i)
            bytes[f * scene.size() + i] =
                static_cast<unsigned char>(std::lround(std::fmin(255.0, std::fmax(0.0, scene[i] + noise(rng)))));
    return clip;
}

struct Setup {
    host::Array record = initialRecord(kN);
    host::Array clip = trainingClip();
};

const Setup &setup() {
    static const Setup s;
    return s;
}

void BM_MiroskClip640x480x50(benchmark::State &state) {
    host::Plugin mirosk(test::pluginPath("Mirosk"));
    const Setup &s = setup();
    for (auto _ : state) {
        std::vector<host::Array> out = mirosk.call(1, {s.record.get(), s.clip.get()});
        benchmark::DoNotOptimize(mxGetPr(host::field(out[0].get(), "LogDetC")));
    }
    state.SetItemsProcessed(state.iterations() * kN);
}

// The factorisations alone, on the covariances Mirosk forms from the clip.
void BM_MiroskFactorisations640x480(benchmark::State &state) {
    host::Plugin mirosk(test::pluginPath("Mirosk"));
    const Setup &s = setup();
    host::Array fitted = std::move(mirosk.call(1, {s.record.get(), s.clip.get()})[0]);
    const double *C = test::fieldData(fitted.get(), "C");
    std::vector<double> inv(9 * static_cast<size_t>(kN));
    double w[3], V[9];
    for (auto _ : state) {
        host::hostCall([&] {
            for (int32_t p = 0; p < kN; ++p) {
                InverseNorm(C + 9 * static_cast<size_t>(p), inv.data() + 9 * static_cast<size_t>(p), nullptr,
                            nullptr, 3, 3);
                EigValVec(C + 9 * static_cast<size_t>(p), w, V, 3);
            }
        });
        benchmark::DoNotOptimize(inv.data());
        benchmark::DoNotOptimize(w);
    }
    state.SetItemsProcessed(state.iterations() * kN);
}

} // namespace

BENCHMARK(BM_MiroskClip640x480x50)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MiroskFactorisations640x480)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
