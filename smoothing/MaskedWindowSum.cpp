#include "MaskedWindowSum.h"

#include "CpuDispatch.h"
#include "SmoothingBody.h"
#include "Wrap32.h"

void MaskedWindowSumAtWidth(int width, const double *values, const double *weights, double *sums,
                            const int32_t *offsets, int32_t N, int32_t entries) {
    int32_t done = 0;
    if (width == 8) done = MaskedWindowSumAvx512(values, weights, sums, offsets, N, entries);
    else if (width == 4) done = MaskedWindowSumAvx2(values, weights, sums, offsets, N, entries);
    MaskedWindowSumLanes<LanesOne>(values, weights, sums, offsets, N, entries, done);
}

void MaskedWindowSum(const double *values, const double *weights, double *sums, const int32_t *offsets,
                     int32_t rows, int32_t cols, int32_t K) {
    const int32_t N = WrapMul32(rows, cols);
    if (N <= 0) return;
    const int32_t entries = K > 0 ? WrapMul32(K, K) : 0;
    MaskedWindowSumAtWidth(BackdropLaneWidth(), values, weights, sums, offsets, N, entries);
}
