#include "SmoothingPass.h"

#include "FastExp.h"
#include "HostInterface.h"
#include "MaskedWindowSum.h"
#include "WindowTables.h"
#include "Wrap32.h"

#include <stddef.h>
#include <string.h>

// The six computed entries of a symmetric 3 x 3 matrix (row + 3*column):
// the diagonal and the entries below it; 3, 6, 7 mirror 1, 2, 5.
static const int LowerEntries[6] = {0, 1, 2, 4, 5, 8};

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

// The kernel-weighted average of every pixel's window; `out` starts at zero.
static void SmoothPixels(const struct SmoothingPlanes *in, const struct SmoothedPlanes *out, int32_t N,
                         int32_t entries, double coef, const double *Sxx, const double *Sxy, const double *Syy,
                         const int32_t *offsets, const double *rowDisplacement, const double *colDisplacement) {
    const size_t n = (size_t)N;
    const double *muIn[3], *cIn[6];
    double *muOut[3], *cOut[6];
    for (int k = 0; k < 3; ++k) {
        muIn[k] = in->Mu + (size_t)k * n;
        muOut[k] = out->Mu + (size_t)k * n;
    }
    for (int e = 0; e < 6; ++e) {
        cIn[e] = in->C + (size_t)LowerEntries[e] * n;
        cOut[e] = out->C + (size_t)LowerEntries[e] * n;
    }

    for (int32_t i = 0; i < N; ++i) {
        const double sxx = Sxx[i], sxy = Sxy[i], syy = Syy[i];
        double total = 0.0;
        for (int32_t j = 0; j < entries; ++j) {
            const uint32_t m = (uint32_t)i + (uint32_t)offsets[j];
            if (m >= (uint32_t)N) continue;
            const double dr = rowDisplacement[j], dc = colDisplacement[j];
            // Sxx dc^2 + 2 Sxy dr dc + Syy dr^2, with the centre pixel's sums.
            const double q = (syy * dr + sxy * dc) * dr + (sxx * dc + sxy * dr) * dc;
            const double w = FastExp(coef * q);
            total = total + w;
            for (int k = 0; k < 3; ++k) muOut[k][i] = muOut[k][i] + w * muIn[k][m];
            out->Pi[i] = out->Pi[i] + w * in->Pi[m];
            for (int e = 0; e < 6; ++e) cOut[e][i] = cOut[e][i] + w * cIn[e][m];
        }
        // A NaN total fails the test too.
        if (total > 0.0) {
            for (int k = 0; k < 3; ++k) muOut[k][i] = muOut[k][i] / total;
            out->Pi[i] = out->Pi[i] / total;
            for (int e = 0; e < 6; ++e) cOut[e][i] = cOut[e][i] / total;
        } else {
            for (int k = 0; k < 3; ++k) muOut[k][i] = muIn[k][i];
            out->Pi[i] = in->Pi[i];
            for (int e = 0; e < 6; ++e) cOut[e][i] = cIn[e][i];
        }
        out->C[3 * n + i] = out->C[1 * n + i];
        out->C[6 * n + i] = out->C[2 * n + i];
        out->C[7 * n + i] = out->C[5 * n + i];
    }
}

void SmoothingPass(const double *X, const double *Y, const double *W, int32_t rows, int32_t cols, int32_t K,
                   double H, const struct SmoothingPlanes *in, const struct SmoothedPlanes *out) {
    const int32_t N = WrapMul32(rows, cols);
    const size_t n = N > 0 ? (size_t)N : 0;
    const int32_t entries = K > 0 ? WrapMul32(K, K) : 0;
    const size_t e = entries > 0 ? (size_t)entries : 0;

    FillZero(out->Mu, 3 * n);
    FillZero(out->C, 9 * n);
    FillZero(out->Pi, n);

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
    SmoothPixels(in, out, N, entries, coef, Sxx, Sxy, Syy, offsets, rowDisplacement, colDisplacement);

    mxFree(product);
    mxFree(Sxx);
    mxFree(Sxy);
    mxFree(Syy);
    mxFree(offsets);
    mxFree(rowDisplacement);
    mxFree(colDisplacement);
}
