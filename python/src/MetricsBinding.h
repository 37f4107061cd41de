/*
 * Declares the call that adds the metrics to the Python module.
 */
#ifndef BACKDROP_PYTHON_METRICS_BINDING_H
#define BACKDROP_PYTHON_METRICS_BINDING_H

#include <pybind11/pybind11.h>

namespace backdrop::python {

void bindMetrics(pybind11::module_ &m);

} // namespace backdrop::python

#endif
