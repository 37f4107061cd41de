// Veltrano: one frame through the background model.
//   [record, background, responsibilities] = Veltrano(record, frame)
// record: model record; frame: uint8 rows x cols x 3.
#include "ArgumentCheck.h"
#include "FrameUpdate.h"
#include "HostInterface.h"

#include <math.h>

enum { IN_RECORD = 0, IN_FRAME = 1 };
enum { OUT_RECORD = 0, OUT_BACKGROUND = 1, OUT_RESPONSIBILITY = 2 };

static const struct Argument kRecord = {"Veltrano", IN_RECORD + 1, "model record"};
static const struct Argument kFrame = {"Veltrano", IN_FRAME + 1, "frame"};

// The update models one Gaussian and one uniform component a pixel and
// reads the record with those strides. A count it can read (a real double)
// that says another mixture is refused by name; a field of another class
// is not read at all.
static void RequireSupportedComponents(const mxArray *record, const char *name) {
    const mxArray *field = mxGetField_700(record, 0, name);
    if (field == NULL || mxGetClassID(field) != mxDOUBLE_CLASS || mxIsComplex(field) || mxIsSparse(field) ||
        mxGetNumberOfElements(field) < 1)
        return;
    const double count = mxGetPr(field)[0];
    char text[32];
    if (trunc(count) != 1.0)
        RefuseArgument(&kRecord, "unsupportedComponents", NULL,
                       "field %s must be 1 (the update models one Gaussian and one uniform component a pixel), "
                       "got %s",
                       name, ShortestDouble(text, sizeof text, count));
}

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    RequireArgumentCounts("Veltrano", nrhs, 2, "the model record and a uint8 frame", nlhs, 3);

    // The host calls below come in a fixed order (frame, component counts,
    // copy, fields, outputs, scratch, CurrentFrame) so every host sees the
    // same sequence and the first bad argument found is the one every host
    // reports.
    const struct ImageSize size = RequireColourImage(&kFrame, prhs[IN_FRAME], false);
    DimColorSpace = size.channels;
    const unsigned char *frame = (const unsigned char *)mxGetData(prhs[IN_FRAME]);
    const mxSize32 rows = size.rows, cols = size.cols;
    // The largest per-pixel field holds 9 values a pixel.
    RequireIndexable(&kFrame, "9 x rows x cols", 9.0 * (double)rows * (double)cols);
    const mxSize32 N = rows * cols;

    RequireRecord(&kRecord, prhs[IN_RECORD]);
    RequireSupportedComponents(prhs[IN_RECORD], "NumCompGauss");
    RequireSupportedComponents(prhs[IN_RECORD], "NumCompUnif");
    plhs[OUT_RECORD] = mxDuplicateArray(prhs[IN_RECORD]);
    ModelRecord model;
    LookUpModelRecord(plhs[OUT_RECORD], N, &model);
    RequireOutputBytes(&kRecord, "NumComp", "rows x cols x NumComp", 8.0 * (double)N * (double)model.NumComp);

    const mxSize32 mapDims[2] = {rows, cols};
    const mxSize32 stackDims[3] = {rows, cols, model.NumComp};
    mxArray *background = mxCreateNumericArray_700(2, mapDims, mxDOUBLE_CLASS, mxREAL);
    mxArray *stack = mxCreateNumericArray_700(3, stackDims, mxDOUBLE_CLASS, mxREAL);
    // Only the slots the caller asked for exist; maps nobody asked for stay
    // with the host, which reclaims them after the call.
    if (nlhs > OUT_BACKGROUND) plhs[OUT_BACKGROUND] = background;
    if (nlhs > OUT_RESPONSIBILITY) plhs[OUT_RESPONSIBILITY] = stack;

    double *colour = (double *)mxMalloc(sizeof(double) * (size_t)DimColorSpace);
    model.CurrentFrame = RequireField(&kRecord, plhs[OUT_RECORD], "CurrentFrame", 1);
    model.CurrentFrame[0] = model.CurrentFrame[0] + 1.0;

    if (N > 0) UpdatePixelsInPieces(frame, &model, mxGetPr(background), mxGetPr(stack), kUpdatePiece);
    mxFree(colour);
}
