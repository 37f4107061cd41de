// The float model's view for the updater's body (FrameUpdateBody.h): the
// planes of a FastModel, the symmetric matrices' six entries spread to the
// nine the body reads and writes, and the lanes' own exp and log.
#ifndef BACKDROP_FAST_UPDATE_BODY_H
#define BACKDROP_FAST_UPDATE_BODY_H

#include "FastUpdate.h"
#include "FloatLanes.h"
#include "FrameUpdateBody.h"

namespace {

// Gives UpdateBlockOf its loads and stores over a FastModel. The model pointer is const, but the
// planes it points to are not, so these const methods do write the model.
template <class L>
struct FastAccess {
    typedef typename L::V V;
    typedef float Scalar;
    // A multiple of the 1, 8 and 16 pixel lane widths, so a full block always splits into whole
    // vectors.
    enum { Block = 32 };
    const FastModel *model;

    ptrdiff_t Plane() const { return model->N; }
    double Epsilon() const { return model->Epsilon; }
    const double *Noise() const { return model->Noise; }
    // As the plug-in's restart: the means exchanged, the covariance the
    // noise alone, Counter 0.
    void Restart(ptrdiff_t p) const {
        const FastModel &m = *model;
        // Written as a negated comparison so that a NaN Counter returns here. The test is strict:
        // with Zt 5, a Counter of 5 stays and 6 restarts.
        if (!(m.Counter[p] > (float)m.Zt)) return;
        m.Counter[p] = 0.0f;
        for (int k = 0; k < 3; ++k) {
            const float mean = m.Mu[k][p];
            m.Mu[k][p] = m.MuFore[k][p];
            m.MuFore[k][p] = mean;
        }
        // Positions of entries 00, 11 and 22 among the six stored ones.
        static const int diagonal[3] = {0, 3, 5};
        for (int k = 0; k < 6; ++k) m.C[k][p] = m.InvC[k][p] = 0.0f;
        double logDet = 0.0;
        for (int k = 0; k < 3; ++k) {
            // C is diagonal here, so its inverse is the reciprocals and its log-determinant the
            // sum of the logs. Noise of 4, 4, 4 gives 0.25 on the diagonal and about 4.159. The
            // sum runs in double and is rounded to float once.
            m.InvC[diagonal[k]][p] = (float)(1.0 / m.Noise[k]);
            logDet += log(m.Noise[k]);
        }
        m.C[0][p] = (float)m.Noise[0];
        m.C[3][p] = (float)m.Noise[1];
        m.C[5][p] = (float)m.Noise[2];
        m.LogDetC[p] = (float)logDet;
    }
    static void Planes(float *const *planes, int count, ptrdiff_t p, V *v) {
        // Reads L::width consecutive pixels from p on, so p + L::width must not pass N.
        for (int k = 0; k < count; ++k) v[k] = L::Load(planes[k] + p);
    }
    static void StorePlanes(float *const *planes, int count, ptrdiff_t p, const V *v) {
        for (int k = 0; k < count; ++k) L::Store(planes[k] + p, v[k]);
    }
    // Column-major 3 x 3 from the six entries, and back.
    static void Symmetric(float *const *planes, ptrdiff_t p, V v[9]) {
        V s[6];
        Planes(planes, 6, p, s);
        v[0] = s[0];
        v[1] = v[3] = s[1];
        v[2] = v[6] = s[2];
        v[4] = s[3];
        v[5] = v[7] = s[4];
        v[8] = s[5];
    }
    static void StoreSymmetric(float *const *planes, ptrdiff_t p, const V v[9]) {
        // Entries 3, 6 and 7 are dropped. Nothing is lost, because the body fills them with the
        // same values as 1, 2 and 5.
        const V s[6] = {v[0], v[1], v[2], v[4], v[5], v[8]};
        StorePlanes(planes, 6, p, s);
    }
    void Mu(ptrdiff_t p, V v[3]) const { Planes(model->Mu, 3, p, v); }
    void StoreMu(ptrdiff_t p, const V v[3]) const { StorePlanes(model->Mu, 3, p, v); }
    void MuFore(ptrdiff_t p, V v[3]) const { Planes(model->MuFore, 3, p, v); }
    void StoreMuFore(ptrdiff_t p, const V v[3]) const { StorePlanes(model->MuFore, 3, p, v); }
    void InvC(ptrdiff_t p, V v[9]) const { Symmetric(model->InvC, p, v); }
    void StoreInvC(ptrdiff_t p, const V v[9]) const { StoreSymmetric(model->InvC, p, v); }
    void C(ptrdiff_t p, V v[9]) const { Symmetric(model->C, p, v); }
    void StoreC(ptrdiff_t p, const V v[9]) const { StoreSymmetric(model->C, p, v); }
    void Pi(ptrdiff_t p, V v[2]) const { Planes(model->Pi, 2, p, v); }
    void StorePi(ptrdiff_t p, const V v[2]) const { StorePlanes(model->Pi, 2, p, v); }
    V LogDetC(ptrdiff_t p) const { return L::Load(model->LogDetC + p); }
    V Den(ptrdiff_t p) const { return L::Load(model->Den + p); }
    V Counter(ptrdiff_t p) const { return L::Load(model->Counter + p); }
    void StoreCounter(ptrdiff_t p, V v) const { L::Store(model->Counter + p, v); }
    // A value as it is stored (the double record's access makes its NaN one).
    V Stored(V v) const { return v; }
    void Exp(float *x, int n) const {
        // Works in place and in whole vectors, so n must be a multiple of the lane width.
        for (int b = 0; b < n; b += L::width) L::Store(x + b, L::Exp(L::Load(x + b)));
    }
    void StoreLogDet(ptrdiff_t p0, const float *determinant, int n) const {
        for (int b = 0; b < n; b += L::width) L::Store(model->LogDetC + p0 + b, L::Log(L::Load(determinant + b)));
    }
};

template <class L>
inline ptrdiff_t FastUpdatePixelLanes(const unsigned char *frame, const FastModel *model, float *background,
                                      float *stack) {
    const FastAccess<L> access = {model};
    // N is a multiple of 16, so no pixels are left over and the result is N. For N = 48 one block
    // of 32 runs, then a rest of 16.
    return UpdatePixelLanesOf<L>(access, frame, background, stack, model->N, 0);
}

} // namespace

#endif
