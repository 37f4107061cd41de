/*
 * Dumps column-major doubles to the host console; in a 3 x 4 matrix, row 1, column 2 is M[1 + 2 *
 * 3] = M[7].
 */
#include "Debugging.h"

#include "PixelThreads.h"

void PrintMatrix(const double *M, mxSize32 m, mxSize32 n) {
    for (mxSize32 i = 0; i < m; ++i) {
        for (mxSize32 j = 0; j < n; ++j) BackdropPrintf("%lf\t", M[i + j * m]);
        BackdropPrintf("\n");
    }
    BackdropPrintf("\n\n");
}

void PrintValues(const double *v, mxSize32 n) {
    for (mxSize32 i = 0; i < n; ++i) BackdropPrintf("%lf\n", v[i]);
    BackdropPrintf("\n\n");
}
