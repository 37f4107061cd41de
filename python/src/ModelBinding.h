// backdrop._backdrop.Model: the runner's BackgroundModel on NumPy frames.
#ifndef BACKDROP_PYTHON_MODEL_BINDING_H
#define BACKDROP_PYTHON_MODEL_BINDING_H

#include <pybind11/pybind11.h>

namespace backdrop::python {

void bindModel(pybind11::module_ &m);

} // namespace backdrop::python

#endif
