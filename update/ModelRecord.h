// The model record as the updater sees it: one call's view of the record
// copy, resolved once by the gateway. Pixel p's block of a per-pixel field
// starts at p times the field's stride; the strides are the record schema's
// blocks for one Gaussian and one uniform component over three colour channels.
#ifndef BACKDROP_MODEL_RECORD_H
#define BACKDROP_MODEL_RECORD_H

#include "HostInterface.h"
#include "RecordSchema.h"

#include <stddef.h>

struct ModelRecord {
    static constexpr ptrdiff_t PiStride = SchemaBlock("Pi");          // Gaussian weight, uniform weight
    static constexpr ptrdiff_t MuStride = SchemaBlock("Mu");          // one mean colour
    static constexpr ptrdiff_t MuForeStride = SchemaBlock("MuFore");  // one foreground colour
    static constexpr ptrdiff_t CStride = SchemaBlock("C");            // one 3 x 3 covariance, column-major
    static constexpr ptrdiff_t InvCStride = SchemaBlock("InvC");      // its regularised inverse
    static constexpr ptrdiff_t LogDetCStride = SchemaBlock("LogDetC");
    static constexpr ptrdiff_t DenStride = SchemaBlock("Den");
    static constexpr ptrdiff_t CounterStride = SchemaBlock("Counter");
    static_assert(PiStride == 2 && MuStride == 3 && MuForeStride == 3 && CStride == 9 && InvCStride == 9 &&
                      LogDetCStride == 1 && DenStride == 1 && CounterStride == 1,
                  "the pixel loops are written for one Gaussian and one uniform component of three channels");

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
