// One smoothing pass over the planes of a planar smoothing record: every
// pixel's mean, covariance and weight become the average over its K x K
// window, each neighbour weighed by an anisotropic Gaussian kernel
// FastExp(-d' S d / (2 H^2)). d is the neighbour's (column, row)
// displacement and S the window sums of X*X, X*Y and Y*Y around the pixel,
// so map X pairs with the column displacement and map Y with the row one.
#ifndef BACKDROP_SMOOTHING_PASS_H
#define BACKDROP_SMOOTHING_PASS_H

#include <stdint.h>

// The per-pixel planes of a planar smoothing record of N pixels, pixel i of
// plane k at k*N + i: Mu holds 3 planes, C 9 (entry row + 3*column of a
// 3 x 3 matrix), Pi one.
struct SmoothingPlanes {
    const double *Mu;
    const double *C;
    const double *Pi;
};
struct SmoothedPlanes {
    double *Mu;
    double *C;
    double *Pi;
};

// One call's view of the smoothing record: the planes read from input 1,
// the planes of its copy that are written, the bandwidth and the plane
// stride N.
struct SmoothingRecord {
    struct SmoothingPlanes in;
    struct SmoothedPlanes out;
    double H;
    int32_t N;
};

// Smooths record->in into record->out (separate arrays; the neighbours are
// always read from `in`). X and Y hold rows*cols values (record->N), W the
// K*K elements of the weight window in storage order; H is the bandwidth. Of C the pass
// computes planes 0, 1, 2, 4, 5, 8 and copies 1, 2, 5 into 3, 6, 7; input
// planes 3, 6, 7 are not read. A pixel whose kernel weights do not add up
// to a positive finite number keeps its own values. Scratch comes from the host
// allocator and is given back before returning.
// The pixels go in pieces of kSmoothingPiece on the plug-in's threads
// (PixelThreads.h): call it on the host's calling thread.
enum { kSmoothingPiece = 4096 };
void SmoothingPass(const double *X, const double *Y, const double *W, int32_t rows, int32_t cols, int32_t K,
                   const struct SmoothingRecord *record);
// The same in pieces of `piece` pixels: the same bits for any piece size
// and thread count.
void SmoothingPassInPieces(const double *X, const double *Y, const double *W, int32_t rows, int32_t cols,
                           int32_t K, const struct SmoothingRecord *record, int32_t piece);

// The averaging half of a pass over N > 0 pixels, given the window tables
// and the structure sums around every pixel (S = Sxx, Sxy, Syy).
struct SmoothingWindow {
    int32_t N;
    int32_t entries; // K*K
    double coef;     // -(0.5 / H) / H
    const double *Sxx, *Sxy, *Syy;
    const int32_t *offsets;
    const double *rowDisplacement, *colDisplacement;
};
// All N pixels at lane width `width` (1, 4 or 8; one that
// BackdropCpuHasLaneWidth grants), the pixels short of a whole lane at
// width 1. Every width gives the same bits. The Range form does pixels
// first .. end - 1 alone.
void SmoothPixelsAtWidth(int width, const struct SmoothingPlanes *in, const struct SmoothedPlanes *out,
                         const struct SmoothingWindow *window);
void SmoothPixelRange(int width, const struct SmoothingPlanes *in, const struct SmoothedPlanes *out,
                      const struct SmoothingWindow *window, int32_t first, int32_t end);

// Pixels first .. up to the last whole lane of four (AVX2) or eight
// (AVX-512F) before `end`; return where they stopped (`first` when this
// build has no such path).
int32_t SmoothPixelsAvx2(const struct SmoothingPlanes *in, const struct SmoothedPlanes *out,
                         const struct SmoothingWindow *window, int32_t first, int32_t end);
int32_t SmoothPixelsAvx512(const struct SmoothingPlanes *in, const struct SmoothedPlanes *out,
                           const struct SmoothingWindow *window, int32_t first, int32_t end);

#endif
