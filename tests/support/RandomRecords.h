// Random model records and frames for comparing two ways of running the
// same calls bit for bit. Besides ordinary pixels they hold the cases a
// faster path is most likely to get wrong: pixels whose Counter is past the
// restart threshold, weights of exactly 0 and 1, zero and huge covariances,
// NaN and infinite fields, a NaN Counter.
#ifndef BACKDROP_RANDOM_RECORDS_H
#define BACKDROP_RANDOM_RECORDS_H

#include "EmbeddedHost.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace backdrop::test {

// A model record of N pixels; Z is the restart threshold. Counters run from
// 0 to Z + 3, so some pixels restart on the first frame and more later.
inline host::Array randomModelRecord(int32_t N, uint32_t seed, double Z = 4.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0), colour(0.0, 255.0), spread(-20.0, 20.0);
    std::uniform_int_distribution<int> counter(0, static_cast<int>(Z) + 3);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const size_t n = static_cast<size_t>(N);
    std::vector<double> Pi(2 * n), Mu(3 * n), MuFore(3 * n), C(9 * n), InvC(9 * n), LogDetC(n), Den(n), Counter(n);
    for (size_t p = 0; p < n; ++p) {
        Pi[2 * p] = unit(rng);
        Pi[2 * p + 1] = 1.0 - Pi[2 * p];
        for (int k = 0; k < 3; ++k) {
            Mu[3 * p + k] = colour(rng);
            MuFore[3 * p + k] = colour(rng);
        }
        // C = A A' + 10 I is a covariance; InvC holds a diagonal guess.
        double A[9];
        for (double &a : A) a = spread(rng);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                double s = r == c ? 10.0 : 0.0;
                for (int k = 0; k < 3; ++k) s = s + A[r + 3 * k] * A[c + 3 * k];
                C[9 * p + r + 3 * c] = s;
                InvC[9 * p + r + 3 * c] = r == c ? 1.0 / s : 0.0;
            }
        LogDetC[p] = 10.0 + 5.0 * unit(rng);
        Den[p] = 1.0 / 16581375.0;
        Counter[p] = counter(rng);
        switch (p % 23) { // special pixels, spread over the record
        case 3: Pi[2 * p] = 0.0; break;
        case 5: Pi[2 * p] = 1.0; Pi[2 * p + 1] = 0.0; break;
        case 7: Mu[3 * p + 1] = nan; break;
        case 9: C[9 * p + 4] = inf; break;
        case 11: for (int i = 0; i < 9; ++i) C[9 * p + i] = InvC[9 * p + i] = 0.0; break;
        case 13: LogDetC[p] = 1e308; break;
        case 15: Counter[p] = nan; break;
        case 17: InvC[9 * p + 8] = -inf; break;
        case 19: Pi[2 * p + 1] = nan; break;
        case 21: Counter[p] = Z + 1.0; MuFore[3 * p] = nan; break;
        default: break;
        }
    }
    auto scalar = [](double v) { return host::createDouble({1, 1}, {v}); };
    host::Array r = host::createStruct();
    host::setField(r.get(), "NumCompGauss", scalar(1));
    host::setField(r.get(), "NumCompUnif", scalar(1));
    host::setField(r.get(), "NumComp", scalar(2));
    host::setField(r.get(), "Epsilon", scalar(0.05));
    host::setField(r.get(), "Pi", host::createDouble({2, N}, Pi));
    host::setField(r.get(), "Mu", host::createDouble({3, N}, Mu));
    host::setField(r.get(), "MuFore", host::createDouble({3, N}, MuFore));
    host::setField(r.get(), "C", host::createDouble({9, N}, C));
    host::setField(r.get(), "InvC", host::createDouble({9, N}, InvC));
    host::setField(r.get(), "LogDetC", host::createDouble({1, N}, LogDetC));
    host::setField(r.get(), "Min", host::createDouble({3, N}, std::vector<double>(3 * n, 0.0)));
    host::setField(r.get(), "Max", host::createDouble({3, N}, std::vector<double>(3 * n, 255.0)));
    host::setField(r.get(), "Den", host::createDouble({1, N}, Den));
    host::setField(r.get(), "Counter", host::createDouble({1, N}, Counter));
    host::setField(r.get(), "Noise", host::createDouble({3, 1}, {4.0, 9.0, 16.0}));
    host::setField(r.get(), "Z", scalar(Z));
    host::setField(r.get(), "CurrentFrame", scalar(0));
    return r;
}

// A uint8 rows x cols x 3 frame of random colours.
inline host::Array randomFrame(int32_t rows, int32_t cols, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    host::Array f = host::createNumeric({rows, cols, 3}, mxUINT8_CLASS);
    auto *bytes = static_cast<unsigned char *>(mxGetData(f.get()));
    for (size_t i = 0; i < host::elementCount(f.get()); ++i) bytes[i] = static_cast<unsigned char>(byte(rng));
    return f;
}

} // namespace backdrop::test

#endif
