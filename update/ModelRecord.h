// The model record as the updater sees it: the field data of the record
// copy, looked up once per call, with per-pixel blocks of fixed size
// (one Gaussian, one uniform component, three colour channels).
#ifndef BACKDROP_MODEL_RECORD_H
#define BACKDROP_MODEL_RECORD_H

#include "HostInterface.h"

struct ModelRecord {
    double *NumCompGauss;
    double *NumCompUnif;
    double *NumComp;
    double *Epsilon;
    double *Pi;      // 2 per pixel: Gaussian weight, uniform weight
    double *Mu;      // 3 per pixel
    double *MuFore;  // 3 per pixel
    double *C;       // 9 per pixel, 3 x 3 column-major
    double *InvC;    // 9 per pixel
    double *LogDetC; // 1 per pixel
    double *Min;
    double *Max;
    double *Den;     // 1 per pixel
    double *Counter; // 1 per pixel
    double *Noise;   // 3 for the whole record
    double *Z;
};

// Looks up the fields of element 0 of `record` (all but CurrentFrame) in the
// updater's order, checking that each holds enough elements for N pixels.
void LookUpModelRecord(const mxArray *record, mxSize32 N, ModelRecord *fields);

#endif
