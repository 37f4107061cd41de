#ifndef BACKDROP_PYTHON_DATASET_BINDING_H
#define BACKDROP_PYTHON_DATASET_BINDING_H

#include <pybind11/pybind11.h>

namespace backdrop::python {

// The runner's dataset run for backdrop.dataset: DatasetRun, the one
// per-video run of a Dask task, and a worker process's job.
void bindDataset(pybind11::module_ &m);

} // namespace backdrop::python

#endif
