#include "PixelEstimate.h"

#include "MatesLap.h"

#include <math.h>
#include <stddef.h>
#include <stdlib.h>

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

void InitialisePixels(const unsigned char *clip, const InitialModel *model) {
    typedef InitialModel M;
    const int G = model->G, U = model->U, K = model->K;
    const mxSize32 N = model->N, D = model->D, T = model->T;
    double *eigenvalues = (double *)mxMalloc(sizeof(double) * (size_t)D);
    double *eigenvectors = (double *)mxMalloc(sizeof(double) * (size_t)(D * D));
    double *samples = (double *)mxMalloc(sizeof(double) * (size_t)(D * T));

    for (mxSize32 p = 0; p < N; ++p) {
        GetPositionData(clip + p, samples, D, N, T);
        double *Pi = model->Pi + p * model->PiStride;

        // Every Gaussian component of a pixel gets the same estimate.
        if (G > 0) {
            const double w = 1.0 / (double)K;
            double *Mu = model->Mu + p * model->MuStride;
            double *C = model->C + p * model->CStride, *InvC = model->InvC + p * model->CStride;
            double *LogDetC = model->LogDetC + p * model->LogDetCStride;
            for (int j = 0; j < G; ++j, Mu += M::MuSlot, C += M::CSlot, InvC += M::CSlot, ++LogDetC) {
                Pi[j] = w;
                MyMean(Mu, samples, D, T);
                MyCov(C, samples, D, T);
                SumDiagonalConstant(C, C, D, 1.0);
                InverseNorm(C, InvC, NULL, NULL, D, D);
                EigValVec(C, eigenvalues, eigenvectors, D);
                double logDet = 0.0;
                for (mxSize32 k = 0; k < D; ++k) logDet = log(eigenvalues[k]) + logDet;
                LogDetC[0] = logDet;
            }
        }

        // The uniform components span the whole colour cube, 255 wide.
        if (U > 0) {
            const double w = 1.0 / (double)K;
            double *Min = model->Min + p * model->MinStride, *Max = model->Max + p * model->MinStride;
            double *Den = model->Den + p * model->DenStride;
            for (int k = 0; k < U; ++k, Min += D, Max += D, ++Den) {
                Pi[G + k] = w;
                double volume = 1.0;
                for (mxSize32 e = 0; e < D; ++e) {
                    Min[e] = 0.0;
                    Max[e] = 255.0;
                    volume = volume * (Max[e] - Min[e]);
                }
                Den[0] = 1.0 / volume;
            }
        }
    }

    mxFree(eigenvalues);
    mxFree(eigenvectors);
    mxFree(samples);
}
