/*
 * Answers the LAPACK entry points from a script instead of factorising anything. scriptLapack
 * installs the script and forgets earlier calls; each routine then hands its name and matrix to
 * answer, and what that returns becomes INFO. The script and the call counts are shared by all
 * threads, so both are touched only under one mutex.
 */
#include "LapackStub.h"

#include <map>
#include <mutex>

namespace backdrop::test {
namespace {

LapackScript script;
std::map<std::string, int> calls;
std::mutex lock;

// INFO of this call of `routine` on matrix `a`; answers a workspace query
// in `query`.
LapackInt answer(const char *routine, const double *a, const LapackInt *lwork, double *query) {
    std::lock_guard<std::mutex> guard(lock);
    // A routine not yet in the map starts at 0, so its first call gets number 1.
    const int number = ++calls[routine];
    if (routine == script.failing) {
        // The call number is ignored when byFirst is set, so the outcome depends on the matrix and
        // not on the order in which threads arrive. With failingFirst 2.0, every matrix starting
        // with 2 fails. A failing query returns here and leaves `query` unwritten.
        if (script.byFirst ? a != nullptr && a[0] == script.failingFirst : number == script.failingCall)
            return script.info;
    }
    if (lwork != nullptr && *lwork == -1) query[0] = static_cast<double>(script.workspace);
    return 0;
}

} // namespace

void scriptLapack(const LapackScript &s) {
    std::lock_guard<std::mutex> guard(lock);
    script = s;
    calls.clear();
}

} // namespace backdrop::test

using backdrop::test::answer;

extern "C" {

void dgesdd_(const char *, const LapackInt *, const LapackInt *, double *a, const LapackInt *, double *, double *,
             const LapackInt *, double *, const LapackInt *, double *work, const LapackInt *lwork, LapackInt *,
             LapackInt *info, LapackLength) {
    *info = answer("dgesdd", a, lwork, work);
}

void dsytrf_(const char *, const LapackInt *, double *a, const LapackInt *, LapackInt *, double *work,
             const LapackInt *lwork, LapackInt *info, LapackLength) {
    *info = answer("dsytrf", a, lwork, work);
}

void dsytri_(const char *, const LapackInt *, double *a, const LapackInt *, const LapackInt *, double *,
             LapackInt *info, LapackLength) {
    *info = answer("dsytri", a, nullptr, nullptr);
}

// LWORK is not passed on, so a workspace query to this routine would get INFO but no length.
void dsyevd_(const char *, const char *, const LapackInt *, double *a, const LapackInt *, double *, double *,
             const LapackInt *, LapackInt *, const LapackInt *, LapackInt *info, LapackLength, LapackLength) {
    *info = answer("dsyevd", a, nullptr, nullptr);
}

} // extern "C"
