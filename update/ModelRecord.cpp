#include "ModelRecord.h"

#include "ArgumentCheck.h"

#include <limits.h>
#include <math.h>

// Z truncated toward zero; values beyond the 32-bit range saturate (an
// infinite Z fires always or never) and a NaN never lets the trigger fire.
static int TruncateThreshold(double z) {
    if (isnan(z) || z >= 2147483647.0) return INT_MAX;
    if (z <= -2147483648.0) return INT_MIN;
    return (int)z;
}

void LookUpModelRecord(const mxArray *record, mxSize32 N, ModelRecord *model) {
    static const struct Argument what = {"Veltrano", 1, "model record"};
    typedef ModelRecord R;
    const double n = (double)N;
    // Looked up in order but not read by the update: present is enough.
    RequirePresent(&what, record, "NumCompGauss");
    RequirePresent(&what, record, "NumCompUnif");
    const double *numComp = RequireField(&what, record, "NumComp", 1);
    model->NumComp = RequireCount(&what, "NumComp", numComp[0], 2, "2");
    // The responsibility stack holds NumComp planes of N values.
    RequireIndexable(&what, "rows x cols x NumComp", n * (double)model->NumComp);
    const double *epsilon = RequireField(&what, record, "Epsilon", 1);
    // A step size that is not a number would make every pixel's model NaN.
    RequireFinite(&what, "Epsilon", epsilon, 1);
    model->Pi = RequireField(&what, record, "Pi", R::PiStride * n);
    model->Mu = RequireField(&what, record, "Mu", R::MuStride * n);
    model->MuFore = RequireField(&what, record, "MuFore", R::MuForeStride * n);
    model->C = RequireField(&what, record, "C", R::CStride * n);
    model->InvC = RequireField(&what, record, "InvC", R::InvCStride * n);
    model->LogDetC = RequireField(&what, record, "LogDetC", R::LogDetCStride * n);
    RequirePresent(&what, record, "Min");
    RequirePresent(&what, record, "Max");
    model->Den = RequireField(&what, record, "Den", R::DenStride * n);
    model->Counter = RequireField(&what, record, "Counter", R::CounterStride * n);
    const double *noise = RequireField(&what, record, "Noise", 3);
    // A re-initialisation factorises diag(Noise): LAPACK never returns on an
    // infinite value. Zero and negative ones give a degenerate Gaussian.
    RequireFinite(&what, "Noise", noise, 3);
    const double *z = RequireField(&what, record, "Z", 1);

    model->N = N;
    model->Epsilon = epsilon[0];
    for (int k = 0; k < 3; ++k) model->Noise[k] = noise[k];
    model->Zt = TruncateThreshold(z[0]);
    model->CurrentFrame = NULL;
}
