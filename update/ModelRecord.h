// The model record as the updater sees it: one call's view of the record
// copy, resolved once by the gateway. Pixel p's block of a per-pixel field
// starts at p times the field's stride; the strides are those of one
// Gaussian and one uniform component over three colour channels.
#ifndef BACKDROP_MODEL_RECORD_H
#define BACKDROP_MODEL_RECORD_H

#include "HostInterface.h"

#include <stddef.h>

struct ModelRecord {
    static constexpr ptrdiff_t PiStride = 2;      // Gaussian weight, uniform weight
    static constexpr ptrdiff_t MuStride = 3;      // one mean colour
    static constexpr ptrdiff_t MuForeStride = 3;  // one foreground colour
    static constexpr ptrdiff_t CStride = 9;       // one 3 x 3 covariance, column-major
    static constexpr ptrdiff_t InvCStride = 9;    // its regularised inverse
    static constexpr ptrdiff_t LogDetCStride = 1;
    static constexpr ptrdiff_t DenStride = 1;
    static constexpr ptrdiff_t CounterStride = 1;

    // Per-pixel blocks of the record copy, pixel 0 first.
    double *Pi;
    double *Mu;
    double *MuFore;
    double *C;
    double *InvC;
    double *LogDetC;
    double *Den; // read only, but a field of the copy like the others
    double *Counter;
    double *CurrentFrame;

    mxSize32 N;      // pixels of the frame
    double Epsilon;  // step size of the update
    double Noise[3]; // per-channel variance added before the inverse
    int Zt;          // re-initialisation threshold Z, truncated
    int NumComp;     // planes of the responsibility stack, truncated
};

// Fills `model` from element 0 of `record` for N pixels, looking the fields
// up in the updater's order (all but CurrentFrame, which the gateway looks
// up last) and checking that each holds what the update reads and writes.
void LookUpModelRecord(const mxArray *record, mxSize32 N, ModelRecord *model);

#endif
