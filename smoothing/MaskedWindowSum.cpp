/*
 * Works out the pixel and window entry counts, picks the lane width and adds up the window sums. A
 * vector path takes whole lanes first, and the one-pixel loop resumes at the index it returns.
 */
#include "MaskedWindowSum.h"

#include "CpuDispatch.h"
#include "SmoothingBody.h"
#include "Wrap32.h"

void MaskedWindowSumRange(int width, const double *values, const double *weights, double *sums,
                          const int32_t *offsets, int32_t N, int32_t entries, int32_t first, int32_t end) {
    int32_t done = first;
    if (width == 8) done = MaskedWindowSumAvx512(values, weights, sums, offsets, N, entries, first, end);
    else if (width == 4) done = MaskedWindowSumAvx2(values, weights, sums, offsets, N, entries, first, end);
    // At width 4, pixels 0 to 9 leave the AVX2 path at 8, so this loop does 8 and 9.
    MaskedWindowSumLanes<LanesOne>(values, weights, sums, offsets, N, entries, done, end);
}

void MaskedWindowSumAtWidth(int width, const double *values, const double *weights, double *sums,
                            const int32_t *offsets, int32_t N, int32_t entries) {
    MaskedWindowSumRange(width, values, weights, sums, offsets, N, entries, 0, N);
}

void MaskedWindowSum(const double *values, const double *weights, double *sums, const int32_t *offsets,
                     int32_t rows, int32_t cols, int32_t K) {
    const int32_t N = WrapMul32(rows, cols);
    // The wrapped product can be negative too; the sums then stay as they were.
    if (N <= 0) return;
    const int32_t entries = K > 0 ? WrapMul32(K, K) : 0;
    MaskedWindowSumAtWidth(BackdropLaneWidth(), values, weights, sums, offsets, N, entries);
}
