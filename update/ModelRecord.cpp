#include "ModelRecord.h"

#include "RecordField.h"

#include <limits.h>
#include <math.h>

// Z truncated toward zero; values beyond the 32-bit range saturate and a
// NaN never lets the trigger fire.
static int TruncateThreshold(double z) {
    if (isnan(z) || z >= 2147483647.0) return INT_MAX;
    if (z <= -2147483648.0) return INT_MIN;
    return (int)z;
}

void LookUpModelRecord(const mxArray *record, mxSize32 N, ModelRecord *model) {
    const char *what = "model record";
    const double n = (double)N;
    RequireField(record, what, "NumCompGauss", 1);
    RequireField(record, what, "NumCompUnif", 1);
    const double *numComp = RequireField(record, what, "NumComp", 1);
    const double *epsilon = RequireField(record, what, "Epsilon", 1);
    model->Pi = RequireField(record, what, "Pi", ModelRecord::PiStride * n);
    model->Mu = RequireField(record, what, "Mu", ModelRecord::MuStride * n);
    model->MuFore = RequireField(record, what, "MuFore", ModelRecord::MuForeStride * n);
    model->C = RequireField(record, what, "C", ModelRecord::CStride * n);
    model->InvC = RequireField(record, what, "InvC", ModelRecord::InvCStride * n);
    model->LogDetC = RequireField(record, what, "LogDetC", ModelRecord::LogDetCStride * n);
    RequireField(record, what, "Min", 0);
    RequireField(record, what, "Max", 0);
    model->Den = RequireField(record, what, "Den", ModelRecord::DenStride * n);
    model->Counter = RequireField(record, what, "Counter", ModelRecord::CounterStride * n);
    const double *noise = RequireField(record, what, "Noise", 3);
    const double *z = RequireField(record, what, "Z", 1);

    model->N = N;
    model->NumComp = RequireCount(numComp[0], what, "NumComp", 2, 1 << 20);
    model->Epsilon = epsilon[0];
    for (int k = 0; k < 3; ++k) model->Noise[k] = noise[k];
    model->Zt = TruncateThreshold(z[0]);
    model->CurrentFrame = NULL;
}
