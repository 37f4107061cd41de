#include "MaskedWindowSum.h"

#include "CpuDispatch.h"
#include "Wrap32.h"

// sum + weight * values[pixel + offset] when that index lies in 0 .. N-1,
// else sum. One unsigned comparison rejects a negative index as well as one
// past the end.
static inline double AddIfInImage(double sum, double weight, const double *values, int32_t pixel, int32_t offset,
                                  int32_t N) {
    const uint32_t m = (uint32_t)pixel + (uint32_t)offset;
    return m < (uint32_t)N ? sum + weight * values[m] : sum;
}

void MaskedWindowSumPlain(const double *values, const double *weights, double *sums, const int32_t *offsets,
                          int32_t N, int32_t entries, int32_t first) {
    int32_t i = first;
    // Four pixels side by side: each still adds its products in increasing
    // entry order, but the four running sums do not wait for one another.
    // (N - i, not i + 4: the sum would overflow for N near 2^31.)
    for (; N - i >= 4; i += 4) {
        double s0 = sums[i], s1 = sums[i + 1], s2 = sums[i + 2], s3 = sums[i + 3];
        for (int32_t j = 0; j < entries; ++j) {
            s0 = AddIfInImage(s0, weights[j], values, i, offsets[j], N);
            s1 = AddIfInImage(s1, weights[j], values, i + 1, offsets[j], N);
            s2 = AddIfInImage(s2, weights[j], values, i + 2, offsets[j], N);
            s3 = AddIfInImage(s3, weights[j], values, i + 3, offsets[j], N);
        }
        sums[i] = s0;
        sums[i + 1] = s1;
        sums[i + 2] = s2;
        sums[i + 3] = s3;
    }
    for (; i < N; ++i) {
        double s = sums[i];
        for (int32_t j = 0; j < entries; ++j) s = AddIfInImage(s, weights[j], values, i, offsets[j], N);
        sums[i] = s;
    }
}

void MaskedWindowSum(const double *values, const double *weights, double *sums, const int32_t *offsets,
                     int32_t rows, int32_t cols, int32_t K) {
    const int32_t N = WrapMul32(rows, cols);
    if (N <= 0) return;
    const int32_t entries = K > 0 ? WrapMul32(K, K) : 0;
    const int32_t done = BackdropUseAvx2() ? MaskedWindowSumAvx2(values, weights, sums, offsets, N, entries) : 0;
    MaskedWindowSumPlain(values, weights, sums, offsets, N, entries, done);
}
