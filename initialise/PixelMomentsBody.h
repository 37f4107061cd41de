// Means and biased covariances of the pixels of a three-channel clip,
// written once over a lane type (Lanes.h): lane l follows pixel l through
// MyMean's and MyCov's operations in their order (a running sum from zero,
// a product with the reciprocal of the count; deviations, their outer
// products formed as MatrixProduct forms them, each added to the running
// sum), so every width gives MyMean's and MyCov's bits.
#ifndef BACKDROP_PIXEL_MOMENTS_BODY_H
#define BACKDROP_PIXEL_MOMENTS_BODY_H

#include "Lanes.h"
#include "PixelEstimate.h"

#include <stddef.h>

namespace {

// out = A B for an m x k and a k x n matrix of lanes, column-major, each
// entry summed from zero over p in increasing order, as MatrixProduct does.
template <class L>
inline void LaneMatrixProduct(const typename L::V *A, const typename L::V *B, typename L::V *out, int m, int k,
                              int n) {
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) {
            typename L::V sum = L::Zero();
            for (int p = 0; p < k; ++p) sum = L::Add(sum, L::Mul(A[i + p * m], B[p + j * k]));
            out[i + j * m] = sum;
        }
}

// The L::width pixels at `pixels` .. (planes of N bytes, frames of three
// planes, T frames): pixel l's mean at mean[3*l], its covariance at cov[9*l].
template <class L>
inline void PixelMomentsLanes(const unsigned char *pixels, mxSize32 N, mxSize32 T, double *mean, double *cov) {
    typedef typename L::V V;
    const ptrdiff_t plane = N, frame = 3 * (ptrdiff_t)N;
    const V reciprocal = L::Set(1.0 / (double)T);
    V m[3];
    for (int e = 0; e < 3; ++e) m[e] = L::Zero();
    for (mxSize32 f = 0; f < T; ++f)
        for (int e = 0; e < 3; ++e) m[e] = L::Add(m[e], L::Bytes(pixels + f * frame + e * plane));
    for (int e = 0; e < 3; ++e) m[e] = L::Mul(reciprocal, m[e]);

    V c[9];
    for (int i = 0; i < 9; ++i) c[i] = L::Zero();
    for (mxSize32 f = 0; f < T; ++f) {
        V d[3], outer[9];
        for (int e = 0; e < 3; ++e) d[e] = L::Sub(L::Bytes(pixels + f * frame + e * plane), m[e]);
        LaneMatrixProduct<L>(d, d, outer, 3, 1, 3);
        for (int i = 0; i < 9; ++i) c[i] = L::Add(c[i], outer[i]);
    }
    for (int i = 0; i < 9; ++i) c[i] = L::Mul(reciprocal, c[i]);

    L::template StoreFields<3, 3>(mean, m);
    L::template StoreFields<9, 9>(cov, c);
}

} // namespace

#endif
