// The record the runner starts its updates from, made by hand from plug-in
// calls: Mirosk's record with the InvC and LogDetC that a Veltrano call
// with Epsilon 0 on the first frame gives (the covariance with the noise
// added, as every later update leaves them); every other field is Mirosk's.
#ifndef BACKDROP_TEST_SETTLED_RECORD_H
#define BACKDROP_TEST_SETTLED_RECORD_H

#include "EmbeddedHost.h"

#include <vector>

namespace backdrop::test {

inline host::Array settledByHand(host::Plugin &veltrano, const mxArray *fitted, const mxArray *firstFrame) {
    host::Array still = host::duplicate(fitted);
    host::setField(still.get(), "Epsilon", host::createDouble({1, 1}, {0.0}));
    std::vector<host::Array> out = veltrano.call(3, {still.get(), firstFrame});
    host::Array settled = host::duplicate(fitted);
    for (const char *name : {"InvC", "LogDetC"})
        host::setField(settled.get(), name, host::duplicate(host::field(out[0].get(), name)));
    return settled;
}

} // namespace backdrop::test

#endif
