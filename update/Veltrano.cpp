// Veltrano: one frame through the background model.
//   [record, background, responsibilities] = Veltrano(record, frame)
// record: model record; frame: uint8 rows x cols x 3.
#include "FrameUpdate.h"
#include "HostInterface.h"
#include "RecordField.h"

enum { IN_RECORD = 0, IN_FRAME = 1 };
enum { OUT_RECORD = 0, OUT_BACKGROUND = 1, OUT_RESPONSIBILITY = 2 };

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    if (nrhs < 2) mexErrMsgTxt("two inputs expected: the model record and a uint8 frame\n");

    // The host calls below come in a fixed order (frame, copy, fields,
    // outputs, scratch, CurrentFrame) so every host sees the same sequence.
    const mxSize32 *dims = mxGetDimensions_700(prhs[IN_FRAME]);
    const unsigned char *frame = (const unsigned char *)mxGetData(prhs[IN_FRAME]);
    const mxSize32 rows = dims[0], cols = dims[1];
    // The channel count is the third dimension; mxGetN folds it into the
    // column count, which also tells a two-dimensional frame apart. A frame
    // without pixels reads no samples.
    if (rows > 0 && cols > 0 && (double)mxGetN(prhs[IN_FRAME]) != (double)cols * 3.0)
        mexErrMsgTxt("frame: uint8 rows x cols x 3 expected\n");
    DimColorSpace = 3;
    const mxSize32 N = rows * cols;

    plhs[OUT_RECORD] = mxDuplicateArray(prhs[IN_RECORD]);
    ModelRecord model;
    LookUpModelRecord(plhs[OUT_RECORD], N, &model);

    const mxSize32 mapDims[2] = {rows, cols};
    const mxSize32 stackDims[3] = {rows, cols, model.NumComp};
    mxArray *background = mxCreateNumericArray_700(2, mapDims, mxDOUBLE_CLASS, mxREAL);
    mxArray *stack = mxCreateNumericArray_700(3, stackDims, mxDOUBLE_CLASS, mxREAL);
    // Only the slots the caller asked for exist; maps nobody asked for stay
    // with the host, which reclaims them after the call.
    if (nlhs > OUT_BACKGROUND) plhs[OUT_BACKGROUND] = background;
    if (nlhs > OUT_RESPONSIBILITY) plhs[OUT_RESPONSIBILITY] = stack;

    double *colour = (double *)mxMalloc(sizeof(double) * (size_t)DimColorSpace);
    model.CurrentFrame = RequireField(plhs[OUT_RECORD], "model record", "CurrentFrame", 1);
    model.CurrentFrame[0] = model.CurrentFrame[0] + 1.0;

    if (N > 0) UpdatePixels(frame, &model, colour, mxGetPr(background), mxGetPr(stack));
    mxFree(colour);
}
