// A plain binary file format for host arrays, so arrays can travel between
// the embedded host and another host (Octave) bit for bit.
//
// File: the four bytes "BDA1", then one array. Array: class word (uint32:
// the host's class id in the low byte, 0x100 for complex, 0x200 for
// sparse), number of dimensions (uint32), the dimensions (int32 each); a
// struct then has its field count (uint32) and, per field of element 0, the
// name length (uint32), the name bytes and the field's array (an empty
// struct array has no fields); a cell has its elements' arrays in order; a
// function handle nothing more; a sparse array its non-zero count (uint32)
// and those elements; any other class its raw elements in column-major
// order, a complex one the real parts and then the imaginary ones. All
// integers little-endian.
#ifndef BACKDROP_ARRAY_FILE_H
#define BACKDROP_ARRAY_FILE_H

#include "EmbeddedHost.h"

#include <string>

namespace backdrop::host {

// Throw std::runtime_error with the file name on any failure.
void writeArrayFile(const std::string &path, const mxArray *array);
Array readArrayFile(const std::string &path);

} // namespace backdrop::host

#endif
