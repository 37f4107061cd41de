#include "FrameUpdate.h"

#include "CpuDispatch.h"
#include "FrameUpdateBody.h"

thread_local mxSize32 DimColorSpace = 0;

void UpdatePixelsAtWidth(int width, const unsigned char *frame, const ModelRecord *model, double *background,
                         double *stack) {
    mxSize32 done = 0;
    if (width == 8) done = UpdatePixelsAvx512(frame, model, background, stack);
    else if (width == 4) done = UpdatePixelsAvx2(frame, model, background, stack);
    UpdatePixelLanes<LanesOne>(frame, model, background, stack, done);
}

void UpdatePixels(const unsigned char *frame, const ModelRecord *model, double *, double *background,
                  double *stack) {
    UpdatePixelsAtWidth(BackdropLaneWidth(), frame, model, background, stack);
}
