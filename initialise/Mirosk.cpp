// Mirosk: the initial background model from a training clip.
//   record = Mirosk(record, clip)
// record: model record; clip: uint8 rows x cols x 3 x frames (a one-frame
// clip may come as rows x cols x 3).
#include "ArgumentCheck.h"
#include "HostInterface.h"
#include "PixelEstimate.h"

#include <stdio.h>

enum { IN_RECORD = 0, IN_CLIP = 1 };
enum { OUT_RECORD = 0 };

static const struct Argument kRecord = {"Mirosk", IN_RECORD + 1, "model record"};
static const struct Argument kClip = {"Mirosk", IN_CLIP + 1, "clip"};

// Elements a field needs when each of N pixels owns `perPixel` of them.
static double Needed(mxSize32 N, double perPixel) { return (double)N * perPixel; }

// A field of N pixels x `perPixel` values, read or written with 32-bit
// indices, must be one those reach.
static double *RequirePixelField(const mxArray *record, const char *name, mxSize32 N, double perPixel) {
    char what[64];
    snprintf(what, sizeof what, "the %s field's rows x cols x %.0f", name, perPixel);
    RequireIndexable(&kRecord, what, Needed(N, perPixel));
    return RequireField(&kRecord, record, name, Needed(N, perPixel));
}

// Resolves element 0 of the record copy into `model`, looking the fields up
// in a fixed order (the first bad field found is the one a message names, in
// every host alike) and checking each against what the clip needs.
static void LookUpInitialModel(const mxArray *record, const struct ImageSize *s, InitialModel *model) {
    const mxSize32 N = s->rows * s->cols;
    const double *numCompGauss = RequireField(&kRecord, record, "NumCompGauss", 1);
    model->CurrentFrame = RequireField(&kRecord, record, "CurrentFrame", 1);
    const double *numCompUnif = RequireField(&kRecord, record, "NumCompUnif", 1);
    const double *numComp = RequireField(&kRecord, record, "NumComp", 1);
    model->G = RequireCount(&kRecord, "NumCompGauss", numCompGauss[0], 0, "0");
    model->U = RequireCount(&kRecord, "NumCompUnif", numCompUnif[0], 0, "0");
    // K below G + U would make each pixel's weights run into the next
    // pixel's; a larger K is valid and keeps the extra weights.
    char lowest[64];
    const double G = model->G, U = model->U, D = s->channels;
    snprintf(lowest, sizeof lowest, "1 and NumCompGauss + NumCompUnif = %.0f", G + U);
    model->K = RequireCount(&kRecord, "NumComp", numComp[0], G + U > 1 ? G + U : 1, lowest);
    model->N = N;
    model->D = s->channels;
    model->T = s->frames;
    model->PiStride = model->K;
    model->MuStride = InitialModel::MuSlot * model->G;
    model->CStride = InitialModel::CSlot * model->G;
    model->LogDetCStride = model->G;
    model->MinStride = (ptrdiff_t)s->channels * model->U;
    model->DenStride = model->U;

    // Each pixel's weights start at p*K; the last pixel's reach G + U on.
    const double weights = (N > 0 && G + U > 0) ? Needed(N - 1, model->K) + (G + U) : 0.0;
    RequireIndexable(&kRecord, "the Pi field's rows x cols x NumComp", Needed(N, model->K));
    model->Pi = RequireField(&kRecord, record, "Pi", weights);
    model->Mu = RequirePixelField(record, "Mu", N, 3 * G);
    model->C = RequirePixelField(record, "C", N, 9 * G);
    model->InvC = RequirePixelField(record, "InvC", N, 9 * G);
    model->LogDetC = RequirePixelField(record, "LogDetC", N, G);
    model->Min = RequirePixelField(record, "Min", N, D * U);
    model->Max = RequirePixelField(record, "Max", N, D * U);
    model->Den = RequirePixelField(record, "Den", N, U);
}

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    RequireArgumentCounts("Mirosk", nrhs, 2, "the model record and a uint8 training clip", nlhs, 1);

    const struct ImageSize s = RequireColourImage(&kClip, prhs[IN_CLIP], true);
    const unsigned char *clip = (const unsigned char *)mxGetData(prhs[IN_CLIP]);

    RequireRecord(&kRecord, prhs[IN_RECORD]);
    plhs[OUT_RECORD] = mxDuplicateArray(prhs[IN_RECORD]);
    InitialModel model;
    LookUpInitialModel(plhs[OUT_RECORD], &s, &model);

    model.CurrentFrame[0] = 0.0;
    InitialisePixels(clip, &model);
}
