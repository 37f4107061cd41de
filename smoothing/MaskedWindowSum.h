// Weighted window sums of a per-pixel value over the K x K window of every
// pixel of a rows x cols image. Only the linear index of a neighbour is
// tested: a neighbour outside 0 .. N-1 is left out, one beyond the top or
// bottom of its column is the pixel at the other end of the adjacent column.
#ifndef BACKDROP_MASKED_WINDOW_SUM_H
#define BACKDROP_MASKED_WINDOW_SUM_H

#include <stdint.h>

// sums[i] += weights[j] * values[i + offsets[j]] for every in-range entry j,
// in increasing j, for i = 0 .. rows*cols - 1. weights[j] is element j of the
// K x K weight window in storage order (window row j mod K, column j div K),
// so the window's rows run along the column displacement. Nothing happens
// when rows*cols <= 0; the caller zeroes the sums.
void MaskedWindowSum(const double *values, const double *weights, double *sums, const int32_t *offsets,
                     int32_t rows, int32_t cols, int32_t K);

// The same sums for N = rows*cols > 0 pixels and `entries` = K*K window
// entries at lane width `width` (1, 4 or 8; one that BackdropCpuHasLaneWidth
// grants), the pixels short of a whole lane at width 1. Every width gives
// the same bits. The Range form does pixels first .. end - 1 alone.
void MaskedWindowSumAtWidth(int width, const double *values, const double *weights, double *sums,
                            const int32_t *offsets, int32_t N, int32_t entries);
void MaskedWindowSumRange(int width, const double *values, const double *weights, double *sums,
                          const int32_t *offsets, int32_t N, int32_t entries, int32_t first, int32_t end);

// Pixels first .. up to the last whole lane of four (AVX2) or eight
// (AVX-512F) before `end`; return where they stopped (`first` when this
// build has no such path).
int32_t MaskedWindowSumAvx2(const double *values, const double *weights, double *sums, const int32_t *offsets,
                            int32_t N, int32_t entries, int32_t first, int32_t end);
int32_t MaskedWindowSumAvx512(const double *values, const double *weights, double *sums, const int32_t *offsets,
                              int32_t N, int32_t entries, int32_t first, int32_t end);

#endif
