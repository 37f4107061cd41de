// Field look-up for plug-in gateways: a named field of a record's element 0
// with at least the element count the caller is about to index, or a clear
// error through the host instead of a read past the end of an array.
#ifndef BACKDROP_RECORD_FIELD_H
#define BACKDROP_RECORD_FIELD_H

#include "HostInterface.h"

#include <stdio.h>

static inline double ElementCount(const mxArray *array) {
    return (double)mxGetM(array) * (double)mxGetN(array);
}

// `what` names the record in messages ("model record", "smoothing record").
static inline double *RequireField(const mxArray *record, const char *what, const char *name,
                                   double minElements) {
    char message[200];
    mxArray *field = mxGetField_700(record, 0, name);
    if (field == NULL) {
        snprintf(message, sizeof message, "%s: field %s is missing\n", what, name);
        mexErrMsgTxt(message);
    }
    if (ElementCount(field) < minElements || (minElements > 0 && mxGetPr(field) == NULL)) {
        snprintf(message, sizeof message, "%s: field %s has %.0f elements, %.0f needed\n", what, name,
                 ElementCount(field), minElements);
        mexErrMsgTxt(message);
    }
    return mxGetPr(field);
}

// A record count (NumComp, ...) truncated toward zero, within [lo, hi].
static inline int RequireCount(double value, const char *what, const char *name, int lo, int hi) {
    if (!(value >= lo && value < (double)hi + 1.0)) {
        char message[200];
        snprintf(message, sizeof message, "%s: %s must lie between %d and %d\n", what, name, lo, hi);
        mexErrMsgTxt(message);
    }
    return (int)value;
}

#endif
