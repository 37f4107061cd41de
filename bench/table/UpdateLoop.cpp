/*
 * Drives the per-pixel update directly on a model record, either over a whole frame or tile by
 * tile over several frames. Both routes set the global DimColorSpace and look up the record inside
 * host::hostCall, then let the update write through the pointers found there. The tiled route
 * shifts those pointers and repacks each frame's planes to suit the smaller pixel count.
 */
#include "UpdateLoop.h"

#include "FrameUpdate.h"

#include <algorithm>
#include <cstring>

namespace backdrop::bench {

void runUpdateLoop(mxArray *record, const mxArray *frame, double *background, double *stack, int width) {
    const std::vector<int32_t> d = host::dimensionsOf(frame);
    const mxSize32 N = d[0] * d[1];
    host::hostCall([&] {
        DimColorSpace = 3;
        ModelRecord model;
        LookUpModelRecord(record, N, &model);
        const auto *bytes = static_cast<const unsigned char *>(mxGetData(frame));
        double colour[3];
        if (width == 0) UpdatePixels(bytes, &model, colour, background, stack);
        else UpdatePixelsAtWidth(width, bytes, &model, background, stack);
    });
}

void runUpdateLoopBlocked(mxArray *record, const std::vector<const mxArray *> &frames, int32_t tile,
                          double *background, double *stack) {
    const std::vector<int32_t> d = host::dimensionsOf(frames.front());
    const mxSize32 N = d[0] * d[1];
    std::vector<unsigned char> tileFrame(3 * static_cast<size_t>(tile));
    std::vector<double> tileStack(2 * static_cast<size_t>(tile));
    host::hostCall([&] {
        DimColorSpace = 3;
        ModelRecord whole;
        LookUpModelRecord(record, N, &whole);
        typedef ModelRecord R;
        // Tiles are the outer loop, yet each pixel still sees the frames in their given order.
        // With N = 10 and tile = 4 the tiles start at 0, 4 and 8 and hold 4, 4 and 2 pixels. The
        // tile size must be positive for t0 to advance.
        for (mxSize32 t0 = 0; t0 < N; t0 += tile) {
            const mxSize32 n = std::min<mxSize32>(tile, N - t0);
            // Copies the descriptor, then moves each pointer by t0 times its per-pixel stride. A
            // per-pixel array added to the record needs its own shift here.
            ModelRecord part = whole;
            part.N = n;
            part.Pi += t0 * R::PiStride;
            part.Mu += t0 * R::MuStride;
            part.MuFore += t0 * R::MuForeStride;
            part.C += t0 * R::CStride;
            part.InvC += t0 * R::InvCStride;
            part.LogDetC += t0 * R::LogDetCStride;
            part.Den += t0 * R::DenStride;
            part.Counter += t0 * R::CounterStride;
            for (const mxArray *frame : frames) {
                const auto *bytes = static_cast<const unsigned char *>(mxGetData(frame));
                // Planes lie N bytes apart in the frame but must be n apart for the tile, so a
                // 2-pixel last tile has them at 0, 2 and 4.
                for (int k = 0; k < 3; ++k) std::memcpy(&tileFrame[k * n], bytes + k * static_cast<size_t>(N) + t0, n);
                double colour[3];
                UpdatePixels(tileFrame.data(), &part, colour, background + t0, tileStack.data());
                std::memcpy(stack + t0, tileStack.data(), n * sizeof(double));
                // The second stack plane starts at n in the tile buffer but at N in the output.
                // Each frame overwrites the one before.
                std::memcpy(stack + N + t0, tileStack.data() + n, n * sizeof(double));
            }
        }
    });
}

} // namespace backdrop::bench
