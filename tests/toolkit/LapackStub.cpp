#include "LapackStub.h"

#include <map>

namespace backdrop::test {
namespace {

LapackScript script;
std::map<std::string, int> calls;

// INFO of this call of `routine`; answers a workspace query in `query`.
LapackInt answer(const char *routine, const LapackInt *lwork, double *query) {
    const int number = ++calls[routine];
    if (routine == script.failing && number == script.failingCall) return script.info;
    if (lwork != nullptr && *lwork == -1) query[0] = static_cast<double>(script.workspace);
    return 0;
}

} // namespace

void scriptLapack(const LapackScript &s) {
    script = s;
    calls.clear();
}

} // namespace backdrop::test

using backdrop::test::answer;

extern "C" {

void dgesdd_(const char *, const LapackInt *, const LapackInt *, double *, const LapackInt *, double *, double *,
             const LapackInt *, double *, const LapackInt *, double *work, const LapackInt *lwork, LapackInt *,
             LapackInt *info, LapackLength) {
    *info = answer("dgesdd", lwork, work);
}

void dsytrf_(const char *, const LapackInt *, double *, const LapackInt *, LapackInt *, double *work,
             const LapackInt *lwork, LapackInt *info, LapackLength) {
    *info = answer("dsytrf", lwork, work);
}

void dsytri_(const char *, const LapackInt *, double *, const LapackInt *, const LapackInt *, double *,
             LapackInt *info, LapackLength) {
    *info = answer("dsytri", nullptr, nullptr);
}

void dsyevd_(const char *, const char *, const LapackInt *, double *, const LapackInt *, double *, double *,
             const LapackInt *, LapackInt *, const LapackInt *, LapackInt *info, LapackLength, LapackLength) {
    *info = answer("dsyevd", nullptr, nullptr);
}

} // extern "C"
