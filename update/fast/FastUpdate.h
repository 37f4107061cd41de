// The updater's per-pixel sequence on a single-precision model: the
// engine's fast precision, never the plug-ins'. Each field is a plane of N
// floats (N a multiple of kFastLanes, the pixels past the frame's padding
// of their tile), and each symmetric 3 x 3 matrix is kept once, as its six
// entries 00, 10, 20, 11, 21, 22. The sequence is the plug-in's body
// (FrameUpdateBody.h) over float lanes, with SLEEF's exp and log; its
// results are close to the double path's, not its bits.
#ifndef BACKDROP_FAST_UPDATE_H
#define BACKDROP_FAST_UPDATE_H

#include <stddef.h>

// Every model plane holds a whole number of the widest lanes.
enum { kFastLanes = 16 };

struct FastModel {
    float *Pi[2];     // Gaussian weight, uniform weight
    float *Mu[3];     // the mean colour
    float *MuFore[3]; // the foreground colour
    float *C[6];      // the covariance, without the noise term
    float *InvC[6];   // the inverse of covariance plus noise
    float *LogDetC;   // the log-determinant of covariance plus noise
    float *Den;       // the uniform component's density (read only)
    float *Counter;   // foreground frames in a row
    ptrdiff_t N;      // pixels of each plane, a multiple of kFastLanes
    double Epsilon;   // step size of the update
    double Noise[3];  // per-channel variance added before the inverse
    int Zt;           // re-initialisation threshold Z, truncated
};

// The sequence for pixels 0 .. N-1 of `frame` (uint8 planes at a stride of
// N samples), at lane width 16, 8 or 1 as the dispatch grants (`width` 8,
// 4 or 1 in the double lanes' terms: BackdropLaneWidth()). Writes the
// background responsibility into `background` (N) and both
// responsibilities into `stack` (planes 0 and 1 of N each).
void FastUpdatePixels(int width, const unsigned char *frame, const FastModel *model, float *background,
                      float *stack);

// The wide paths; return the pixels done (0 without that path in this build).
ptrdiff_t FastUpdatePixelsAvx2(const unsigned char *frame, const FastModel *model, float *background, float *stack);
ptrdiff_t FastUpdatePixelsAvx512(const unsigned char *frame, const FastModel *model, float *background,
                                 float *stack);

#endif
