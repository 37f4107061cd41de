/*
 * Runs the smoothing as a series of splits over the pixels, with one PassStep reused as their
 * shared context. For each of X*X, X*Y and Y*Y a product plane is filled and its window sums are
 * taken; a last split averages the record with those sums. PassPiece turns each piece into a range
 * call. A split must be complete before the step is changed for the next, because the pieces read
 * it through the context pointer.
 */
#include "SmoothingPass.h"

#include "CpuDispatch.h"
#include "HostInterface.h"
#include "MaskedWindowSum.h"
#include "PixelThreads.h"
#include "SmoothingBody.h"
#include "WindowTables.h"
#include "Wrap32.h"

#include <stddef.h>
#include <string.h>

static void FillZero(double *values, size_t count) {
    // The guard keeps a possibly null pointer of an empty allocation away from memset. All-zero
    // bytes are the double +0.0.
    if (count > 0) memset(values, 0, count * sizeof(double));
}

void SmoothPixelRange(int width, const struct SmoothingPlanes *in, const struct SmoothedPlanes *out,
                      const struct SmoothingWindow *window, int32_t first, int32_t end) {
    int32_t done = first;
    if (width == 8) done = SmoothPixelsAvx512(in, out, window, first, end);
    else if (width == 4) done = SmoothPixelsAvx2(in, out, window, first, end);
    // A full piece of 4096 pixels divides evenly by 4 and 8, so after a vector path only a shorter
    // piece leaves pixels here.
    SmoothPixelLanes<LanesOne>(in, out, window, done, end);
}

void SmoothPixelsAtWidth(int width, const struct SmoothingPlanes *in, const struct SmoothedPlanes *out,
                         const struct SmoothingWindow *window) {
    SmoothPixelRange(width, in, out, window, 0, window->N);
}

namespace {

// One step of the pass over a range of pixels: a product plane, its window
// sums, or the averaging.
struct PassStep {
    enum { Product, WindowSum, Smooth } kind;
    int width;
    const double *a, *b;   // Product: factors
    double *to;            // Product: the plane; WindowSum: the sums
    const double *product; // WindowSum
    const double *W;
    const int32_t *offsets;
    int32_t N, entries;
    const struct SmoothingRecord *record;
    const struct SmoothingWindow *window;
};

// Writes only elements first to end - 1 of the target planes, so pieces do not overlap. The window
// sums and the averaging do read neighbours outside the piece, which is why their source planes
// must not change meanwhile.
void PassPiece(void *context, int32_t first, int32_t end) {
    const PassStep *step = (const PassStep *)context;
    switch (step->kind) {
    case PassStep::Product:
        for (int32_t i = first; i < end; ++i) step->to[i] = step->a[i] * step->b[i];
        break;
    case PassStep::WindowSum:
        MaskedWindowSumRange(step->width, step->product, step->W, step->to, step->offsets, step->N, step->entries,
                             first, end);
        break;
    case PassStep::Smooth:
        SmoothPixelRange(step->width, &step->record->in, &step->record->out, step->window, first, end);
        break;
    }
}

} // namespace

void SmoothingPassInPieces(const double *X, const double *Y, const double *W, int32_t rows, int32_t cols,
                           int32_t K, const struct SmoothingRecord *record, int32_t piece) {
    // Sizes the scratch planes, while the products and sums run over rows*cols; the two counts
    // must agree.
    const int32_t N = record->N;
    const double H = record->H;
    const size_t n = N > 0 ? (size_t)N : 0;
    const int32_t entries = K > 0 ? WrapMul32(K, K) : 0;
    const size_t e = entries > 0 ? (size_t)entries : 0;

    double *product = (double *)mxMalloc(n * sizeof(double));
    double *Sxx = (double *)mxMalloc(n * sizeof(double));
    double *Sxy = (double *)mxMalloc(n * sizeof(double));
    double *Syy = (double *)mxMalloc(n * sizeof(double));
    int32_t *offsets = (int32_t *)mxMalloc(e * sizeof(int32_t));
    double *rowDisplacement = (double *)mxMalloc(e * sizeof(double));
    double *colDisplacement = (double *)mxMalloc(e * sizeof(double));
    // The window sums are added to what these planes hold, so they must start at zero. The product
    // plane is written in full before it is read.
    FillZero(Sxx, n);
    FillZero(Sxy, n);
    FillZero(Syy, n);

    // Dividing twice avoids the overflow of H*H: H = 1e155 gives about -5e-311, where the square
    // would be infinite and the coefficient zero.
    const double coef = -((0.5 / H) / H);
    WindowOffsets(offsets, rowDisplacement, colDisplacement, rows, K);

    // The window sums of the products X*X, X*Y and Y*Y, through one product
    // plane: each plane whole before its sums are taken.
    const int32_t pixels = WrapMul32(rows, cols);
    const int width = BackdropLaneWidth();
    PassStep step = {PassStep::Product, width, NULL, NULL, NULL, NULL, W, offsets, pixels, entries, record, NULL};
    const double *factors[3][2] = {{X, X}, {X, Y}, {Y, Y}};
    double *sums[3] = {Sxx, Sxy, Syy};
    for (int k = 0; k < 3; ++k) {
        step.kind = PassStep::Product;
        step.a = factors[k][0];
        step.b = factors[k][1];
        step.to = product;
        BackdropSplitPixels(pixels, piece, PassPiece, &step);
        step.kind = PassStep::WindowSum;
        step.product = product;
        step.to = sums[k];
        BackdropSplitPixels(pixels, piece, PassPiece, &step);
    }
    // With K = 0 the averaging still runs: the total weight is zero, so each pixel's own values
    // are copied to the output.
    if (N > 0) {
        const struct SmoothingWindow window = {N,   entries, coef,    Sxx,           Sxy,
                                               Syy, offsets, rowDisplacement, colDisplacement};
        step.kind = PassStep::Smooth;
        step.window = &window;
        BackdropSplitPixels(N, piece, PassPiece, &step);
    }

    mxFree(product);
    mxFree(Sxx);
    mxFree(Sxy);
    mxFree(Syy);
    mxFree(offsets);
    mxFree(rowDisplacement);
    mxFree(colDisplacement);
}

void SmoothingPass(const double *X, const double *Y, const double *W, int32_t rows, int32_t cols, int32_t K,
                   const struct SmoothingRecord *record) {
    SmoothingPassInPieces(X, Y, W, rows, cols, K, record, kSmoothingPiece);
}
