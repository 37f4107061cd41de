// A stand-in for the four LAPACK routines the toolkit calls, linked into a
// test binary in their place: every call succeeds without touching its
// arrays (a workspace query answers `workspace`), except call number
// `failingCall` of routine `failing`, which returns `info`; or, with
// `byFirst` set, every call of `failing` whose matrix argument starts
// with that value. Calls may come from several threads.
#ifndef BACKDROP_LAPACK_STUB_H
#define BACKDROP_LAPACK_STUB_H

#include "LapackBinding.h"

#include <string>

namespace backdrop::test {

struct LapackScript {
    std::string failing; // "dgesdd", "dsytrf", "dsytri" or "dsyevd"
    int failingCall = 1; // counted from 1 per routine, queries included
    LapackInt info = -1;
    LapackInt workspace = 4;
    bool byFirst = false;
    double failingFirst = 0.0;
};

// Starts a new script: the call counts go back to zero.
void scriptLapack(const LapackScript &script);

} // namespace backdrop::test

#endif
