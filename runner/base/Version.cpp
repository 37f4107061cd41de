/*
 * Returns the BACKDROP_VERSION macro, fixed when this code is compiled.
 */
#include "Version.h"

namespace backdrop::runner {

const char *version() { return BACKDROP_VERSION; }

} // namespace backdrop::runner
