// Quellant: structure-tensor-shaped smoothing of a planar smoothing record.
//   record = Quellant(record, X, Y, W)
// record: struct with Mu (N x 3), C (N x 9), Pi (N) and the bandwidth H;
// X: rows x cols map; Y: at least rows*cols values; W: K x K weight window.
#include "HostInterface.h"
#include "RecordField.h"
#include "SmoothingPass.h"

#include <stdio.h>

enum { IN_RECORD = 0, IN_X = 1, IN_Y = 2, IN_WINDOW = 3 };
enum { OUT_RECORD = 0 };

static const char *const Record = "smoothing record";

// The double data of an input that the pass reads `minElements` values of.
static const double *RequireInput(const mxArray *array, const char *what, double minElements) {
    char message[200];
    if (ElementCount(array) < minElements) {
        snprintf(message, sizeof message, "%s has %.0f elements, %.0f needed\n", what, ElementCount(array),
                 minElements);
        mexErrMsgTxt(message);
    }
    if (minElements > 0 && mxGetPr(array) == NULL) {
        snprintf(message, sizeof message, "%s: double array expected\n", what);
        mexErrMsgTxt(message);
    }
    return mxGetPr(array);
}

// Resolves the planes read from input 1 and those written in its copy, in a
// fixed order (input first, then the copy: the first bad field found is the
// one a message names, in every host alike).
static void LookUpSmoothingRecord(const mxArray *input, const mxArray *copy, mxSize32 N,
                                  struct SmoothingRecord *record) {
    const double n = (double)N;
    record->in.Mu = RequireField(input, Record, "Mu", 3 * n);
    record->in.C = RequireField(input, Record, "C", 9 * n);
    record->in.Pi = RequireField(input, Record, "Pi", n);
    record->H = RequireField(copy, Record, "H", 1)[0];
    record->out.Mu = RequireField(copy, Record, "Mu", 3 * n);
    record->out.C = RequireField(copy, Record, "C", 9 * n);
    record->out.Pi = RequireField(copy, Record, "Pi", n);
    record->N = N;
}

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    (void)nlhs; // output 1 is always filled
    if (nrhs < 4) mexErrMsgTxt("four inputs expected: the smoothing record, maps X and Y, the weight window\n");

    const mxSize32 rows = mxGetM(prhs[IN_X]), cols = mxGetN(prhs[IN_X]);
    const mxSize32 K = mxGetM(prhs[IN_WINDOW]);
    // Pixel and window indices are 32-bit.
    if ((double)rows * (double)cols > 2147483647.0) mexErrMsgTxt("map X has more pixels than 32-bit indices reach\n");
    if ((double)K * (double)K > 2147483647.0) mexErrMsgTxt("weight window is too large for 32-bit indices\n");
    const mxSize32 N = rows * cols;
    const double n = (double)N;
    const double *X = RequireInput(prhs[IN_X], "map X", n);
    const double *Y = RequireInput(prhs[IN_Y], "map Y", n);
    const double *W = RequireInput(prhs[IN_WINDOW], "weight window", (double)K * (double)K);

    plhs[OUT_RECORD] = mxDuplicateArray(prhs[IN_RECORD]);
    struct SmoothingRecord record;
    LookUpSmoothingRecord(prhs[IN_RECORD], plhs[OUT_RECORD], N, &record);
    SmoothingPass(X, Y, W, rows, cols, K, &record);
}
