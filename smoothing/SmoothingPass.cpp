#include "SmoothingPass.h"

#include "CpuDispatch.h"
#include "FastExp.h"
#include "HostInterface.h"
#include "MaskedWindowSum.h"
#include "WindowTables.h"
#include "Wrap32.h"

#include <float.h>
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

// The kernel-weighted average of every pixel's window. Each pixel's ten
// values (three of Mu, Pi, and entries 0, 1, 2, 4, 5, 8 of C: the diagonal
// and below) are accumulated from zero in locals, entry by entry in
// increasing order, and written once; C entries 3, 6, 7 mirror 1, 2, 5.
void SmoothPixelsPlain(const struct SmoothingPlanes *in, const struct SmoothedPlanes *out,
                       const struct SmoothingWindow *window, int32_t first) {
    const int32_t N = window->N, entries = window->entries;
    const double coef = window->coef;
    const double *Sxx = window->Sxx, *Sxy = window->Sxy, *Syy = window->Syy;
    const int32_t *offsets = window->offsets;
    const double *rowDisplacement = window->rowDisplacement, *colDisplacement = window->colDisplacement;
    const size_t n = (size_t)N;
    const double *mu0 = in->Mu, *mu1 = in->Mu + n, *mu2 = in->Mu + 2 * n, *pi = in->Pi;
    const double *c0 = in->C, *c1 = in->C + n, *c2 = in->C + 2 * n, *c4 = in->C + 4 * n, *c5 = in->C + 5 * n,
                 *c8 = in->C + 8 * n;
    double *muOut = out->Mu, *piOut = out->Pi, *cOut = out->C;

    for (int32_t i = first; i < N; ++i) {
        const double sxx = Sxx[i], sxy = Sxy[i], syy = Syy[i];
        double total = 0.0;
        double m0 = 0.0, m1 = 0.0, m2 = 0.0, p = 0.0;
        double a0 = 0.0, a1 = 0.0, a2 = 0.0, a4 = 0.0, a5 = 0.0, a8 = 0.0;
        for (int32_t j = 0; j < entries; ++j) {
            const uint32_t m = (uint32_t)i + (uint32_t)offsets[j];
            if (m >= (uint32_t)N) continue;
            const double dr = rowDisplacement[j], dc = colDisplacement[j];
            // Sxx dc^2 + 2 Sxy dr dc + Syy dr^2, with the centre pixel's sums.
            const double q = (syy * dr + sxy * dc) * dr + (sxx * dc + sxy * dr) * dc;
            const double w = FastExp(coef * q);
            total = total + w;
            m0 = m0 + w * mu0[m];
            m1 = m1 + w * mu1[m];
            m2 = m2 + w * mu2[m];
            p = p + w * pi[m];
            a0 = a0 + w * c0[m];
            a1 = a1 + w * c1[m];
            a2 = a2 + w * c2[m];
            a4 = a4 + w * c4[m];
            a5 = a5 + w * c5[m];
            a8 = a8 + w * c8[m];
        }
        // A pixel whose weights do not add up to a positive finite number (a
        // NaN total included, or one that overflowed because negative window
        // weights made the kernel grow) keeps its own values.
        if (total > 0.0 && total <= DBL_MAX) {
            m0 = m0 / total;
            m1 = m1 / total;
            m2 = m2 / total;
            p = p / total;
            a0 = a0 / total;
            a1 = a1 / total;
            a2 = a2 / total;
            a4 = a4 / total;
            a5 = a5 / total;
            a8 = a8 / total;
        } else {
            m0 = mu0[i];
            m1 = mu1[i];
            m2 = mu2[i];
            p = pi[i];
            a0 = c0[i];
            a1 = c1[i];
            a2 = c2[i];
            a4 = c4[i];
            a5 = c5[i];
            a8 = c8[i];
        }
        muOut[i] = m0;
        muOut[n + i] = m1;
        muOut[2 * n + i] = m2;
        piOut[i] = p;
        cOut[i] = a0;
        cOut[n + i] = a1;
        cOut[2 * n + i] = a2;
        cOut[3 * n + i] = a1;
        cOut[4 * n + i] = a4;
        cOut[5 * n + i] = a5;
        cOut[6 * n + i] = a2;
        cOut[7 * n + i] = a5;
        cOut[8 * n + i] = a8;
    }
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
        const int32_t done = BackdropUseAvx2() ? SmoothPixelsAvx2(&record->in, &record->out, &window) : 0;
        SmoothPixelsPlain(&record->in, &record->out, &window, done);
    }

    mxFree(product);
    mxFree(Sxx);
    mxFree(Sxy);
    mxFree(Syy);
    mxFree(offsets);
    mxFree(rowDisplacement);
    mxFree(colDisplacement);
}
