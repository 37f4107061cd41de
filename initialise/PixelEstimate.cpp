#include "PixelEstimate.h"

#include "CpuDispatch.h"
#include "MatesLap.h"

#include <math.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

void GetPositionData(const unsigned char *pixel, double *samples, mxSize32 channels, mxSize32 planeStride,
                     mxSize32 frames) {
    const ptrdiff_t frameStride = (ptrdiff_t)channels * planeStride;
    for (mxSize32 f = 0; f < frames; ++f) {
        const unsigned char *frame = pixel + f * frameStride;
        double *column = samples + (ptrdiff_t)channels * f;
        for (mxSize32 ch = 0; ch < channels; ++ch) column[ch] = (double)frame[(ptrdiff_t)ch * planeStride];
    }
}

void MyMean(double *mean, const double *samples, mxSize32 channels, mxSize32 count) {
    for (mxSize32 e = 0; e < channels; ++e) mean[e] = 0.0;
    for (mxSize32 f = 0; f < count; ++f) MatrixSum(mean, samples + (ptrdiff_t)channels * f, mean, channels, 1);
    // One division, then a product with the reciprocal for every element.
    ScalarMatrixProduct(mean, mean, channels, 1, 1.0 / (double)count);
}

void MyCov(double *covariance, const double *samples, mxSize32 channels, mxSize32 count) {
    double *mean = (double *)malloc(sizeof(double) * (size_t)channels);
    double *deviation = (double *)malloc(sizeof(double) * (size_t)channels);
    double *outer = (double *)malloc(sizeof(double) * (size_t)(channels * channels));
    if (mean == NULL || deviation == NULL || outer == NULL) {
        // The process heap is not the host's: give back what was had before
        // the error ends the call.
        free(mean);
        free(deviation);
        free(outer);
        mexErrMsgTxt("MyCov: out of memory for the covariance of a pixel\n");
    }

    for (mxSize32 i = 0; i < channels * channels; ++i) covariance[i] = 0.0;
    MyMean(mean, samples, channels, count);
    for (mxSize32 f = 0; f < count; ++f) {
        MatrixDifference(samples + (ptrdiff_t)channels * f, mean, deviation, channels, 1);
        MatrixProduct(deviation, deviation, outer, channels, 1, channels);
        MatrixSum(covariance, outer, covariance, channels, channels);
    }
    // Divided by the frame count, not by one less.
    ScalarMatrixProduct(covariance, covariance, channels, channels, 1.0 / (double)count);

    free(mean);
    free(deviation);
    free(outer);
}

// Pixel p's Gaussian components from its samples, or from its mean and
// covariance already formed by the vector path (mean and cov not null).
static void FitGaussians(const InitialModel *model, mxSize32 p, const double *samples, mxSize32 D, mxSize32 T,
                         const double *mean, const double *cov, double *eigenvalues, double *eigenvectors) {
    const int G = model->G, K = model->K;
    double *Pi = model->Pi + (ptrdiff_t)p * K;
    // Every Gaussian component of a pixel gets the same estimate.
    const double w = 1.0 / (double)K;
    for (int j = 0; j < G; ++j) {
        const ptrdiff_t slot = (ptrdiff_t)p * G + j;
        double *Mu = model->Mu + 3 * slot;
        double *C = model->C + 9 * slot;
        Pi[j] = w;
        if (mean != NULL) {
            memcpy(Mu, mean, 3 * sizeof(double));
            memcpy(C, cov, 9 * sizeof(double));
        } else {
            MyMean(Mu, samples, D, T);
            MyCov(C, samples, D, T);
        }
        SumDiagonalConstant(C, C, D, 1.0);
        InverseNorm(C, model->InvC + 9 * slot, NULL, NULL, D, D);
        EigValVec(C, eigenvalues, eigenvectors, D);
        double logDet = 0.0;
        for (mxSize32 k = 0; k < D; ++k) logDet = log(eigenvalues[k]) + logDet;
        model->LogDetC[slot] = logDet;
    }
}

// The uniform components span the whole colour cube, 255 wide.
static void FitUniforms(const InitialModel *model, mxSize32 p, mxSize32 D) {
    const int G = model->G, U = model->U, K = model->K;
    double *Pi = model->Pi + (ptrdiff_t)p * K;
    const double w = 1.0 / (double)K;
    for (int k = 0; k < U; ++k) {
        const ptrdiff_t slot = (ptrdiff_t)p * U + k;
        double *Min = model->Min + slot * D, *Max = model->Max + slot * D;
        Pi[G + k] = w;
        double volume = 1.0;
        for (mxSize32 e = 0; e < D; ++e) {
            Min[e] = 0.0;
            Max[e] = 255.0;
            volume = volume * (Max[e] - Min[e]);
        }
        model->Den[slot] = 1.0 / volume;
    }
}

void InitialisePixels(const unsigned char *clip, mxSize32 N, mxSize32 D, mxSize32 T, const InitialModel *model) {
    double *eigenvalues = (double *)mxMalloc(sizeof(double) * (size_t)D);
    double *eigenvectors = (double *)mxMalloc(sizeof(double) * (size_t)(D * D));
    double *samples = (double *)mxMalloc(sizeof(double) * (size_t)(D * T));
    // Four neighbouring pixels at a time read the clip in runs of four bytes
    // and form their means and covariances side by side.
    const int vector = model->G > 0 && D == 3 && BackdropUseAvx2();

    mxSize32 p = 0;
    if (vector) {
        double mean[4 * 3], cov[4 * 9];
        for (; p + 4 <= N; p += 4) {
            PixelMomentsAvx2(clip + p, N, T, mean, cov);
            for (int l = 0; l < 4; ++l) {
                FitGaussians(model, p + l, NULL, D, T, mean + 3 * l, cov + 9 * l, eigenvalues, eigenvectors);
                FitUniforms(model, p + l, D);
            }
        }
    }
    for (; p < N; ++p) {
        if (model->G > 0) {
            GetPositionData(clip + p, samples, D, N, T);
            FitGaussians(model, p, samples, D, T, NULL, NULL, eigenvalues, eigenvectors);
        }
        FitUniforms(model, p, D);
    }

    mxFree(eigenvalues);
    mxFree(eigenvectors);
    mxFree(samples);
}
