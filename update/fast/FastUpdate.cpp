/*
 * Tries the wide path that matches the width, then runs one-pixel lanes over the whole frame if no
 * pixels were reported done.
 */
#include "FastUpdate.h"

#include "FastUpdateBody.h"

void FastUpdatePixels(int width, const unsigned char *frame, const FastModel *model, float *background,
                      float *stack) {
    ptrdiff_t done = 0;
    if (width == 8) done = FastUpdatePixelsAvx512(frame, model, background, stack);
    else if (width == 4) done = FastUpdatePixelsAvx2(frame, model, background, stack);
    if (done == 0) FastUpdatePixelLanes<FloatLanesOne>(frame, model, background, stack);
}
