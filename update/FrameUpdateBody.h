// The updater's per-pixel sequence, written once over a lane type
// (Lanes.h): each lane carries one pixel through the same operations in the
// same order, and every `if` of the sequence is a choice between two
// results per lane. Pixels go in blocks of up to 16: their restarts first
// (each changes only its own pixel), then the exponent of every pixel, the
// block's exp calls, the responsibilities, weights and means, the
// covariances, determinants and inverses, the block's log calls. Short
// passes over a block keep several pixels' chains of operations in flight.
// The body reads and writes the model through an access type A: the
// record view's doubles (RecordAccess below, the plug-in's path: exp and
// log are the C library's, one call per pixel, so no vector state lives
// across a call and the result is the same at every width; every value it
// stores, maps included, goes through Canonical (Lanes.h), so a NaN leaves
// with one set of bits), or any other store of the same fields with lanes
// of its own scalar type.
#ifndef BACKDROP_FRAME_UPDATE_BODY_H
#define BACKDROP_FRAME_UPDATE_BODY_H

#include "FrameUpdate.h"
#include "Lanes.h"
#include "PixelInitialisation.h"

#include <math.h>
#include <stddef.h>

namespace {

// The model record view, for lanes of doubles: each pixel's blocks at the
// record schema's strides, and the C library's exp and log one pixel at a time.
template <class L>
struct RecordAccess {
    typedef ModelRecord R;
    typedef typename L::V V;
    typedef double Scalar;
    enum { Block = 16 };
    static_assert(R::LogDetCStride == 1 && R::DenStride == 1 && R::CounterStride == 1,
                  "one value a pixel for LogDetC, Den and Counter");
    const ModelRecord *model;

    ptrdiff_t Plane() const { return model->N; }
    double Epsilon() const { return model->Epsilon; }
    const double *Noise() const { return model->Noise; }
    /* Too many foreground frames in a row: restart the Gaussian before the
       pixel is scored. A Counter that is not a number never fires. */
    void Restart(ptrdiff_t p) const {
        if (model->Counter[p] > (double)model->Zt)
            PixelInitialisation(model->Mu + p * R::MuStride, model->MuFore + p * R::MuForeStride,
                                model->C + p * R::CStride, model->InvC + p * R::InvCStride, model->LogDetC + p,
                                model->Noise, model->Counter + p, DimColorSpace);
    }
    void Mu(ptrdiff_t p, V v[3]) const { L::template Fields<R::MuStride, 3>(model->Mu + p * R::MuStride, v); }
    // A value as it is stored: a NaN as the one quiet NaN.
    V Stored(V v) const { return L::Canonical(v); }
    template <int C> void Canonical(const V in[C], V out[C]) const {
        for (int k = 0; k < C; ++k) out[k] = L::Canonical(in[k]);
    }
    void StoreMu(ptrdiff_t p, const V v[3]) const {
        V c[3];
        Canonical<3>(v, c);
        L::template StoreFields<R::MuStride, 3>(model->Mu + p * R::MuStride, c);
    }
    void MuFore(ptrdiff_t p, V v[3]) const {
        L::template Fields<R::MuForeStride, 3>(model->MuFore + p * R::MuForeStride, v);
    }
    void StoreMuFore(ptrdiff_t p, const V v[3]) const {
        V c[3];
        Canonical<3>(v, c);
        L::template StoreFields<R::MuForeStride, 3>(model->MuFore + p * R::MuForeStride, c);
    }
    void InvC(ptrdiff_t p, V v[9]) const { L::template Fields<R::InvCStride, 9>(model->InvC + p * R::InvCStride, v); }
    void StoreInvC(ptrdiff_t p, const V v[9]) const {
        V c[9];
        Canonical<9>(v, c);
        L::template StoreFields<R::InvCStride, 9>(model->InvC + p * R::InvCStride, c);
    }
    void C(ptrdiff_t p, V v[9]) const { L::template Fields<R::CStride, 9>(model->C + p * R::CStride, v); }
    void StoreC(ptrdiff_t p, const V v[9]) const {
        V c[9];
        Canonical<9>(v, c);
        L::template StoreFields<R::CStride, 9>(model->C + p * R::CStride, c);
    }
    void Pi(ptrdiff_t p, V v[2]) const { L::template Fields<R::PiStride, 2>(model->Pi + p * R::PiStride, v); }
    void StorePi(ptrdiff_t p, const V v[2]) const {
        V c[2];
        Canonical<2>(v, c);
        L::template StoreFields<R::PiStride, 2>(model->Pi + p * R::PiStride, c);
    }
    V LogDetC(ptrdiff_t p) const { return L::Load(model->LogDetC + p); }
    V Den(ptrdiff_t p) const { return L::Load(model->Den + p); }
    V Counter(ptrdiff_t p) const { return L::Load(model->Counter + p); }
    void StoreCounter(ptrdiff_t p, V v) const { L::Store(model->Counter + p, L::Canonical(v)); }
    void Exp(double *x, int n) const {
        for (int b = 0; b < n; ++b) x[b] = exp(x[b]);
    }
    // log(determinant[b]) into LogDetC of pixel p0 + b.
    void StoreLogDet(ptrdiff_t p0, const double *determinant, int n) const {
        for (int b = 0; b < n; ++b) model->LogDetC[p0 + b] = LanesOne::Canonical(log(determinant[b]));
    }
};

// Pixels p0 .. p0 + n - 1; n is a multiple of the lane width, at most
// A::Block. Maps are in the access's scalar type.
template <class L, class A>
inline void UpdateBlockOf(const A &model, const unsigned char *frame, typename A::Scalar *background,
                          typename A::Scalar *stack, ptrdiff_t p0, int n) {
    typedef typename L::V V;
    typedef typename L::M M;
    typedef typename A::Scalar S;
    const ptrdiff_t plane = model.Plane();
    const double eps = model.Epsilon();
    const double w = 1.0 - eps;
    S exponent[A::Block], determinant[A::Block];

    for (int b = 0; b < n; ++b) model.Restart(p0 + b);

    /* Gaussian term under the incoming model: its exponent. */
    for (int v = 0; v < n; v += L::width) {
        const ptrdiff_t p = p0 + v;
        const V x0 = L::Bytes(frame + p), x1 = L::Bytes(frame + plane + p), x2 = L::Bytes(frame + 2 * plane + p);
        V Mu[3], InvC[9];
        model.Mu(p, Mu);
        model.InvC(p, InvC);
        const V d0 = L::Sub(x0, Mu[0]), d1 = L::Sub(x1, Mu[1]), d2 = L::Sub(x2, Mu[2]);
        const V t0 = L::Add(L::Add(L::Mul(d0, InvC[0]), L::Mul(d1, InvC[1])), L::Mul(d2, InvC[2]));
        const V t1 = L::Add(L::Add(L::Mul(d0, InvC[3]), L::Mul(d1, InvC[4])), L::Mul(d2, InvC[5]));
        const V t2 = L::Add(L::Add(L::Mul(d0, InvC[6]), L::Mul(d1, InvC[7])), L::Mul(d2, InvC[8]));
        const V q = L::Add(L::Add(L::Mul(d0, t0), L::Mul(d1, t1)), L::Mul(d2, t2));
        const V half = L::Set(-0.5);
        L::Store(exponent + v, L::Add(L::Sub(L::Mul(half, model.LogDetC(p)), L::Set(GAUSS3_LOG_NORMALISER)),
                                      L::Mul(half, q)));
    }
    model.Exp(exponent, n);

    const V vEps = L::Set(eps), vW = L::Set(w), one = L::Set(1.0), zero = L::Zero();
    // What the weights give the covariance step, lane by lane: the mean's
    // two weights and the deviations from the updated mean.
    S weightOld[A::Block], weightNew[A::Block];
    S deviation[3][A::Block];
    for (int v = 0; v < n; v += L::width) {
        const ptrdiff_t p = p0 + v;
        const V x0 = L::Bytes(frame + p), x1 = L::Bytes(frame + plane + p), x2 = L::Bytes(frame + 2 * plane + p);
        V Pi[2];
        model.Pi(p, Pi);

        V g = L::Mul(L::Load(exponent + v), Pi[0]);
        g = L::Select(L::NotFinite(g), zero, g);

        /* Responsibilities; 1e-9 keeps them defined when g and u are both 0. */
        const V u = L::Mul(Pi[1], model.Den(p));
        const V S_ = L::Add(L::Add(g, u), L::Set(1e-9));
        const V rB = L::Div(g, S_);
        const V rF = L::Div(u, S_);
        L::Store(stack + p, model.Stored(rB));
        L::Store(stack + plane + p, model.Stored(rF));

        /* Gaussian weight and the mean weights. A weight of exactly 0 would
           make a and b 0/0 and poison the model with NaN: keep it as it was. */
        const V P = Pi[0];
        const V K = L::Add(L::Mul(vW, P), L::Mul(vEps, rB));
        const M weighted = L::NotEqual(K, zero);
        const V a = L::Select(weighted, L::Div(L::Mul(vW, P), K), one);
        const V b = L::Select(weighted, L::Div(L::Mul(vEps, rB), K), zero);

        /* Foreground weights, with the same guard for their sum. */
        const V A_ = L::Mul(vW, L::Sub(one, P));
        const V B = L::Mul(vEps, L::Sub(one, rB));
        const V W = L::Add(A_, B);
        const M weightedF = L::NotEqual(W, zero);
        const V aF = L::Select(weightedF, L::Div(A_, W), one);
        const V bF = L::Select(weightedF, L::Div(B, W), zero);

        V Mu[3], MuFore[3];
        model.Mu(p, Mu);
        model.MuFore(p, MuFore);
        Mu[0] = L::Add(L::Mul(a, Mu[0]), L::Mul(b, x0));
        Mu[1] = L::Add(L::Mul(a, Mu[1]), L::Mul(b, x1));
        Mu[2] = L::Add(L::Mul(a, Mu[2]), L::Mul(b, x2));
        MuFore[0] = L::Add(L::Mul(aF, MuFore[0]), L::Mul(bF, x0));
        MuFore[1] = L::Add(L::Mul(aF, MuFore[1]), L::Mul(bF, x1));
        MuFore[2] = L::Add(L::Mul(aF, MuFore[2]), L::Mul(bF, x2));
        model.StoreMu(p, Mu);
        model.StoreMuFore(p, MuFore);
        L::Store(weightOld + v, a);
        L::Store(weightNew + v, b);
        L::Store(deviation[0] + v, L::Sub(x0, Mu[0]));
        L::Store(deviation[1] + v, L::Sub(x1, Mu[1]));
        L::Store(deviation[2] + v, L::Sub(x2, Mu[2]));

        Pi[0] = K;
        Pi[1] = L::Add(L::Mul(vW, Pi[1]), L::Mul(vEps, rF));
        model.StorePi(p, Pi);
        L::Store(background + p, model.Stored(rB));
        const V counter = model.Counter(p);
        model.StoreCounter(p, L::Select(L::Less(rB, L::Set(0.5)), L::Add(one, counter), zero));
    }

    const double *noise = model.Noise();
    const V noise0 = L::Set(noise[0]), noise1 = L::Set(noise[1]), noise2 = L::Set(noise[2]);
    for (int v = 0; v < n; v += L::width) {
        const ptrdiff_t p = p0 + v;
        const V a = L::Load(weightOld + v), b = L::Load(weightNew + v);
        const V e0 = L::Load(deviation[0] + v), e1 = L::Load(deviation[1] + v), e2 = L::Load(deviation[2] + v);

        /* Covariance around the updated mean, from the old diagonal and lower
           triangle, regularised by the noise for the inverse. */
        V C[9];
        model.C(p, C);
        const V c10 = L::Add(L::Mul(a, C[1]), L::Mul(e1, L::Mul(b, e0)));
        const V c20 = L::Add(L::Mul(a, C[2]), L::Mul(e2, L::Mul(b, e0)));
        const V c21 = L::Add(L::Mul(a, C[5]), L::Mul(e2, L::Mul(b, e1)));
        const V c00 = L::Add(L::Add(L::Mul(a, C[0]), L::Mul(e0, L::Mul(b, e0))), noise0);
        const V c11 = L::Add(L::Add(L::Mul(a, C[4]), L::Mul(e1, L::Mul(b, e1))), noise1);
        const V c22 = L::Add(L::Add(L::Mul(a, C[8]), L::Mul(e2, L::Mul(b, e2))), noise2);

        /* Closed-form determinant and inverse; the order of the sums fixes the last bits. */
        const V c10c21 = L::Mul(c10, c21);
        const V det = L::Sub(
            L::Sub(L::Sub(L::Add(L::Add(L::Mul(L::Mul(c00, c11), c22), L::Mul(c10c21, c20)), L::Mul(c10c21, c20)),
                          L::Mul(c20, L::Mul(c11, c20))),
                   L::Mul(c22, L::Mul(c10, c10))),
            L::Mul(c21, L::Mul(c00, c21)));
        L::Store(determinant + v, det);
        const V h = L::Div(one, det), minusH = L::Neg(h);
        const V i0 = L::Mul(L::Sub(L::Mul(c11, c22), L::Mul(c21, c21)), h);
        const V i4 = L::Mul(L::Sub(L::Mul(c00, c22), L::Mul(c20, c20)), h);
        const V i8 = L::Mul(L::Sub(L::Mul(c00, c11), L::Mul(c10, c10)), h);
        const V i1 = L::Mul(minusH, L::Sub(L::Mul(c10, c22), L::Mul(c21, c20)));
        const V i2 = L::Mul(L::Sub(L::Mul(c10, c21), L::Mul(c20, c11)), h);
        const V i5 = L::Mul(minusH, L::Sub(L::Mul(c00, c21), L::Mul(c20, c10)));
        const V inverse[9] = {i0, i1, i2, i1, i4, i5, i2, i5, i8};
        model.StoreInvC(p, inverse);

        /* The stored covariance is without the noise term. */
        const V covariance[9] = {L::Sub(c00, noise0), c10, c20, c10, L::Sub(c11, noise1), c21,
                                 c20,                 c21, L::Sub(c22, noise2)};
        model.StoreC(p, covariance);
    }
    model.StoreLogDet(p0, determinant, n);
}

// Pixels `first` .. N - 1 in blocks of whole lanes; returns where the lanes
// stopped (the pixels left are fewer than one lane).
template <class L, class A>
inline ptrdiff_t UpdatePixelLanesOf(const A &model, const unsigned char *frame, typename A::Scalar *background,
                                    typename A::Scalar *stack, ptrdiff_t N, ptrdiff_t first) {
    ptrdiff_t p = first;
    for (; N - p >= A::Block; p += A::Block) UpdateBlockOf<L>(model, frame, background, stack, p, A::Block);
    const int rest = (int)((N - p) / L::width) * L::width;
    if (rest > 0) UpdateBlockOf<L>(model, frame, background, stack, p, rest);
    return p + rest;
}

// The record view's pixels `first` .. `end` - 1 in blocks of whole lanes;
// returns where the lanes stopped.
template <class L>
inline mxSize32 UpdatePixelLanes(const unsigned char *frame, const ModelRecord *model, double *background,
                                 double *stack, mxSize32 first, mxSize32 end) {
    const RecordAccess<L> access = {model};
    return (mxSize32)UpdatePixelLanesOf<L>(access, frame, background, stack, end, first);
}

} // namespace

#endif
