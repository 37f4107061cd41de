/*
 * Runs the per-pixel model update over a range of pixels at a chosen lane width. The whole-frame
 * and the split entry points both end in UpdatePixelRange, which tries a vector path first and
 * finishes with one-pixel lanes. DimColorSpace must be set on the calling thread before either
 * starts.
 */
#include "FrameUpdate.h"

#include "CpuDispatch.h"
#include "FrameUpdateBody.h"
#include "PixelThreads.h"

thread_local mxSize32 DimColorSpace = 0;

void UpdatePixelRange(int width, const unsigned char *frame, const ModelRecord *model, double *background,
                      double *stack, mxSize32 first, mxSize32 end) {
    mxSize32 done = first;
    if (width == 8) done = UpdatePixelsAvx512(frame, model, background, stack, first, end);
    else if (width == 4) done = UpdatePixelsAvx2(frame, model, background, stack, first, end);
    // Finishes what the vector path left: for first 0, end 4099 at width 8 it stops at 4096,
    // leaving three pixels. Without a vector path, done still equals first.
    UpdatePixelLanes<LanesOne>(frame, model, background, stack, done, end);
}

void UpdatePixelsAtWidth(int width, const unsigned char *frame, const ModelRecord *model, double *background,
                         double *stack) {
    UpdatePixelRange(width, frame, model, background, stack, 0, model->N);
}

void UpdatePixels(const unsigned char *frame, const ModelRecord *model, double *, double *background,
                  double *stack) {
    UpdatePixelsAtWidth(BackdropLaneWidth(), frame, model, background, stack);
}

namespace {

struct UpdateCall {
    const unsigned char *frame;
    const ModelRecord *model;
    double *background, *stack;
    mxSize32 channels;
    int width;
};

void UpdatePiece(void *context, mxSize32 first, mxSize32 end) {
    const UpdateCall *call = (const UpdateCall *)context;
    // The variable is thread-local, so a worker would otherwise read its own stale or zero count.
    DimColorSpace = call->channels;
    UpdatePixelRange(call->width, call->frame, call->model, call->background, call->stack, first, end);
}

} // namespace

void UpdatePixelsInPieces(const unsigned char *frame, const ModelRecord *model, double *background, double *stack,
                          mxSize32 piece) {
    UpdateCall call = {frame, model, background, stack, DimColorSpace, BackdropLaneWidth()};
    BackdropSplitPixels(model->N, piece, UpdatePiece, &call);
}
