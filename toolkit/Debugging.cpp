#include "Debugging.h"

void PrintMatrix(const double *M, mxSize32 m, mxSize32 n) {
    for (mxSize32 i = 0; i < m; ++i) {
        for (mxSize32 j = 0; j < n; ++j) mexPrintf("%lf\t", M[i + j * m]);
        mexPrintf("\n");
    }
    mexPrintf("\n\n");
}

void PrintValues(const double *v, mxSize32 n) {
    for (mxSize32 i = 0; i < n; ++i) mexPrintf("%lf\n", v[i]);
    mexPrintf("\n\n");
}
