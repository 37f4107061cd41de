// The K x K window of the smoother, described once per call by three tables
// of K*K entries read side by side: entry j = p*K + q (p slow, q fast) moves
// a pixel p - b rows down and q - b columns right, b = (K - 1) / 2, and lies
// offset[j] = (p - b) + (q - b) * rows away in the column-major linear index.
// For even K the window reaches one step further on the positive side.
#ifndef BACKDROP_WINDOW_TABLES_H
#define BACKDROP_WINDOW_TABLES_H

#include <stdint.h>

// Fills the caller's tables (K*K entries each); writes nothing for K <= 0.
// The offset is computed in wrapping signed 32-bit arithmetic.
void WindowOffsets(int32_t *offsets, double *rowDisplacement, double *colDisplacement, int32_t rows, int32_t K);

#endif
