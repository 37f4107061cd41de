// Restart of a pixel's Gaussian that has shown foreground for too long.
#ifndef BACKDROP_PIXEL_INITIALISATION_H
#define BACKDROP_PIXEL_INITIALISATION_H

#include "HostInterface.h"

// Each pointer is the current pixel's block in the record copy (Noise: the
// record's three noise variances). Sets Counter to 0, exchanges Mu and
// MuFore, restarts C as diag(Noise) and writes its inverse into InvC and
// its log-determinant into LogDetC. The matrices are D x D, D the frame's
// channel count, which the updater only lets be 3.
void PixelInitialisation(double *Mu, double *MuFore, double *C, double *InvC, double *LogDetC, const double *Noise,
                         double *Counter, mxSize32 D);

#endif
