#include "FrameUpdate.h"

#include "CpuDispatch.h"
#include "PixelInitialisation.h"

#include <math.h>
#include <stddef.h>

thread_local mxSize32 DimColorSpace = 0;

void UpdatePixels(const unsigned char *frame, const ModelRecord *model, double *colour, double *background,
                  double *stack) {
    const mxSize32 done = BackdropUseAvx2() ? UpdatePixelsAvx2(frame, model, background, stack) : 0;
    UpdatePixelsPlain(frame, model, colour, background, stack, done);
}

void UpdatePixelsPlain(const unsigned char *frame, const ModelRecord *model, double *colour, double *background,
                       double *stack, mxSize32 first) {
    typedef ModelRecord R;
    const mxSize32 N = model->N;
    const int Zt = model->Zt;
    const double eps = model->Epsilon;
    const double w = 1.0 - eps;
    const double noise0 = model->Noise[0], noise1 = model->Noise[1], noise2 = model->Noise[2];
    const ptrdiff_t plane = N;

    const ptrdiff_t f = first;
    double *Pi = model->Pi + f * R::PiStride, *Mu = model->Mu + f * R::MuStride;
    double *MuFore = model->MuFore + f * R::MuForeStride, *C = model->C + f * R::CStride;
    double *InvC = model->InvC + f * R::InvCStride, *LogDetC = model->LogDetC + f * R::LogDetCStride;
    double *Den = model->Den + f * R::DenStride, *Counter = model->Counter + f * R::CounterStride;

    for (mxSize32 p = first; p < N; ++p, Pi += R::PiStride, Mu += R::MuStride, MuFore += R::MuForeStride,
                  C += R::CStride, InvC += R::InvCStride, LogDetC += R::LogDetCStride, Den += R::DenStride,
                  Counter += R::CounterStride) {
        for (int k = 0; k < 3; ++k) colour[k] = (double)frame[p + plane * k];
        const double x0 = colour[0], x1 = colour[1], x2 = colour[2];

        /* Too many foreground frames in a row: restart the Gaussian before the
           pixel is scored. A Counter that is not a number never fires. */
        if (Counter[0] > (double)Zt)
            PixelInitialisation(Mu, MuFore, C, InvC, LogDetC, model->Noise, Counter, DimColorSpace);

        /* Gaussian term under the incoming model. */
        const double d0 = x0 - Mu[0], d1 = x1 - Mu[1], d2 = x2 - Mu[2];
        const double t0 = (d0 * InvC[0] + d1 * InvC[1]) + d2 * InvC[2];
        const double t1 = (d0 * InvC[3] + d1 * InvC[4]) + d2 * InvC[5];
        const double t2 = (d0 * InvC[6] + d1 * InvC[7]) + d2 * InvC[8];
        const double q = (d0 * t0 + d1 * t1) + d2 * t2;
        double g = exp((-0.5 * LogDetC[0] - GAUSS3_LOG_NORMALISER) + (-0.5 * q)) * Pi[0];
        if (isnan(g) || isinf(g)) g = 0.0;

        /* Responsibilities; 1e-9 keeps them defined when g and u are both 0. */
        const double u = Pi[1] * Den[0];
        const double S = (g + u) + 1e-9;
        const double rB = g / S;
        const double rF = u / S;
        stack[p] = rB;
        stack[plane + p] = rF;

        /* Gaussian weight and the mean weights. A weight of exactly 0 would
           make a and b 0/0 and poison the model with NaN: keep it as it was. */
        const double P = Pi[0];
        const double K = w * P + eps * rB;
        Pi[0] = K;
        double a = 1.0, b = 0.0;
        if (K != 0.0) {
            a = (w * P) / K;
            b = (eps * rB) / K;
        }

        /* Foreground weights, with the same guard for their sum. */
        const double A = w * (1.0 - P);
        const double B = eps * (1.0 - rB);
        const double W = A + B;
        double aF = 1.0, bF = 0.0;
        if (W != 0.0) {
            aF = A / W;
            bF = B / W;
        }

        Mu[0] = a * Mu[0] + b * x0;
        Mu[1] = a * Mu[1] + b * x1;
        Mu[2] = a * Mu[2] + b * x2;
        MuFore[0] = aF * MuFore[0] + bF * x0;
        MuFore[1] = aF * MuFore[1] + bF * x1;
        MuFore[2] = aF * MuFore[2] + bF * x2;

        /* Covariance around the updated mean, from the old diagonal and lower
           triangle, regularised by the noise for the inverse. */
        const double e0 = x0 - Mu[0], e1 = x1 - Mu[1], e2 = x2 - Mu[2];
        const double c10 = a * C[1] + e1 * (b * e0);
        const double c20 = a * C[2] + e2 * (b * e0);
        const double c21 = a * C[5] + e2 * (b * e1);
        const double c00 = (a * C[0] + e0 * (b * e0)) + noise0;
        const double c11 = (a * C[4] + e1 * (b * e1)) + noise1;
        const double c22 = (a * C[8] + e2 * (b * e2)) + noise2;
        C[1] = C[3] = c10;
        C[2] = C[6] = c20;
        C[5] = C[7] = c21;
        C[0] = c00;
        C[4] = c11;
        C[8] = c22;

        /* Closed-form determinant and inverse; the order of the sums fixes the last bits. */
        const double det = ((((c00 * c11) * c22 + (c10 * c21) * c20) + (c10 * c21) * c20) - c20 * (c11 * c20)) -
                           c22 * (c10 * c10) - c21 * (c00 * c21);
        const double h = 1.0 / det;
        LogDetC[0] = log(det);
        InvC[0] = (C[4] * C[8] - C[7] * C[5]) * h;
        InvC[4] = (C[0] * C[8] - C[6] * C[2]) * h;
        InvC[8] = (C[0] * C[4] - C[3] * C[1]) * h;
        InvC[1] = InvC[3] = (-h) * (C[1] * C[8] - C[7] * C[2]);
        InvC[2] = InvC[6] = (C[3] * C[7] - C[6] * C[4]) * h;
        InvC[5] = InvC[7] = (-h) * (C[0] * C[7] - C[6] * C[1]);

        /* The stored covariance is without the noise term. */
        C[0] = C[0] - noise0;
        C[4] = C[4] - noise1;
        C[8] = C[8] - noise2;

        Pi[1] = w * Pi[1] + eps * rF;
        background[p] = rB;
        Counter[0] = rB < 0.5 ? 1.0 + Counter[0] : 0.0;
    }
}
