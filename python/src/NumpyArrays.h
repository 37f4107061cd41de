// Conversion between NumPy values and embedded-host arrays.
//
// NumPy arrays are row-major by default, host arrays column-major: an array
// of shape (d0, d1, ...) becomes a host array of dimensions d0 x d1 x ...
// with the same element at the same index, so a[r, c] is host element
// r + d0 * c. Dicts become 1 x 1 structs (fields in the dict's order) and
// structs come back as dicts. Python numbers and lists become double arrays,
// as literals are in a numerical host; NumPy arrays keep their dtype.
#ifndef BACKDROP_PYTHON_NUMPY_ARRAYS_H
#define BACKDROP_PYTHON_NUMPY_ARRAYS_H

#include "EmbeddedHost.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace backdrop::python {

namespace py = pybind11;

// Throws TypeError for a value no host array can hold (complex, object,
// strings, ...) and ValueError for a dimension beyond the host's 32 bits.
host::Array toHost(py::handle value);

// A NumPy array (Fortran-ordered, shape = host dimensions) or a dict.
py::object toNumpy(const mxArray *array);

} // namespace backdrop::python

#endif
