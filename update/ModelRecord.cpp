#include "ModelRecord.h"

#include "RecordField.h"

void LookUpModelRecord(const mxArray *record, mxSize32 N, ModelRecord *f) {
    const char *what = "model record";
    const double n = (double)N;
    f->NumCompGauss = RequireField(record, what, "NumCompGauss", 1);
    f->NumCompUnif = RequireField(record, what, "NumCompUnif", 1);
    f->NumComp = RequireField(record, what, "NumComp", 1);
    f->Epsilon = RequireField(record, what, "Epsilon", 1);
    f->Pi = RequireField(record, what, "Pi", 2 * n);
    f->Mu = RequireField(record, what, "Mu", 3 * n);
    f->MuFore = RequireField(record, what, "MuFore", 3 * n);
    f->C = RequireField(record, what, "C", 9 * n);
    f->InvC = RequireField(record, what, "InvC", 9 * n);
    f->LogDetC = RequireField(record, what, "LogDetC", n);
    f->Min = RequireField(record, what, "Min", 0);
    f->Max = RequireField(record, what, "Max", 0);
    f->Den = RequireField(record, what, "Den", n);
    f->Counter = RequireField(record, what, "Counter", n);
    f->Noise = RequireField(record, what, "Noise", 3);
    f->Z = RequireField(record, what, "Z", 1);
}
