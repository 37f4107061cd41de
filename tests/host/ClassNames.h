// The class and complexity names of the MEX interface, for comparing the
// numbers two headers give them: X(name) for each.
#ifndef BACKDROP_CLASS_NAMES_H
#define BACKDROP_CLASS_NAMES_H

#define BACKDROP_MEX_NUMBERED_NAMES(X)                                                                       \
    X(mxUNKNOWN_CLASS) X(mxCELL_CLASS) X(mxSTRUCT_CLASS) X(mxLOGICAL_CLASS) X(mxCHAR_CLASS) X(mxVOID_CLASS)   \
    X(mxDOUBLE_CLASS) X(mxSINGLE_CLASS) X(mxINT8_CLASS) X(mxUINT8_CLASS) X(mxINT16_CLASS) X(mxUINT16_CLASS)   \
    X(mxINT32_CLASS) X(mxUINT32_CLASS) X(mxINT64_CLASS) X(mxUINT64_CLASS) X(mxFUNCTION_CLASS) X(mxREAL)       \
    X(mxCOMPLEX)

#endif
