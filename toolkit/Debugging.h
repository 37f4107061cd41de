// Debugging: matrices and vectors printed on the host console.
#ifndef BACKDROP_DEBUGGING_H
#define BACKDROP_DEBUGGING_H

#include "HostInterface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Row by row, each value as "%lf\t", each row closed by "\n", then "\n\n". */
void PrintMatrix(const double *M, mxSize32 m, mxSize32 n);
/* One value per line as "%lf\n", then "\n\n". */
void PrintValues(const double *v, mxSize32 n);

#ifdef __cplusplus
}
#endif

#endif
