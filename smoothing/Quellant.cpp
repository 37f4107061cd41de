// Quellant: structure-tensor-shaped smoothing of a planar smoothing record.
//   record = Quellant(record, X, Y, W)
// record: struct with Mu (N x 3), C (N x 9), Pi (N) and the bandwidth H;
// X: rows x cols map; Y: at least rows*cols values; W: K x K weight window.
#include "ArgumentCheck.h"
#include "HostInterface.h"
#include "SmoothingPass.h"

#include <math.h>

enum { IN_RECORD = 0, IN_X = 1, IN_Y = 2, IN_WINDOW = 3 };
enum { OUT_RECORD = 0 };

static const struct Argument kRecord = {"Quellant", IN_RECORD + 1, "smoothing record"};
static const struct Argument kX = {"Quellant", IN_X + 1, "map X"};
static const struct Argument kY = {"Quellant", IN_Y + 1, "map Y"};
static const struct Argument kWindow = {"Quellant", IN_WINDOW + 1, "weight window"};

// Resolves the planes read from input 1 and those written in its copy, in a
// fixed order (input first, then the copy: the first bad field found is the
// one a message names, in every host alike).
static void LookUpSmoothingRecord(const mxArray *input, const mxArray *copy, mxSize32 N,
                                  struct SmoothingRecord *record) {
    const double n = (double)N;
    record->in.Mu = RequireField(&kRecord, input, "Mu", 3 * n);
    record->in.C = RequireField(&kRecord, input, "C", 9 * n);
    record->in.Pi = RequireField(&kRecord, input, "Pi", n);
    const double *H = RequireField(&kRecord, copy, "H", 1);
    // The kernel is FastExp(coef q): coef must be a finite negative number,
    // or every pixel would come back unsmoothed or NaN.
    const double coef = -((0.5 / H[0]) / H[0]);
    char text[32];
    if (!isfinite(H[0]) || !isfinite(coef) || coef == 0.0)
        RefuseArgument(&kRecord, "badValue", NULL,
                       "field H must be finite with -1/(2 H^2) finite and non-zero, got %s",
                       ShortestDouble(text, sizeof text, H[0]));
    record->H = H[0];
    record->out.Mu = RequireField(&kRecord, copy, "Mu", 3 * n);
    record->out.C = RequireField(&kRecord, copy, "C", 9 * n);
    record->out.Pi = RequireField(&kRecord, copy, "Pi", n);
    record->N = N;
}

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    RequireArgumentCounts("Quellant", nrhs, 4, "the smoothing record, maps X and Y, the weight window", nlhs, 1);

    mxSize32 rows, cols, K, windowCols;
    RequireDoubleMatrix(&kX, prhs[IN_X], &rows, &cols);
    RequireDoubleMatrix(&kWindow, prhs[IN_WINDOW], &K, &windowCols);
    // A window without rows has no entries; any other must be square.
    if (K > 0 && windowCols != K)
        RefuseArgument(&kWindow, "wrongSize", prhs[IN_WINDOW], "must be a square real double matrix");
    // Pixel and plane indices are 32-bit: the largest plane run is 9 N.
    RequireIndexable(&kX, "9 x rows x cols", 9.0 * (double)rows * (double)cols);
    RequireIndexable(&kWindow, "K x K", (double)K * (double)K);
    const mxSize32 N = rows * cols;
    const double *X = RequireDoubles(&kX, prhs[IN_X], N);
    const double *Y = RequireDoubles(&kY, prhs[IN_Y], N);
    const double *W = RequireDoubles(&kWindow, prhs[IN_WINDOW], (double)K * (double)K);

    RequireRecord(&kRecord, prhs[IN_RECORD]);
    plhs[OUT_RECORD] = mxDuplicateArray(prhs[IN_RECORD]);
    struct SmoothingRecord record;
    LookUpSmoothingRecord(prhs[IN_RECORD], plhs[OUT_RECORD], N, &record);
    SmoothingPass(X, Y, W, rows, cols, K, &record);
}
