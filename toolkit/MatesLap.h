// MatesLap: dense column-major matrix kernels and LAPACK-backed
// factorisations. Element (r, c) of an m x n matrix lies at r + c*m; sizes
// are 32-bit signed. Results go into caller-provided arrays.
#ifndef BACKDROP_MATESLAP_H
#define BACKDROP_MATESLAP_H

#include "HostInterface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Element-wise kernels: the output may be the same array as an input. */
void Difference(const double *a, const double *b, double *out, mxSize32 n);
void SquaredNorm(const double *v, double *out, mxSize32 n);
void ScalarMatrixProduct(const double *src, double *dst, mxSize32 m, mxSize32 n, double s);
void MatrixSum(const double *a, const double *b, double *out, mxSize32 m, mxSize32 n);
void MatrixDifference(const double *a, const double *b, double *out, mxSize32 m, mxSize32 n);

/* Products and rearrangements: the output must not overlap an input. */
void MatrixProduct(const double *A, const double *B, double *out, mxSize32 m, mxSize32 k, mxSize32 n);
void DiagonalMatrixProduct(const double *A, const double *B, double *out, mxSize32 n, mxSize32 k);
void Traspose(const double *src, double *dst, mxSize32 m, mxSize32 n);
void ExtractDiagonal(const double *M, double *out, mxSize32 n);

/* Diagonal updates: dst null (or equal to M) changes M in place; otherwise M
   is copied into dst first and left unchanged. */
void SumDiagonalConstant(double *M, double *dst, mxSize32 n, double s);
void SumMatrixDiagonal(double *M, const double *v, double *dst, mxSize32 n);

/* Projections onto the k basis vectors held in the columns of B (d x k). */
void Project(const double *x, const double *B, double *out, mxSize32 d, mxSize32 k);
void ProjectExtra(const double *x, const double *B, double *out, double *coef, mxSize32 d, mxSize32 k);

/* Factorisations. They never change A, take their scratch from mxMalloc and,
   on a LAPACK failure, print diagnostics and end the host call; inside a
   pixel loop split over threads, through the operations of PixelThreads.h
   (the worker's share of host memory, the failure handed to the calling
   thread). */
void InverseNorm(const double *A, double *inv, double *norm, double *invnorm, mxSize32 m, mxSize32 n);
void Orthonormalize(const double *A, double *Q, mxSize32 m, mxSize32 n);
void Inverse(const double *A, double *out, mxSize32 n);
void EigValVec(const double *A, double *w, double *V, mxSize32 n);

#ifdef __cplusplus
}
#endif

#endif
