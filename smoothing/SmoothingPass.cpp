#include "SmoothingPass.h"

#include "CpuDispatch.h"
#include "HostInterface.h"
#include "MaskedWindowSum.h"
#include "SmoothingBody.h"
#include "WindowTables.h"
#include "Wrap32.h"

#include <stddef.h>
#include <string.h>

static void FillZero(double *values, size_t count) {
    if (count > 0) memset(values, 0, count * sizeof(double));
}

// Window sums of the products X*X, X*Y and Y*Y, through one product plane.
static void StructureSums(const double *X, const double *Y, const double *W, const int32_t *offsets,
                          int32_t rows, int32_t cols, int32_t K, double *product, double *Sxx, double *Sxy,
                          double *Syy) {
    const int32_t N = WrapMul32(rows, cols);
    for (int32_t i = 0; i < N; ++i) product[i] = X[i] * X[i];
    MaskedWindowSum(product, W, Sxx, offsets, rows, cols, K);
    for (int32_t i = 0; i < N; ++i) product[i] = X[i] * Y[i];
    MaskedWindowSum(product, W, Sxy, offsets, rows, cols, K);
    for (int32_t i = 0; i < N; ++i) product[i] = Y[i] * Y[i];
    MaskedWindowSum(product, W, Syy, offsets, rows, cols, K);
}

void SmoothPixelsAtWidth(int width, const struct SmoothingPlanes *in, const struct SmoothedPlanes *out,
                         const struct SmoothingWindow *window) {
    int32_t done = 0;
    if (width == 8) done = SmoothPixelsAvx512(in, out, window);
    else if (width == 4) done = SmoothPixelsAvx2(in, out, window);
    SmoothPixelLanes<LanesOne>(in, out, window, done);
}

void SmoothingPass(const double *X, const double *Y, const double *W, int32_t rows, int32_t cols, int32_t K,
                   const struct SmoothingRecord *record) {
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
    FillZero(Sxx, n);
    FillZero(Sxy, n);
    FillZero(Syy, n);

    const double coef = -((0.5 / H) / H);
    WindowOffsets(offsets, rowDisplacement, colDisplacement, rows, K);

    StructureSums(X, Y, W, offsets, rows, cols, K, product, Sxx, Sxy, Syy);
    if (N > 0) {
        const struct SmoothingWindow window = {N,   entries, coef,    Sxx,           Sxy,
                                               Syy, offsets, rowDisplacement, colDisplacement};
        SmoothPixelsAtWidth(BackdropLaneWidth(), &record->in, &record->out, &window);
    }

    mxFree(product);
    mxFree(Sxx);
    mxFree(Sxy);
    mxFree(Syy);
    mxFree(offsets);
    mxFree(rowDisplacement);
    mxFree(colDisplacement);
}
