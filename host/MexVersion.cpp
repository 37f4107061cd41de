#include "HostInterface.h"

// The interface level these plug-ins are written against.
const char *mexVersion(void) { return "MATLAB R14 native"; }
