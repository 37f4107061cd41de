/*
 * Restarts one pixel's Gaussian in place: the two mean colours trade places, the covariance
 * becomes a diagonal of the noise, and the inverse and log-determinant are then derived from that
 * new matrix.
 */
#include "PixelInitialisation.h"

#include "MatesLap.h"
#include "PixelThreads.h"

#include <math.h>

void PixelInitialisation(double *Mu, double *MuFore, double *C, double *InvC, double *LogDetC, const double *Noise,
                         double *Counter, mxSize32 D) {
    double *eigenvalues = (double *)BackdropScratch(sizeof(double) * (size_t)D);
    double *eigenvectors = (double *)BackdropScratch(sizeof(double) * (size_t)(D * D));

    Counter[0] = 0.0;
    // The running foreground colour becomes the background mean, and the
    // former mean is kept as the foreground colour.
    for (int k = 0; k < 3; ++k) {
        const double mean = Mu[k];
        Mu[k] = MuFore[k];
        MuFore[k] = mean;
    }

    const double s0 = Noise[0], s1 = Noise[1], s2 = Noise[2];
    for (mxSize32 i = 0; i < D * D; ++i) C[i] = 0.0;
    // Elements 0, 4 and 8 form the diagonal only when D is 3.
    C[0] = s0;
    C[4] = s1;
    C[8] = s2;

    InverseNorm(C, InvC, NULL, NULL, D, D);
    EigValVec(C, eigenvalues, eigenvectors, D);
    double logDet = 0.0;
    // The determinant is the product of the eigenvalues, so its log is the sum of theirs.
    for (mxSize32 k = 0; k < D; ++k) logDet = log(eigenvalues[k]) + logDet;
    LogDetC[0] = logDet;

    BackdropScratchFree(eigenvalues);
    BackdropScratchFree(eigenvectors);
}
