// The runner's pieces for the dataset layer: one video run as `backdrop run`
// runs it, confusion counts of one frame, and the per-video, per-category
// and overall metrics of a dataset.
#include "output/Metrics.h"
#include "MetricsBinding.h"
#include "PluginCalls.h"
#include "run/RunVideo.h"
#include "SettingsBinding.h"
#include "run/VideoRun.h"
#include "input/VideoInput.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace backdrop::python {
namespace {

namespace py = pybind11;
using Frame = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>;

py::tuple countsTuple(const runner::Confusion &k) { return py::make_tuple(k.tp, k.fp, k.fn, k.tn, k.shadowErrors); }

runner::Confusion countsOf(const py::sequence &counts) {
    if (counts.size() != 5) throw py::value_error("counts are (tp, fp, fn, tn, shadow errors)");
    runner::Confusion k;
    k.tp = counts[0].cast<uint64_t>();
    k.fp = counts[1].cast<uint64_t>();
    k.fn = counts[2].cast<uint64_t>();
    k.tn = counts[3].cast<uint64_t>();
    k.shadowErrors = counts[4].cast<uint64_t>();
    return k;
}

py::dict metricsDict(const runner::Metrics &m) {
    py::dict out;
    const std::vector<double> values = runner::metricValues(m);
    for (std::size_t i = 0; i < values.size(); ++i) out[py::str(runner::metricNames()[i])] = values[i];
    return out;
}

} // namespace

void bindMetrics(py::module_ &m) {
    m.def(
        "run_video",
        [](const std::string &input, const std::string &out, const py::dict &keywords) {
            runner::RunSettings settings = runSettingsOf(keywords);
            settings.force = true; // the dataset layer decides what to redo
            runner::VideoOutcome r;
            {
                py::gil_scoped_release released;
                try {
                    std::unique_ptr<runner::Plugins> plugins = loadPlugins();
                    r = runner::runInput(input, out, settings, *plugins);
                } catch (const host::PluginError &) {
                    throw;
                } catch (const std::runtime_error &e) {
                    // Unreadable input, too few frames, a frame of another size.
                    throw py::value_error(e.what());
                }
            }
            py::dict result;
            result["frames"] = r.run.frames;
            result["seconds"] = r.run.seconds;
            result["rows"] = r.run.rows;
            result["cols"] = r.run.cols;
            result["scored_frames"] = r.run.scoredFrames;
            result["counts"] = r.run.scored ? py::object(countsTuple(r.run.counts)) : py::none();
            result["warnings"] = r.warnings;
            return result;
        },
        py::arg("input"), py::arg("out"), py::arg("settings"),
        "Runs one video (file, image folder or CDnet folder) into `out` as `backdrop run` does, with the "
        "settings of check_settings (keywords of settings()).");
    m.attr("metric_names") = runner::metricNames();
    m.def(
        "frame_counts",
        [](const Frame &mask, const Frame &truth, const py::object &roi) {
            if (mask.ndim() != 2 || truth.ndim() != 2 || mask.shape(0) != truth.shape(0) ||
                mask.shape(1) != truth.shape(1))
                throw py::value_error("mask and ground truth must be two-dimensional images of one size");
            Frame region;
            if (!roi.is_none()) {
                region = Frame::ensure(roi);
                if (!region || region.ndim() != 2 || region.shape(0) != mask.shape(0) ||
                    region.shape(1) != mask.shape(1))
                    throw py::value_error("the region of interest must be an image of the mask's size");
            }
            runner::Confusion k;
            runner::addFrame(k, mask.data(), truth.data(), roi.is_none() ? nullptr : region.data(),
                             static_cast<std::size_t>(mask.size()));
            return countsTuple(k);
        },
        py::arg("mask"), py::arg("truth"), py::arg("roi") = py::none(),
        "Confusion counts (tp, fp, fn, tn, shadow errors) of one mask against CDnet ground truth.");
    m.def(
        "summarise",
        [](const std::vector<std::tuple<std::string, std::string, py::sequence>> &videos) {
            std::vector<runner::VideoResult> results;
            py::list perVideo;
            for (const auto &[category, video, counts] : videos) {
                results.push_back({category, video, countsOf(counts)});
                perVideo.append(metricsDict(runner::metricsOf(results.back().counts)));
            }
            const runner::DatasetSummary s = runner::summarise(results);
            py::dict categories;
            for (const auto &entry : s.categories) categories[py::str(entry.first)] = metricsDict(entry.second);
            return py::make_tuple(perVideo, categories, metricsDict(s.overall));
        },
        py::arg("videos"),
        "Metrics of (category, video, counts) triples: per video, per category (mean of its videos) and overall "
        "(mean of the categories).");
}

} // namespace backdrop::python
