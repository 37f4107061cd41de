// Builds the model record that Mirosk and Veltrano share, with every field
// allocated for rows x cols pixels and the runner's default settings.
#ifndef BACKDROP_RUNNER_MODEL_RECORD_BUILDER_H
#define BACKDROP_RUNNER_MODEL_RECORD_BUILDER_H

#include "EmbeddedHost.h"

namespace backdrop::runner {

// Settings of the model that travel in the record. The defaults are the
// runner's, chosen on the synthetic scenes (README): a slower step and a
// longer wait before a restart than NewModelRecord.m's 0.01 and 100 keep
// slow and stopped objects in the foreground and still follow the light.
// exact: the plug-ins' double record, bit for bit; fast: the engine's
// single-precision model (FastUpdate.h), close to exact but not its bits.
enum class Precision { Exact, Fast };

struct ModelSettings {
    double epsilon = 0.005;            // step size of the per-frame update
    double noise[3] = {16, 16, 16};    // per-channel variance added to the covariance
    double z = 200;                    // foreground frames in a row before a pixel restarts
    Precision precision = Precision::Exact;
};

// One Gaussian and one uniform component per pixel, start values that
// Veltrano can use at once (mid-grey mean, identity covariance, equal
// weights, the uniform box over the whole colour cube); the same fields,
// shapes and values as octave/NewModelRecord.m.
host::Array newModelRecord(int rows, int cols, const ModelSettings &settings = {});

} // namespace backdrop::runner

#endif
