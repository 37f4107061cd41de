/*
 * Fills the three tables in step, so one index serves an entry's offset and displacements.
 */
#include "WindowTables.h"

#include "Wrap32.h"

void WindowOffsets(int32_t *offsets, double *rowDisplacement, double *colDisplacement, int32_t rows, int32_t K) {
    const int32_t b = (K - 1) / 2;
    if (K <= 0) return;
    int32_t j = 0;
    for (int32_t p = 0; p < K; ++p) {
        for (int32_t q = 0; q < K; ++q) {
            // For K = 3 and rows = 10, p = 0 and q = 2 give -1 + 10 = 9.
            offsets[j] = WrapAdd32(p - b, WrapMul32(q - b, rows));
            rowDisplacement[j] = (double)(p - b);
            colDisplacement[j] = (double)(q - b);
            ++j;
        }
    }
}
