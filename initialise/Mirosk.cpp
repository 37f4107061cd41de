// Mirosk: the initial background model from a training clip.
//   record = Mirosk(record, clip)
// record: model record; clip: uint8 rows x cols x 3 x frames (a one-frame
// clip may come as rows x cols x 3).
#include "HostInterface.h"
#include "PixelEstimate.h"
#include "RecordField.h"

#include <stdint.h>

enum { IN_RECORD = 0, IN_CLIP = 1 };
enum { OUT_RECORD = 0 };

static const char *const kRecord = "model record";
static const char *const kClipShape = "clip: uint8 rows x cols x 3 x frames expected\n";

struct ClipSize {
    mxSize32 R, W, D, T;
};

// The clip's sizes, read only as far as its dimensions go: the host tells
// the dimension sizes but not how many there are, so the product of all
// sizes after the first (mxGetN) decides which of them exist. A clip
// without pixels is not examined further: nothing is read from it.
static ClipSize ReadClipSize(const mxArray *clip) {
    const mxSize32 *dims = mxGetDimensions_700(clip);
    ClipSize s = {dims[0], dims[1], 3, 0};
    if (s.R <= 0 || s.W <= 0) return s;

    const double rest = (double)mxGetN(clip); // W * D * T, when four-dimensional
    const double W = (double)s.W;
    if (rest == W) mexErrMsgTxt(kClipShape); // a single plane
    s.D = dims[2];
    if (s.D != 3) mexErrMsgTxt(kClipShape);
    if (rest == W * 3.0) {
        s.T = 1; // one frame, with or without its trailing dimension
    } else {
        s.T = dims[3];
        if (rest != W * 3.0 * (double)s.T) mexErrMsgTxt(kClipShape); // more than four dimensions
    }
    if (s.T == 0) mexErrMsgTxt("clip: no frames to estimate the model from\n");
    if ((double)s.R * W * 3.0 * (double)s.T > (double)INT32_MAX)
        mexErrMsgTxt("clip: too large; rows x cols x 3 x frames must stay below 2^31 samples\n");
    if (mxGetData(clip) == NULL) mexErrMsgTxt(kClipShape);
    return s;
}

// Elements a field needs when each of N pixels owns `perPixel` of them.
static double Needed(mxSize32 N, double perPixel) { return (double)N * perPixel; }

// Resolves element 0 of the record copy into `model`, looking the fields up
// in a fixed order (the first bad field found is the one a message names, in
// every host alike) and checking each against what the clip needs.
static void LookUpInitialModel(const mxArray *record, const ClipSize &s, InitialModel *model) {
    const mxSize32 N = s.R * s.W;
    const double *numCompGauss = RequireField(record, kRecord, "NumCompGauss", 1);
    model->CurrentFrame = RequireField(record, kRecord, "CurrentFrame", 1);
    const double *numCompUnif = RequireField(record, kRecord, "NumCompUnif", 1);
    const double *numComp = RequireField(record, kRecord, "NumComp", 1);
    model->G = RequireCount(numCompGauss[0], kRecord, "NumCompGauss", 0, 1 << 20);
    model->U = RequireCount(numCompUnif[0], kRecord, "NumCompUnif", 0, 1 << 20);
    model->K = RequireCount(numComp[0], kRecord, "NumComp", 1, 1 << 20);
    model->N = N;
    model->D = s.D;
    model->T = s.T;
    model->PiStride = model->K;
    model->MuStride = InitialModel::MuSlot * model->G;
    model->CStride = InitialModel::CSlot * model->G;
    model->LogDetCStride = model->G;
    model->MinStride = (ptrdiff_t)s.D * model->U;
    model->DenStride = model->U;

    // Each pixel's weights start at p*K; the last pixel's reach G + U on.
    const double G = model->G, U = model->U, D = s.D;
    const double weights = (N > 0 && G + U > 0) ? Needed(N - 1, model->K) + (G + U) : 0.0;
    model->Pi = RequireField(record, kRecord, "Pi", weights);
    model->Mu = RequireField(record, kRecord, "Mu", Needed(N, 3 * G));
    model->C = RequireField(record, kRecord, "C", Needed(N, 9 * G));
    model->InvC = RequireField(record, kRecord, "InvC", Needed(N, 9 * G));
    model->LogDetC = RequireField(record, kRecord, "LogDetC", Needed(N, G));
    model->Min = RequireField(record, kRecord, "Min", Needed(N, D * U));
    model->Max = RequireField(record, kRecord, "Max", Needed(N, D * U));
    model->Den = RequireField(record, kRecord, "Den", Needed(N, U));
}

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    (void)nlhs;
    if (nrhs < 2) mexErrMsgTxt("two inputs expected: the model record and a uint8 training clip\n");

    const ClipSize s = ReadClipSize(prhs[IN_CLIP]);
    const unsigned char *clip = (const unsigned char *)mxGetData(prhs[IN_CLIP]);

    plhs[OUT_RECORD] = mxDuplicateArray(prhs[IN_RECORD]);
    InitialModel model;
    LookUpInitialModel(plhs[OUT_RECORD], s, &model);

    model.CurrentFrame[0] = 0.0;
    InitialisePixels(clip, &model);
}
