/*
 * The host operations that Backdrop plug-ins call, and the entry points they
 * export. This is the only host header a plug-in includes; the embedded host
 * (host/embedded) and the Octave adapter (host/octave) implement it.
 *
 * mxArray is opaque. Sizes crossing this interface are 32-bit signed.
 */
#ifndef BACKDROP_HOST_INTERFACE_H
#define BACKDROP_HOST_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef BACKDROP_HOST_OCTAVE
/* The Octave build routes every operation through the adapter in
   host/octave, which speaks Octave's 64-bit MEX API underneath. */
#include "octave/OctaveRename.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BackdropArray mxArray;

/* Host size in its 32-bit compatibility form. */
typedef int32_t mxSize32;

/* Class identifiers, numbered as the MATLAB host numbers them. */
typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxVOID_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS,
    mxFUNCTION_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

/* Entry points every plug-in defines. (Windows builds export through
   host/MexExports.def.) */
#if defined(__GNUC__) && defined(_WIN32)
#define BACKDROP_EXPORT
#define BACKDROP_NORETURN __attribute__((noreturn))
#elif defined(__GNUC__)
#define BACKDROP_EXPORT __attribute__((visibility("default")))
#define BACKDROP_NORETURN __attribute__((noreturn))
#else
#define BACKDROP_EXPORT
#define BACKDROP_NORETURN
#endif

BACKDROP_EXPORT void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);
BACKDROP_EXPORT const char *mexVersion(void);

/* Struct fields: the field array of element `index`, or null when absent. */
mxArray *mxGetField_700(const mxArray *array, int index, const char *name);

/* Element data in column-major order. */
double *mxGetPr(const mxArray *array);
void *mxGetData(const mxArray *array);

/* Dimension sizes, first dimension first; valid while the array lives. */
const mxSize32 *mxGetDimensions_700(const mxArray *array);
/* Number of rows; number of columns (all dimensions after the first). */
mxSize32 mxGetM(const mxArray *array);
mxSize32 mxGetN(const mxArray *array);

/* A deep copy whose data can be written without touching the original. */
mxArray *mxDuplicateArray(const mxArray *array);
/* A new zero-filled numeric array. */
mxArray *mxCreateNumericArray_700(int ndims, const mxSize32 *dims, mxClassID classid,
                                  mxComplexity complexity);

/* Host-managed scratch memory. */
void *mxMalloc(size_t bytes);
void mxFree(void *pointer);

/* Ends the host call with a message; does not return. */
BACKDROP_NORETURN void mexErrMsgTxt(const char *message);
/* Formatted text on the host's console. */
int mexPrintf(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif
