// A plug-in that exercises the host's allocator, console and error path.
//   out = HostProbe(mode)
// mode 0: takes and frees two buffers, prints, returns 42.
// mode 1: takes three buffers and an array, prints, then fails with "probe failed\n".
// mode 2: takes one buffer and returns without freeing it.
#include "HostInterface.h"

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    (void)nlhs;
    (void)nrhs;
    const int mode = (int)mxGetPr(prhs[0])[0];
    const mxSize32 one[2] = {1, 1};
    if (mode == 0) {
        void *a = mxMalloc(16);
        void *b = mxMalloc(32);
        mxFree(b);
        mxFree(a);
        plhs[0] = mxCreateNumericArray_700(2, one, mxDOUBLE_CLASS, mxREAL);
        mxGetPr(plhs[0])[0] = 42.0;
        mexPrintf("probe %d %lf\n", mode, 0.5);
    } else if (mode == 1) {
        for (int i = 0; i < 3; ++i) (void)mxMalloc(8);
        plhs[0] = mxCreateNumericArray_700(2, one, mxDOUBLE_CLASS, mxREAL);
        mexPrintf("about to fail\n");
        mexErrMsgTxt("probe failed\n");
    } else {
        (void)mxMalloc(64);
        plhs[0] = mxCreateNumericArray_700(2, one, mxDOUBLE_CLASS, mxREAL);
    }
}
