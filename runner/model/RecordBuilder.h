// Builds the model record that Mirosk and Veltrano share, with every field
// allocated for rows x cols pixels and the runner's default settings.
#ifndef BACKDROP_RUNNER_MODEL_RECORD_BUILDER_H
#define BACKDROP_RUNNER_MODEL_RECORD_BUILDER_H

#include "EmbeddedHost.h"
#include "settings/RunSettings.h"

namespace backdrop::runner {

// One Gaussian and one uniform component per pixel, start values that
// Veltrano can use at once (mid-grey mean, identity covariance, equal
// weights, the uniform box over the whole colour cube); the same fields,
// shapes and values as octave/NewModelRecord.m.
host::Array newModelRecord(int rows, int cols, const ModelSettings &settings = {});

} // namespace backdrop::runner

#endif
