// The version of Backdrop (the project version in CMakeLists.txt), which the
// command prints and every results file carries.
#ifndef BACKDROP_RUNNER_BASE_VERSION_H
#define BACKDROP_RUNNER_BASE_VERSION_H

namespace backdrop::runner {

const char *version();

} // namespace backdrop::runner

#endif
