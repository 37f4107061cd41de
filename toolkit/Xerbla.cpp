// XERBLA for a LAPACK compiled into the plug-ins (the Windows builds), in
// place of the stock one, which ends the process with exit status 0. It
// returns: the routine then returns with INFO = -(the argument's position)
// and the toolkit's check of INFO ends the host call with its message.
#include <stddef.h>
#include <stdint.h>

extern "C" void xerbla_(const char *name, const int32_t *position, size_t nameLength) {
    (void)name;
    (void)position;
    (void)nameLength;
}
