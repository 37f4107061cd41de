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

// Mirosk leaves in InvC and LogDetC the inverse and log-determinant of its
// covariance (the sample covariance plus the identity), while every update
// leaves those of C + diag(Noise): judged by Mirosk's, the first frame would
// meet a tighter Gaussian than any later one (on a street video 4 % of the
// first mask is foreground, 0.5 % of the next ones). A Veltrano call with
// Epsilon 0 on `frame` computes both from C + diag(Noise) and moves no
// weight, mean or covariance; its InvC and LogDetC replace `record`'s, whose
// other fields stay Mirosk's.
void settleFittedRecord(host::Plugin &veltrano, mxArray *record, const mxArray *frame);

} // namespace backdrop::runner

#endif
