#include "MaskedWindowSum.h"

#include "Wrap32.h"

void MaskedWindowSum(const double *values, const double *weights, double *sums, const int32_t *offsets,
                     int32_t rows, int32_t cols, int32_t K) {
    const int32_t N = WrapMul32(rows, cols);
    if (N <= 0) return;
    const int32_t entries = K > 0 ? WrapMul32(K, K) : 0;
    for (int32_t i = 0; i < N; ++i) {
        double sum = sums[i];
        for (int32_t j = 0; j < entries; ++j) {
            // One unsigned comparison rejects a negative index as well as
            // one past the end.
            const uint32_t m = (uint32_t)i + (uint32_t)offsets[j];
            if (m < (uint32_t)N) sum = sum + weights[j] * values[m];
        }
        sums[i] = sum;
    }
}
