// The updater's per-pixel sequence over raw arrays.
#ifndef BACKDROP_FRAME_UPDATE_H
#define BACKDROP_FRAME_UPDATE_H

#include "ModelRecord.h"

// Channel count of the current call's frame. Set first by every call and
// read during it (the order of the matrices a re-initialisation factorises).
// Each thread has its own, so calls on several threads into one loaded
// updater never see each other's value.
extern thread_local mxSize32 DimColorSpace;

// 1.5 ln(2 pi), the normalising term of a three-dimensional Gaussian.
#define GAUSS3_LOG_NORMALISER 2.756815599614018

// Runs the per-pixel sequence for pixels 0 .. model->N - 1 of `frame`
// (uint8 planes at a stride of N samples), writing through the view's
// pointers. `colour` is scratch for DimColorSpace doubles. Writes the
// background responsibility into `background` (N) and both
// responsibilities into `stack` (planes 0 and 1 of N each).
void UpdatePixels(const unsigned char *frame, const ModelRecord *model, double *colour, double *background,
                  double *stack);

// The same sequence for pixels `first` .. N-1: the plain path.
void UpdatePixelsPlain(const unsigned char *frame, const ModelRecord *model, double *colour, double *background,
                       double *stack, mxSize32 first);
// The same sequence for pixels 0 .. 16*floor(N/16) - 1, four pixels to a
// vector, bit for bit the plain path's; returns the number of pixels done.
// Only on a CPU with AVX2 (BackdropUseAvx2).
mxSize32 UpdatePixelsAvx2(const unsigned char *frame, const ModelRecord *model, double *background, double *stack);

#endif
