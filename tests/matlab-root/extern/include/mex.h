/*
 * Stand-in for a MATLAB installation's MEX header, for building the CMake
 * MATLAB path (cmake/Matlab.cmake) on machines without MATLAB. Written from
 * MATLAB's published C Matrix and C MEX API reference: the functions the
 * Backdrop plug-ins call, with the argument and result types given there,
 * in the 32-bit compatibility form when MX_COMPAT_32 is defined (mwSize and
 * mwIndex are int, and the size-taking functions are the _700 ones).
 * Not MATLAB's header; nothing here is linked or run.
 */
#ifndef BACKDROP_STAND_IN_MEX_H
#define BACKDROP_STAND_IN_MEX_H

#include <stdbool.h>
#include <stddef.h>

#ifdef MX_COMPAT_32
typedef int mwSize;
typedef int mwIndex;
#define mxGetField mxGetField_700
#define mxGetDimensions mxGetDimensions_700
#define mxGetNumberOfDimensions mxGetNumberOfDimensions_700
#define mxCreateNumericArray mxCreateNumericArray_700
#else
typedef size_t mwSize;
typedef size_t mwIndex;
#define mxGetField mxGetField_730
#define mxGetDimensions mxGetDimensions_730
#define mxGetNumberOfDimensions mxGetNumberOfDimensions_730
#define mxCreateNumericArray mxCreateNumericArray_730
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StandInArray mxArray;

typedef enum {
    mxUNKNOWN_CLASS, mxCELL_CLASS, mxSTRUCT_CLASS, mxLOGICAL_CLASS, mxCHAR_CLASS, mxVOID_CLASS,
    mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS, mxUINT8_CLASS, mxINT16_CLASS, mxUINT16_CLASS,
    mxINT32_CLASS, mxUINT32_CLASS, mxINT64_CLASS, mxUINT64_CLASS, mxFUNCTION_CLASS
} mxClassID;

typedef enum { mxREAL, mxCOMPLEX } mxComplexity;

mxArray *mxGetField(const mxArray *pm, mwIndex index, const char *fieldname);
double *mxGetPr(const mxArray *pm);
void *mxGetData(const mxArray *pm);
mxClassID mxGetClassID(const mxArray *pm);
bool mxIsComplex(const mxArray *pm);
bool mxIsSparse(const mxArray *pm);
mwSize mxGetNumberOfDimensions(const mxArray *pm);
size_t mxGetNumberOfElements(const mxArray *pm);
const mwSize *mxGetDimensions(const mxArray *pm);
size_t mxGetM(const mxArray *pm);
size_t mxGetN(const mxArray *pm);
mxArray *mxDuplicateArray(const mxArray *in);
mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid, mxComplexity ComplexFlag);
void *mxMalloc(size_t n);
void mxFree(void *ptr);

void mexErrMsgTxt(const char *errormsg);
void mexErrMsgIdAndTxt(const char *errorid, const char *errormsg, ...);
int mexPrintf(const char *message, ...);
int mexAtExit(void (*ExitFcn)(void));
void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

#ifdef __cplusplus
}
#endif

#endif
