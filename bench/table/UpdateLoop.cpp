#include "UpdateLoop.h"

#include "FrameUpdate.h"

namespace backdrop::bench {

void runUpdateLoop(mxArray *record, const mxArray *frame, double *background, double *stack) {
    const std::vector<int32_t> d = host::dimensionsOf(frame);
    const mxSize32 N = d[0] * d[1];
    host::hostCall([&] {
        DimColorSpace = 3;
        ModelRecord model;
        LookUpModelRecord(record, N, &model);
        double colour[3];
        UpdatePixels(static_cast<const unsigned char *>(mxGetData(frame)), &model, colour, background, stack);
    });
}

} // namespace backdrop::bench
