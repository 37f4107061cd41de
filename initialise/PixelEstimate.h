// Mirosk's numerical side: one pixel's samples gathered from a training
// clip, their mean and biased covariance, and the per-pixel loop that turns
// them into the initial model.
#ifndef BACKDROP_PIXEL_ESTIMATE_H
#define BACKDROP_PIXEL_ESTIMATE_H

#include "HostInterface.h"

#include <stddef.h>

// Mirosk's view of one call: the record fields it writes, looked up once on
// the record copy, the component counts truncated toward zero (G Gaussian,
// U uniform, K in all), the per-pixel strides that follow from them and the
// clip's sizes. Pixel p's entries of a field start at p times its stride;
// within them, component j's slot at j times the slot size.
struct InitialModel {
    static constexpr ptrdiff_t MuSlot = 3;   // one mean, whatever D is
    static constexpr ptrdiff_t CSlot = 9;    // one 3 x 3 matrix (C and InvC)

    double *Pi;      // K per pixel: Gaussian weights first, then uniform ones
    double *Mu;      // 3 per Gaussian component
    double *C;       // 9 per Gaussian component, column-major
    double *InvC;    // 9 per Gaussian component
    double *LogDetC; // 1 per Gaussian component
    double *Min;     // D per uniform component
    double *Max;     // D per uniform component
    double *Den;     // 1 per uniform component
    double *CurrentFrame;
    int G;
    int U;
    int K;
    ptrdiff_t PiStride;      // K
    ptrdiff_t MuStride;      // 3 G
    ptrdiff_t CStride;       // 9 G, for C and InvC
    ptrdiff_t LogDetCStride; // G
    ptrdiff_t MinStride;     // D U, for Min and Max
    ptrdiff_t DenStride;     // U
    mxSize32 N;              // pixels of a frame
    mxSize32 D;              // channels
    mxSize32 T;              // frames
};

// Copies the samples of one pixel into `samples` (channels x frames,
// column-major): element ch + channels*f is the byte at
// pixel + ch*planeStride + f*channels*planeStride.
void GetPositionData(const unsigned char *pixel, double *samples, mxSize32 channels, mxSize32 planeStride,
                     mxSize32 frames);

// Mean of the `count` columns of the channels x count matrix `samples`.
void MyMean(double *mean, const double *samples, mxSize32 channels, mxSize32 count);

// Biased covariance (divided by `count`) of the same columns, as a
// channels x channels column-major matrix. Its three small buffers come
// from the process heap; if they cannot be had the call ends with an error.
void MyCov(double *covariance, const double *samples, mxSize32 channels, mxSize32 count);

// Means and biased covariances of the `width` pixels at `pixels` .. +
// width - 1 of a three-channel clip (planes of N bytes, T frames), formed
// as MyMean and MyCov form them, bit for bit, `width` (1, 4 or 8; one that
// BackdropCpuHasLaneWidth grants) pixels side by side: pixel l's mean at
// mean[3*l], its covariance at cov[9*l].
void PixelMomentsAtWidth(int width, const unsigned char *pixels, mxSize32 N, mxSize32 T, double *mean, double *cov);
// The same for four pixels (AVX2) and eight (AVX-512F); nothing when this
// build has no such path.
void PixelMomentsAvx2(const unsigned char *pixels, mxSize32 N, mxSize32 T, double *mean, double *cov);
void PixelMomentsAvx512(const unsigned char *pixels, mxSize32 N, mxSize32 T, double *mean, double *cov);

// Fits every pixel of `clip` (model->N pixels, D channel planes of N bytes
// per frame, T frames) into the fields of `model`. D and T are at least 1.
// The pixels go in pieces of kInitialisePiece on the plug-in's threads
// (PixelThreads.h); call it on the host's calling thread.
enum { kInitialisePiece = 1024 };
void InitialisePixels(const unsigned char *clip, const InitialModel *model);
// The same in pieces of `piece` pixels: the same bits for any piece size
// and thread count.
void InitialisePixelsInPieces(const unsigned char *clip, const InitialModel *model, mxSize32 piece);

#endif
