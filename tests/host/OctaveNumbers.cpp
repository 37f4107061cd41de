// The numbers Octave's own MEX header gives the class and complexity names.
// Octave numbers them as MATLAB does; this file is compiled apart from
// host/HostInterface.h, whose names clash with Octave's.
#include "mex.h"

#include "ClassNames.h"

#include <map>
#include <string>

#define BACKDROP_NUMBER_OF(name) {#name, static_cast<int>(name)},

std::map<std::string, int> octaveMexNumbers() { return {BACKDROP_MEX_NUMBERED_NAMES(BACKDROP_NUMBER_OF)}; }
