#include "PixelEstimate.h"

#include "CpuDispatch.h"
#include "MatesLap.h"
#include "PixelMomentsBody.h"
#include "PixelThreads.h"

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
        BackdropFail(NULL, "%s", "MyCov: out of memory for the covariance of a pixel\n");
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
static void FitGaussians(const InitialModel *model, mxSize32 p, const double *samples, const double *mean,
                         const double *cov, double *eigenvalues, double *eigenvectors) {
    typedef InitialModel M;
    const mxSize32 D = model->D, T = model->T;
    double *Pi = model->Pi + p * model->PiStride;
    // Every Gaussian component of a pixel gets the same estimate.
    const double w = 1.0 / (double)model->K;
    double *Mu = model->Mu + p * model->MuStride;
    double *C = model->C + p * model->CStride, *InvC = model->InvC + p * model->CStride;
    double *LogDetC = model->LogDetC + p * model->LogDetCStride;
    for (int j = 0; j < model->G; ++j, Mu += M::MuSlot, C += M::CSlot, InvC += M::CSlot, ++LogDetC) {
        Pi[j] = w;
        if (mean != NULL) {
            memcpy(Mu, mean, 3 * sizeof(double));
            memcpy(C, cov, 9 * sizeof(double));
        } else {
            MyMean(Mu, samples, D, T);
            MyCov(C, samples, D, T);
        }
        SumDiagonalConstant(C, C, D, 1.0);
        InverseNorm(C, InvC, NULL, NULL, D, D);
        EigValVec(C, eigenvalues, eigenvectors, D);
        double logDet = 0.0;
        for (mxSize32 k = 0; k < D; ++k) logDet = log(eigenvalues[k]) + logDet;
        LogDetC[0] = logDet;
    }
}

// The uniform components span the whole colour cube, 255 wide.
static void FitUniforms(const InitialModel *model, mxSize32 p) {
    // Blocks are formed only for components that exist: the fields of
    // absent ones may have no data at all.
    if (model->U <= 0) return;
    const mxSize32 D = model->D;
    double *Pi = model->Pi + p * model->PiStride;
    const double w = 1.0 / (double)model->K;
    double *Min = model->Min + p * model->MinStride, *Max = model->Max + p * model->MinStride;
    double *Den = model->Den + p * model->DenStride;
    for (int k = 0; k < model->U; ++k, Min += D, Max += D, ++Den) {
        Pi[model->G + k] = w;
        double volume = 1.0;
        for (mxSize32 e = 0; e < D; ++e) {
            Min[e] = 0.0;
            Max[e] = 255.0;
            volume = volume * (Max[e] - Min[e]);
        }
        Den[0] = 1.0 / volume;
    }
}

void PixelMomentsAtWidth(int width, const unsigned char *pixels, mxSize32 N, mxSize32 T, double *mean, double *cov) {
    if (width == 8) PixelMomentsAvx512(pixels, N, T, mean, cov);
    else if (width == 4) PixelMomentsAvx2(pixels, N, T, mean, cov);
    else PixelMomentsLanes<LanesOne>(pixels, N, T, mean, cov);
}

namespace {

struct InitialiseCall {
    const unsigned char *clip;
    const InitialModel *model;
    int lanes;
};

// Pixels first .. end - 1: their scratch is taken per piece.
void InitialisePiece(void *context, mxSize32 first, mxSize32 end) {
    const InitialiseCall *call = (const InitialiseCall *)context;
    const unsigned char *clip = call->clip;
    const InitialModel *model = call->model;
    const mxSize32 N = model->N, D = model->D, T = model->T;
    double *eigenvalues = (double *)BackdropScratch(sizeof(double) * (size_t)D);
    double *eigenvectors = (double *)BackdropScratch(sizeof(double) * (size_t)(D * D));

    mxSize32 p = first;
    // Blocks of neighbouring pixels: their samples are gathered in runs of
    // the block's width from every plane of the clip (an in-order read of
    // each run), then the lanes form their means and covariances side by
    // side from the gathered block, the last pixels short of a lane one by one.
    if (model->G > 0 && D == 3) {
        enum { kBlock = 256 };
        const int lanes = call->lanes;
        unsigned char *block = (unsigned char *)BackdropScratch((size_t)kBlock * 3 * (size_t)T);
        double mean[8 * 3], cov[8 * 9];
        while (p < end) {
            const mxSize32 width = end - p >= kBlock ? kBlock : end - p;
            for (mxSize32 plane = 0; plane < 3 * T; ++plane)
                memcpy(block + (size_t)plane * width, clip + (size_t)plane * (size_t)N + p, (size_t)width);
            for (mxSize32 q = 0; q < width;) {
                const int count = width - q >= (mxSize32)lanes ? lanes : 1;
                PixelMomentsAtWidth(count, block + q, width, T, mean, cov);
                for (int l = 0; l < count; ++l) {
                    FitGaussians(model, p + l, NULL, mean + 3 * l, cov + 9 * l, eigenvalues, eigenvectors);
                    FitUniforms(model, p + l);
                }
                q += count;
                p += count;
            }
        }
        BackdropScratchFree(block);
    } else {
        double *samples = (double *)BackdropScratch(sizeof(double) * (size_t)(D * T));
        for (; p < end; ++p) {
            if (model->G > 0) {
                GetPositionData(clip + p, samples, D, N, T);
                FitGaussians(model, p, samples, NULL, NULL, eigenvalues, eigenvectors);
            }
            FitUniforms(model, p);
        }
        BackdropScratchFree(samples);
    }

    BackdropScratchFree(eigenvalues);
    BackdropScratchFree(eigenvectors);
}

} // namespace

void InitialisePixelsInPieces(const unsigned char *clip, const InitialModel *model, mxSize32 piece) {
    InitialiseCall call = {clip, model, BackdropLaneWidth()};
    BackdropSplitPixels(model->N, piece, InitialisePiece, &call);
}

void InitialisePixels(const unsigned char *clip, const InitialModel *model) {
    InitialisePixelsInPieces(clip, model, kInitialisePiece);
}
