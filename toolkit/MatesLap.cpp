#include "MatesLap.h"

#include "Debugging.h"
#include "LapackBinding.h"
#include "PixelThreads.h"

#include <stddef.h>
#include <string.h>

/* ---- Element-wise kernels: element i of every input is read before element
   i of the output is written, so the output may alias an input. ---- */

void Difference(const double *a, const double *b, double *out, mxSize32 n) {
    for (mxSize32 i = 0; i < n; ++i) out[i] = a[i] - b[i];
}

void SquaredNorm(const double *v, double *out, mxSize32 n) {
    double sum = 0.0;
    for (mxSize32 i = 0; i < n; ++i) sum = sum + v[i] * v[i];
    *out = sum;
}

void ScalarMatrixProduct(const double *src, double *dst, mxSize32 m, mxSize32 n, double s) {
    const mxSize32 count = m * n;
    for (mxSize32 i = 0; i < count; ++i) dst[i] = s * src[i];
}

void MatrixSum(const double *a, const double *b, double *out, mxSize32 m, mxSize32 n) {
    const mxSize32 count = m * n;
    for (mxSize32 i = 0; i < count; ++i) out[i] = a[i] + b[i];
}

void MatrixDifference(const double *a, const double *b, double *out, mxSize32 m, mxSize32 n) {
    const mxSize32 count = m * n;
    for (mxSize32 i = 0; i < count; ++i) out[i] = a[i] - b[i];
}

/* ---- Products and rearrangements ---- */

void MatrixProduct(const double *A, const double *B, double *out, mxSize32 m, mxSize32 k, mxSize32 n) {
    for (mxSize32 j = 0; j < n; ++j) {
        for (mxSize32 i = 0; i < m; ++i) {
            double sum = 0.0;
            for (mxSize32 p = 0; p < k; ++p) sum = sum + A[i + p * m] * B[p + j * k];
            out[i + j * m] = sum;
        }
    }
}

void DiagonalMatrixProduct(const double *A, const double *B, double *out, mxSize32 n, mxSize32 k) {
    for (mxSize32 i = 0; i < n; ++i) {
        double sum = 0.0;
        for (mxSize32 p = 0; p < k; ++p) sum = sum + A[i + p * n] * B[p + i * k];
        out[i] = sum;
    }
}

void Traspose(const double *src, double *dst, mxSize32 m, mxSize32 n) {
    for (mxSize32 j = 0; j < n; ++j)
        for (mxSize32 i = 0; i < m; ++i) dst[j + i * n] = src[i + j * m];
}

void ExtractDiagonal(const double *M, double *out, mxSize32 n) {
    for (mxSize32 i = 0; i < n; ++i) out[i] = M[i * (n + 1)];
}

/* The target of a diagonal update: M itself, or dst holding a copy of M. A
   dst equal to M is the in-place case (and must not be copied onto itself). */
static double *DiagonalTarget(double *M, double *dst, mxSize32 n) {
    if (dst == NULL || dst == M) return M;
    if (n > 0) memcpy(dst, M, (size_t)n * (size_t)n * sizeof(double));
    return dst;
}

void SumDiagonalConstant(double *M, double *dst, mxSize32 n, double s) {
    double *target = DiagonalTarget(M, dst, n);
    for (mxSize32 i = 0; i < n; ++i) target[i * (n + 1)] = s + target[i * (n + 1)];
}

void SumMatrixDiagonal(double *M, const double *v, double *dst, mxSize32 n) {
    double *target = DiagonalTarget(M, dst, n);
    for (mxSize32 i = 0; i < n; ++i) target[i * (n + 1)] = target[i * (n + 1)] + v[i];
}

void ProjectExtra(const double *x, const double *B, double *out, double *coef, mxSize32 d, mxSize32 k) {
    for (mxSize32 j = 0; j < d; ++j) out[j] = 0.0;
    for (mxSize32 i = 0; i < k; ++i) {
        const double *b = B + (ptrdiff_t)i * d;
        double dot = 0.0;
        for (mxSize32 j = 0; j < d; ++j) dot = dot + b[j] * x[j];
        if (coef != NULL) coef[i] = dot;
        for (mxSize32 j = 0; j < d; ++j) out[j] = dot * b[j] + out[j];
    }
}

void Project(const double *x, const double *B, double *out, mxSize32 d, mxSize32 k) {
    ProjectExtra(x, B, out, NULL, d, k);
}

/* ---- Factorisations ---- */

static double *AllocDoubles(size_t count) { return (double *)BackdropScratch(count * sizeof(double)); }
static double *AllocZeroDoubles(size_t count) {
    double *p = AllocDoubles(count);
    if (count > 0) memset(p, 0, count * sizeof(double));
    return p;
}
static LapackInt *AllocInts(size_t count) { return (LapackInt *)BackdropScratch(count * sizeof(LapackInt)); }

/* The buffers of a full singular value decomposition A = U diag(S) VT. */
typedef struct {
    double *S;     /* k singular values, largest first */
    double *U;     /* m x m */
    double *VT;    /* n x n */
    double *copy;  /* working copy of A, destroyed by dgesdd */
    double *work;  /* LWORK doubles */
    LapackInt *iwork;
} SvdBuffers;

static void SvdFailure(const double *A, const SvdBuffers *svd, mxSize32 m, mxSize32 n, mxSize32 k,
                       LapackInt lwork, const char *message) {
    PrintMatrix(A, m, n);
    PrintMatrix(svd->U, m, m);
    PrintMatrix(svd->VT, n, n);
    PrintMatrix(svd->S, 1, k);
    BackdropPrintf("%d\n", (int)lwork);
    BackdropFail("MatesLap:lapack", "%s", message);
}

/* dgesdd with JOBZ = "A" on a copy of A: a workspace query, then the real
   call. On failure the dump is printed and the host call ends. */
static void FullSvd(const double *A, mxSize32 m, mxSize32 n, SvdBuffers *svd, const char *firstMessage,
                    const char *secondMessage) {
    const mxSize32 k = m < n ? m : n;
    /* Zeroed, so a failure dump shows zeros where LAPACK wrote nothing
       rather than whatever the heap held; a successful call overwrites them. */
    svd->S = AllocZeroDoubles((size_t)k);
    svd->U = AllocZeroDoubles((size_t)m * (size_t)m);
    svd->VT = AllocZeroDoubles((size_t)n * (size_t)n);
    svd->copy = AllocDoubles((size_t)m * (size_t)n);
    memcpy(svd->copy, A, (size_t)m * (size_t)n * sizeof(double));
    svd->iwork = AllocInts(8 * (size_t)k);

    const LapackInt M = m, N = n, LDA = m, LDU = m, LDVT = n;
    LapackInt lwork = -1, info = 0;
    double *query = AllocDoubles(1);
    dgesdd_("A", &M, &N, svd->copy, &LDA, svd->S, svd->U, &LDU, svd->VT, &LDVT, query, &lwork, svd->iwork, &info, 1);
    if (info != 0) SvdFailure(A, svd, m, n, k, lwork, firstMessage);

    lwork = (LapackInt)query[0];
    BackdropScratchFree(query);
    svd->work = AllocDoubles((size_t)lwork);
    dgesdd_("A", &M, &N, svd->copy, &LDA, svd->S, svd->U, &LDU, svd->VT, &LDVT, svd->work, &lwork, svd->iwork,
            &info, 1);
    if (info != 0) SvdFailure(A, svd, m, n, k, lwork, secondMessage);
}

static void FreeSvd(SvdBuffers *svd) {
    BackdropScratchFree(svd->copy);
    BackdropScratchFree(svd->S);
    BackdropScratchFree(svd->U);
    BackdropScratchFree(svd->VT);
    BackdropScratchFree(svd->work);
    BackdropScratchFree(svd->iwork);
}

void InverseNorm(const double *A, double *inv, double *norm, double *invnorm, mxSize32 m, mxSize32 n) {
    const mxSize32 k = m < n ? m : n;
    SvdBuffers svd;
    FullSvd(A, m, n, &svd, "LAPACK: Error while calling dgesdd for the first time in InverseNorm\n",
            "LAPACK: Error while calling dgesdd for the second time in InverseNorm\n");

    if (norm != NULL) *norm = svd.S[0];
    /* A zero singular value gives +Inf: there is deliberately no test. */
    if (invnorm != NULL) *invnorm = 1.0 / svd.S[k - 1];

    if (inv != NULL) {
        if (m != n)
            BackdropFail("MatesLap:notSquare", "%s",
                              "InverseNorm: Unable to find the inverse of a non square matrix\n");
        /* inv = V diag(1/S) U': T = V with column j divided (not multiplied
           by a reciprocal) by S[j], then inv(i, j) = sum_p T(i, p) U(j, p). */
        double *T = AllocDoubles((size_t)m * (size_t)m);
        Traspose(svd.VT, T, m, m);
        for (mxSize32 j = 0; j < m; ++j)
            for (mxSize32 i = 0; i < m; ++i) T[i + j * m] = T[i + j * m] / svd.S[j];
        for (mxSize32 j = 0; j < m; ++j) {
            for (mxSize32 i = 0; i < m; ++i) {
                double sum = 0.0;
                for (mxSize32 p = 0; p < m; ++p) sum = sum + T[i + p * m] * svd.U[j + p * m];
                inv[i + j * m] = sum;
            }
        }
        BackdropScratchFree(T);
    }
    FreeSvd(&svd);
}

void Orthonormalize(const double *A, double *Q, mxSize32 m, mxSize32 n) {
    const mxSize32 k = m < n ? m : n;
    SvdBuffers svd;
    FullSvd(A, m, n, &svd, "LAPACK: Error while calling dgesdd for the first time in Orthonormalize\n",
            "LAPACK: Error while calling dgesdd for the second time in Orthonormalize\n");
    /* The first k left singular vectors, with no rank test. */
    memcpy(Q, svd.U, (size_t)m * (size_t)k * sizeof(double));
    FreeSvd(&svd);
}

static void SytrfFailure(const double *A, const double *out, mxSize32 n, LapackInt lwork, const char *message) {
    PrintMatrix(A, n, n);
    PrintMatrix(out, n, n);
    BackdropPrintf("%d", (int)lwork);
    BackdropFail("MatesLap:lapack", "%s", message);
}

void Inverse(const double *A, double *out, mxSize32 n) {
    memcpy(out, A, (size_t)n * (size_t)n * sizeof(double));

    const LapackInt N = n, LDA = n;
    LapackInt lwork = -1, info = 0;
    LapackInt *ipiv = AllocInts((size_t)n);
    double *query = AllocDoubles(1);
    dsytrf_("U", &N, out, &LDA, ipiv, query, &lwork, &info, 1);
    if (info != 0) SytrfFailure(A, out, n, lwork, "LAPACK: Error while calling dsytrf for the first time in Inverse\n");

    lwork = (LapackInt)query[0];
    BackdropScratchFree(query);
    double *work = AllocDoubles((size_t)lwork);
    dsytrf_("U", &N, out, &LDA, ipiv, work, &lwork, &info, 1);
    BackdropScratchFree(work);
    /* A positive INFO (an exactly singular diagonal block) fails here too. */
    if (info != 0)
        SytrfFailure(A, out, n, lwork, "LAPACK: Error while calling dsytrf for the second time in Inverse\n");

    work = AllocDoubles((size_t)n);
    dsytri_("U", &N, out, &LDA, ipiv, work, &info, 1);
    if (info != 0) {
        PrintMatrix(out, n, n);
        BackdropFail("MatesLap:lapack", "%s", "LAPACK: Error while calling dsytri in Inverse\n");
    }

    /* dsytri leaves the inverse in the upper triangle: mirror it down. */
    for (mxSize32 j = 0; j + 1 < n; ++j)
        for (mxSize32 i = j + 1; i < n; ++i) out[i + j * n] = out[j + i * n];

    BackdropScratchFree(work);
    BackdropScratchFree(ipiv);
}

void EigValVec(const double *A, double *w, double *V, mxSize32 n) {
    memcpy(V, A, (size_t)n * (size_t)n * sizeof(double));

    /* The minimum sizes dsyevd needs with eigenvectors; no workspace query. */
    const mxSize32 lwork32 = 2 * n * (n + 3) + 1;
    const mxSize32 liwork32 = 5 * n + 3;
    double *work = AllocDoubles((size_t)lwork32);
    LapackInt *iwork = AllocInts((size_t)liwork32);

    const LapackInt N = n, LDA = n, LWORK = lwork32, LIWORK = liwork32;
    LapackInt info = 0;
    dsyevd_("V", "U", &N, V, &LDA, w, work, &LWORK, iwork, &LIWORK, &info, 1, 1);
    if (info != 0) {
        PrintMatrix(V, n, n);
        BackdropFail("MatesLap:lapack", "%s", "LAPACK: Error while calling dsyevd in EigValVec\n");
    }

    /* dsyevd orders ascending; reverse columns and values, using the
       workspace (at least n*n doubles) as scratch. */
    const size_t column = (size_t)n * sizeof(double);
    for (mxSize32 i = 0; i < n; ++i) memcpy(work + (ptrdiff_t)i * n, V + (ptrdiff_t)(n - 1 - i) * n, column);
    memcpy(V, work, (size_t)n * column);
    for (mxSize32 i = 0; i < n; ++i) work[i] = w[n - 1 - i];
    memcpy(w, work, column);

    BackdropScratchFree(work);
    BackdropScratchFree(iwork);
}
