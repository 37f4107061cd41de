// Helpers shared by the test binaries.
#ifndef BACKDROP_TEST_SUPPORT_H
#define BACKDROP_TEST_SUPPORT_H

#include "EmbeddedHost.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace backdrop::test {

#ifndef BACKDROP_PLUGIN_SUFFIX
// A build can define its own suffix first; this fallback is the extension of MATLAB's MEX files on
// 64-bit Linux.
#define BACKDROP_PLUGIN_SUFFIX ".mexa64"
#endif

// BACKDROP_PLUGIN_DIR has no fallback here, so whatever includes this header must be built with it
// defined.
inline std::string pluginPath(const std::string &name) {
    return std::string(BACKDROP_PLUGIN_DIR) + "/" + name + BACKDROP_PLUGIN_SUFFIX;
}

inline double *data(mxArray *a) { return mxGetPr(a); }
inline const double *data(const mxArray *a) { return mxGetPr(a); }

inline std::vector<double> values(const mxArray *a) {
    const double *p = mxGetPr(a);
    // The values are copied, so the result stays usable after the array is changed or freed.
    return std::vector<double>(p, p + host::elementCount(a));
}

inline double *fieldData(const mxArray *record, const std::string &name) {
    return mxGetPr(host::field(record, name));
}

inline host::Array scalar(double v) { return host::createDouble({1, 1}, {v}); }

inline uint64_t bits(double v) {
    uint64_t b;
    // Copying the bytes reads the representation without breaking the aliasing rules, as a pointer
    // cast would.
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Bit-for-bit equality of two double runs, NaN payloads included.
inline bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
    // Empty runs are settled before memcmp, since their data() may be null. Unlike ==, this tells
    // 0.0 from -0.0 and finds a NaN equal to itself.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

} // namespace backdrop::test

#endif
