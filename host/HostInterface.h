/*
 * The host operations that Backdrop plug-ins call, and the entry points they
 * export. This is the only host header a plug-in includes; the embedded host
 * (host/embedded) and the Octave adapter (host/octave) implement it.
 *
 * mxArray is opaque. Sizes crossing this interface are 32-bit signed.
 */
#ifndef BACKDROP_HOST_INTERFACE_H
#define BACKDROP_HOST_INTERFACE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef BACKDROP_HOST_OCTAVE
/* The Octave build routes every operation through the adapter in
   host/octave, which speaks Octave's 64-bit MEX API underneath. */
#include "octave/OctaveRename.h"
#endif

/* Export and no-return markers for the entry points and the error call.
   (Windows builds export through host/MexExports.def.) */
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

#ifdef BACKDROP_HOST_MATLAB
/* The MATLAB build (matlab/BuildBackdrop.m, or CMake with BACKDROP_MATLAB):
   the host's own declarations in their 32-bit compatibility form (mex
   -compatibleArrayDims, which defines MX_COMPAT_32), so mwSize is a 32-bit
   int and the _700 names are the host's own. MATLAB declares mxGetM and
   mxGetN as size_t; the plug-ins keep every size in mxSize32. */
#include <mex.h>

typedef int32_t mxSize32;

#ifdef __cplusplus
static_assert(sizeof(mwSize) == sizeof(mxSize32), "build with MATLAB's 32-bit compatibility API (-compatibleArrayDims)");
extern "C" {
#endif
const char *mexVersion(void);
#ifdef __cplusplus
}
#endif

#else /* our own declarations, for the embedded host and the Octave adapter */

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

/* Entry points every plug-in defines. */

BACKDROP_EXPORT void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);
BACKDROP_EXPORT const char *mexVersion(void);

/* What an array is, asked before its data are touched: the class, whether
   it has an imaginary part, whether it is stored sparse (its data then hold
   the non-zeros only), how many dimensions and elements it has. */
mxClassID mxGetClassID(const mxArray *array);
bool mxIsComplex(const mxArray *array);
bool mxIsSparse(const mxArray *array);
mxSize32 mxGetNumberOfDimensions_700(const mxArray *array);
size_t mxGetNumberOfElements(const mxArray *array);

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
/* The same with an identifier "Component:reason" (letters, digits and _ on
   either side of the colon) the caller can tell errors apart by; the
   message is `format` with the arguments that follow, as printf makes it. */
BACKDROP_NORETURN void mexErrMsgIdAndTxt(const char *identifier, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
/* Registers the function the host calls before it unloads the plug-in
   (or exits): the plug-in's threads are joined there. A later registration
   replaces an earlier one. Returns 0. */
int mexAtExit(void (*atExit)(void));
/* Formatted text on the host's console. */
int mexPrintf(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif /* BACKDROP_HOST_MATLAB */

#endif
