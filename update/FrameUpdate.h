// The updater's per-pixel sequence over raw arrays.
#ifndef BACKDROP_FRAME_UPDATE_H
#define BACKDROP_FRAME_UPDATE_H

#include "ModelRecord.h"

// Channel count of the current call's frame. Set first by every call and
// read during it (the order of the matrices a re-initialisation factorises).
// Each thread has its own, so calls on several threads into one loaded
// updater never see each other's value; a piece of a split call sets its
// worker's from the calling thread's.
extern thread_local mxSize32 DimColorSpace;

// 1.5 ln(2 pi), the normalising term of a three-dimensional Gaussian.
#define GAUSS3_LOG_NORMALISER 2.756815599614018

// Runs the per-pixel sequence for pixels 0 .. model->N - 1 of `frame`
// (uint8 planes at a stride of N samples), writing through the view's
// pointers, at the lane width CpuDispatch.h chooses, on the calling thread.
// Writes the background responsibility into `background` (N) and both
// responsibilities into `stack` (planes 0 and 1 of N each). `colour`
// (DimColorSpace doubles) is the gateway's scratch; the loop does not need
// it.
void UpdatePixels(const unsigned char *frame, const ModelRecord *model, double *colour, double *background,
                  double *stack);

// The same, split into pieces of `piece` pixels on the plug-in's threads
// (PixelThreads.h); the same bits for any thread count and piece size.
// Call it on the host's calling thread.
enum { kUpdatePiece = 4096 };
void UpdatePixelsInPieces(const unsigned char *frame, const ModelRecord *model, double *background, double *stack,
                          mxSize32 piece);

// The same sequence at lane width `width` (1, 4 or 8; one that
// BackdropCpuHasLaneWidth grants) for pixels first .. end - 1, the pixels
// short of a whole lane at width 1. Every width gives the same bits.
void UpdatePixelRange(int width, const unsigned char *frame, const ModelRecord *model, double *background,
                      double *stack, mxSize32 first, mxSize32 end);
// All N pixels at lane width `width`.
void UpdatePixelsAtWidth(int width, const unsigned char *frame, const ModelRecord *model, double *background,
                         double *stack);

// Pixels first .. up to the last whole lane of four (AVX2) or eight
// (AVX-512F) pixels before `end`; return where they stopped (`first` when
// this build has no such path).
mxSize32 UpdatePixelsAvx2(const unsigned char *frame, const ModelRecord *model, double *background, double *stack,
                          mxSize32 first, mxSize32 end);
mxSize32 UpdatePixelsAvx512(const unsigned char *frame, const ModelRecord *model, double *background,
                            double *stack, mxSize32 first, mxSize32 end);

#endif
