/*
 * Keeps the chosen width in a function-local static, so BACKDROP_SIMD is read, and an unknown
 * value reported, on the first call only.
 */
#include "CpuDispatch.h"

#include "HostInterface.h"

int BackdropLaneWidth(void) {
    static const int width = [] {
        const char *setting = getenv("BACKDROP_SIMD");
        if (BackdropAskedLaneWidth(setting) == 0)
            mexPrintf("warning: BACKDROP_SIMD must be " BACKDROP_SIMD_VALUES
                      " (or unset: the widest the CPU has), got '%s': running the plain path\n",
                      setting);
        return BackdropChooseLaneWidth(setting);
    }();
    return width;
}
