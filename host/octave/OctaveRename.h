/* In the Octave build every host operation a plug-in calls goes to the
   adapter (OctaveAdapter.cpp), which is linked into the plug-in with hidden
   visibility; Octave's own symbols of the same names are never bound. */
#ifndef BACKDROP_OCTAVE_RENAME_H
#define BACKDROP_OCTAVE_RENAME_H
#define mxGetClassID backdropOctave_mxGetClassID
#define mxIsComplex backdropOctave_mxIsComplex
#define mxIsSparse backdropOctave_mxIsSparse
#define mxGetNumberOfDimensions_700 backdropOctave_mxGetNumberOfDimensions_700
#define mxGetNumberOfElements backdropOctave_mxGetNumberOfElements
#define mxGetField_700 backdropOctave_mxGetField_700
#define mxGetPr backdropOctave_mxGetPr
#define mxGetData backdropOctave_mxGetData
#define mxGetDimensions_700 backdropOctave_mxGetDimensions_700
#define mxGetM backdropOctave_mxGetM
#define mxGetN backdropOctave_mxGetN
#define mxDuplicateArray backdropOctave_mxDuplicateArray
#define mxCreateNumericArray_700 backdropOctave_mxCreateNumericArray_700
#define mxMalloc backdropOctave_mxMalloc
#define mxFree backdropOctave_mxFree
#define mexErrMsgTxt backdropOctave_mexErrMsgTxt
#define mexErrMsgIdAndTxt backdropOctave_mexErrMsgIdAndTxt
#define mexPrintf backdropOctave_mexPrintf
#define mexAtExit backdropOctave_mexAtExit
#endif
