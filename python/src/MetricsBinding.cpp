// The metrics' names and the confusion counts of one frame.
#include "output/Metrics.h"
#include "MetricsBinding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace backdrop::python {
namespace {

namespace py = pybind11;
using Frame = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>;

// Callers see positions, not names, so this order has to match the one in frame_counts'
// description.
py::tuple countsTuple(const runner::Confusion &k) { return py::make_tuple(k.tp, k.fp, k.fn, k.tn, k.shadowErrors); }

} // namespace

void bindMetrics(py::module_ &m) {
    m.attr("metric_names") = runner::metricNames();
    m.def(
        "frame_counts",
        [](const Frame &mask, const Frame &truth, const py::object &roi) {
            // The dimension counts come first because shape(1) throws on a one-dimensional array.
            // Frame has already made both inputs packed row-major uint8, copying where needed, so
            // equal shapes mean that equal offsets are the same pixel.
            if (mask.ndim() != 2 || truth.ndim() != 2 || mask.shape(0) != truth.shape(0) ||
                mask.shape(1) != truth.shape(1))
                throw py::value_error("mask and ground truth must be two-dimensional images of one size");
            Frame region;
            if (!roi.is_none()) {
                // A failed conversion gives an empty array and no Python error, hence the test of
                // region before its shape is read. It is declared outside this block because its
                // data must live until addFrame returns.
                region = Frame::ensure(roi);
                if (!region || region.ndim() != 2 || region.shape(0) != mask.shape(0) ||
                    region.shape(1) != mask.shape(1))
                    throw py::value_error("the region of interest must be an image of the mask's size");
            }
            runner::Confusion k;
            // A null region stands for no region given. The length is in pixels: a 240 x 320 mask
            // passes 76800.
            runner::addFrame(k, mask.data(), truth.data(), roi.is_none() ? nullptr : region.data(),
                             static_cast<std::size_t>(mask.size()));
            return countsTuple(k);
        },
        py::arg("mask"), py::arg("truth"), py::arg("roi") = py::none(),
        "Confusion counts (tp, fp, fn, tn, shadow errors) of one mask against CDnet ground truth.");
}

} // namespace backdrop::python
