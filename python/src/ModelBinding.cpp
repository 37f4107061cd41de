#include "ModelBinding.h"
#include "SettingsBinding.h"
#include "base/FrameConversion.h"
#include "NumpyArrays.h"
#include "run/RunVideo.h"
#include "PluginCalls.h"
#include "RecordSchema.h"
#include "model/TiledModel.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace backdrop::python {
namespace {

namespace py = pybind11;

// One model of one video. Frames arrive checked by the Python class
// (uint8, rows x cols x 3); here they only need pixels of three adjacent
// bytes, which is what an interleaved BGR image from OpenCV has.
class Model {
  public:
    // threads: 1 runs whole frames on the calling thread; more run the
    // plug-ins on column tiles from that many threads; 0 uses every core.
    // The model's settings by their keywords in the runner's table;
    // precision "exact" or "fast" (the engine's single-precision model,
    // which runs on tiles whatever the threads).
    Model(int rows, int cols, int training, const py::dict &settings, int threads, const std::string &precision)
        : plugins_(loadPlugins()), workers_(tileWorkers(threads, precision == "fast")),
          model_(*plugins_, rows, cols, training, withPrecision(runSettingsOf(settings).model, precision),
                 runSettingsOf(settings).mask) {
        if (workers_) model_.useTiles(*workers_);
    }

    int threads() const { return workers_ ? workers_->threads() : 1; }

    int rows() const { return model_.rows(); }
    int cols() const { return model_.cols(); }
    int trainingFrames() const { return model_.trainingFrames(); }
    bool trained() const { return model_.trained(); }

    void addTrainingFrame(int t, const py::array &frame) {
        const Layout in = layoutOf(frame);
        if (t < 0 || t >= model_.trainingFrames()) throw py::index_error("training frame index out of range");
        py::gil_scoped_release released;
        std::lock_guard<std::mutex> own(lock_);
        runner::bgrToPlanes(in.data, rows(), cols(), in.rowStride, model_.trainingSlot(t));
    }

    void train() {
        py::gil_scoped_release released;
        std::lock_guard<std::mutex> own(lock_);
        model_.train();
    }

    // Veltrano on the frame; returns the rows x cols mask (0 / 255). A step
    // of 0 or more is this frame's Epsilon instead of the model's own.
    py::array_t<uint8_t> update(const py::array &frame, double step = -1) {
        const Layout in = layoutOf(frame);
        py::array_t<uint8_t> mask({rows(), cols()});
        uint8_t *out = mask.mutable_data();
        {
            py::gil_scoped_release released;
            std::lock_guard<std::mutex> own(lock_);
            runner::bgrToPlanes(in.data, rows(), cols(), in.rowStride, model_.framePlanes());
            if (step >= 0) {
                const runner::ModelSettings own = model_.modelSettings();
                runner::ModelSettings once = own;
                once.epsilon = step;
                model_.setModelSettings(once);
                try {
                    model_.update();
                } catch (...) {
                    model_.setModelSettings(own);
                    throw;
                }
                model_.setModelSettings(own);
            } else {
                model_.update();
            }
            std::memcpy(out, model_.mask().data(), model_.mask().size());
        }
        return mask;
    }

    // Frames N x rows x cols x 3 (each frame as update() takes it) through
    // the engine in blocks: each tile of the model runs through a block
    // while it stays in cache. Returns the N x rows x cols masks.
    py::array_t<uint8_t> updateMany(const py::array &frames) {
        if (!py::isinstance<py::array_t<uint8_t>>(frames) || frames.dtype().kind() != 'u' || frames.itemsize() != 1 ||
            frames.ndim() != 4 || frames.shape(1) != rows() || frames.shape(2) != cols() || frames.shape(3) != 3)
            throw py::value_error("frames: uint8 N x " + std::to_string(rows()) + " x " + std::to_string(cols()) +
                                  " x 3 expected");
        if (frames.strides(3) != 1 || (cols() > 1 && frames.strides(2) != 3) ||
            (rows() > 1 && frames.strides(1) < 3 * cols()))
            throw py::value_error("frames: each row's pixels must be adjacent BGR bytes");
        const py::ssize_t n = frames.shape(0);
        py::array_t<uint8_t> masks({n, static_cast<py::ssize_t>(rows()), static_cast<py::ssize_t>(cols())});
        if (n == 0) return masks;
        const std::size_t rowStride = rows() > 1 ? static_cast<std::size_t>(frames.strides(1)) : 3 * cols();
        std::vector<Layout> in;
        for (py::ssize_t f = 0; f < n; ++f)
            in.push_back({static_cast<const uint8_t *>(frames.data()) + f * frames.strides(0), rowStride});
        uint8_t *out = masks.mutable_data();
        const std::size_t pixels = static_cast<std::size_t>(rows()) * cols(), bytes = 3 * pixels;
        py::gil_scoped_release released;
        std::lock_guard<std::mutex> own(lock_);
        const py::ssize_t block = runner::BackgroundModel::kRestartGroup;
        block_.resize(static_cast<std::size_t>(std::min(n, block)) * bytes);
        for (py::ssize_t first = 0; first < n; first += block) {
            const py::ssize_t count = std::min(block, n - first);
            std::vector<const uint8_t *> planes;
            for (py::ssize_t k = 0; k < count; ++k) {
                uint8_t *to = block_.data() + static_cast<std::size_t>(k) * bytes;
                runner::bgrToPlanes(in[first + k].data, rows(), cols(), in[first + k].rowStride, to);
                planes.push_back(to);
            }
            model_.updateBlock(planes);
            for (py::ssize_t k = 0; k < count; ++k)
                std::memcpy(out + static_cast<std::size_t>(first + k) * pixels, model_.mask(static_cast<int>(k)).data(),
                            pixels);
        }
        return masks;
    }

    // The model's settings by their keywords, in force from the next frame.
    void setSettings(const py::dict &settings) {
        const runner::RunSettings run = runSettingsOf(settings);
        py::gil_scoped_release released;
        std::lock_guard<std::mutex> own(lock_);
        model_.setModelSettings(run.model);
        model_.setMaskSettings(run.mask);
    }

    // The training frames given so far come back as BGR rows x cols x 3
    // frames, `count` of them.
    py::array_t<uint8_t> trainingClip(int count) {
        if (count < 0 || count > model_.trainingFrames()) throw py::index_error("training frame count out of range");
        py::array_t<uint8_t> clip({count, rows(), cols(), 3});
        uint8_t *out = clip.mutable_data();
        const std::size_t N = static_cast<std::size_t>(rows()) * cols();
        std::lock_guard<std::mutex> own(lock_);
        for (int t = 0; t < count; ++t) {
            const uint8_t *planes = model_.trainingSlot(t);
            uint8_t *frame = out + static_cast<std::size_t>(t) * 3 * N;
            for (int r = 0; r < rows(); ++r)
                for (int c = 0; c < cols(); ++c)
                    for (int k = 0; k < 3; ++k)
                        frame[(static_cast<std::size_t>(r) * cols() + c) * 3 + (2 - k)] =
                            planes[k * N + r + static_cast<std::size_t>(rows()) * c];
        }
        return clip;
    }

    // The model mean as a BGR image, each value rounded to the nearest
    // whole number (halves up) within 0 .. 255; None before training.
    py::object backgroundImage() {
        std::lock_guard<std::mutex> own(lock_);
        if (!model_.trained()) return py::none();
        const std::vector<double> means = model_.means();
        const double *mu = means.data();
        py::array_t<uint8_t> image({rows(), cols(), 3});
        uint8_t *out = image.mutable_data();
        for (int r = 0; r < rows(); ++r)
            for (int c = 0; c < cols(); ++c) {
                const double *m = mu + 3 * (r + static_cast<std::size_t>(rows()) * c);
                for (int k = 0; k < 3; ++k) {
                    const double v = std::isnan(m[k]) ? 0.0 : std::clamp(m[k], 0.0, 255.0);
                    out[(static_cast<std::size_t>(r) * cols() + c) * 3 + (2 - k)] =
                        static_cast<uint8_t>(std::floor(v + 0.5));
                }
            }
        return std::move(image);
    }

    // What the post-processing carries to the next frame (see
    // BackgroundModel::CarriedState): frames, pending_restarts, last_map, light_means.
    py::dict carriedState() {
        std::lock_guard<std::mutex> own(lock_);
        const runner::BackgroundModel::CarriedState state = model_.carriedState();
        py::dict d;
        d["frames"] = state.frames;
        d["pending_restarts"] = py::array_t<int32_t>(static_cast<py::ssize_t>(state.pendingRestarts.size()),
                                                     state.pendingRestarts.data());
        if (state.lastMap.empty()) {
            d["last_map"] = py::none();
        } else {
            py::array_t<double, py::array::f_style> map({rows(), cols()});
            std::memcpy(map.mutable_data(), state.lastMap.data(), sizeof(double) * state.lastMap.size());
            d["last_map"] = map;
        }
        d["light_means"] = py::array_t<double>(static_cast<py::ssize_t>(state.lightMeans.size()), state.lightMeans.data());
        return d;
    }

    // restore(record), then the post-processing goes on from `state` (a dict
    // as carriedState gives it).
    void restoreWithState(const py::dict &record, const py::dict &state) {
        runner::BackgroundModel::CarriedState carried;
        carried.frames = state["frames"].cast<long>();
        carried.pendingRestarts = state["pending_restarts"].cast<std::vector<int32_t>>();
        const py::object map = state["last_map"];
        if (!map.is_none()) {
            const auto values = py::array_t<double, py::array::f_style | py::array::forcecast>::ensure(map);
            if (!values || values.ndim() != 2 || values.shape(0) != rows() || values.shape(1) != cols())
                throw py::value_error("last_map must be a rows x cols float64 array of the model's size");
            carried.lastMap.assign(values.data(), values.data() + values.size());
        }
        if (state.contains("light_means")) carried.lightMeans = state["light_means"].cast<std::vector<double>>();
        host::Array copy = toHost(record);
        py::gil_scoped_release released;
        std::lock_guard<std::mutex> own(lock_);
        host::Array frame = host::createNumeric({rows(), cols(), 3}, mxUINT8_CLASS);
        plugins_->veltrano.call(1, {copy.get(), frame.get()});
        try {
            model_.restore(std::move(copy), std::move(carried));
        } catch (const std::invalid_argument &e) {
            throw py::value_error(e.what());
        }
    }

    // Takes the record only once Veltrano has accepted it whole, on a frame
    // of the model's size: a record the plug-in would refuse is refused here
    // with its message, before any tile holds it.
    void restore(const py::dict &record) {
        host::Array copy = toHost(record);
        py::gil_scoped_release released;
        std::lock_guard<std::mutex> own(lock_);
        host::Array frame = host::createNumeric({rows(), cols(), 3}, mxUINT8_CLASS);
        plugins_->veltrano.call(1, {copy.get(), frame.get()});
        model_.restore(std::move(copy));
    }

    py::object backgroundMap() {
        std::lock_guard<std::mutex> own(lock_);
        const double *map = model_.backgroundMap();
        if (!map) return py::none();
        // Column-major rows x cols: a Fortran-ordered array of that shape.
        py::array_t<double, py::array::f_style> out({rows(), cols()});
        std::memcpy(out.mutable_data(), map, sizeof(double) * static_cast<std::size_t>(rows()) * cols());
        return std::move(out);
    }

    py::object responsibilities() {
        std::lock_guard<std::mutex> own(lock_);
        return toNumpy(model_.responsibilities());
    }

    py::object record() {
        std::lock_guard<std::mutex> own(lock_);
        return toNumpy(model_.record());
    }

  private:
    struct Layout {
        const uint8_t *data;
        std::size_t rowStride;
    };

    Layout layoutOf(const py::array &frame) const {
        if (!py::isinstance<py::array_t<uint8_t>>(frame) || frame.dtype().kind() != 'u' || frame.itemsize() != 1 ||
            frame.ndim() != 3 || frame.shape(0) != rows() || frame.shape(1) != cols() || frame.shape(2) != 3)
            throw py::value_error("frame: uint8 " + std::to_string(rows()) + " x " + std::to_string(cols()) +
                                  " x 3 expected");
        // NumPy may give a dimension of one element any stride: only the
        // strides that are stepped along count.
        if (frame.strides(2) != 1 || (cols() > 1 && frame.strides(1) != 3) ||
            (rows() > 1 && frame.strides(0) < 3 * cols()))
            throw py::value_error("frame: each row's pixels must be adjacent BGR bytes");
        const std::size_t rowStride = rows() > 1 ? static_cast<std::size_t>(frame.strides(0)) : 3 * cols();
        return {static_cast<const uint8_t *>(frame.data()), rowStride};
    }

    // The word checked by the settings table, as every entry checks it.
    static runner::ModelSettings withPrecision(runner::ModelSettings s, const std::string &precision) {
        py::dict given;
        given["precision"] = precision;
        s.precision = runSettingsOf(given).model.precision;
        return s;
    }

    static std::unique_ptr<runner::TileWorkers> tileWorkers(int threads, bool tiled = false) {
        if (threads < 0 || threads > runner::TileWorkers::kMostThreads)
            throw py::value_error("threads must lie between 1 and " +
                                  std::to_string(runner::TileWorkers::kMostThreads) + ", got " +
                                  std::to_string(threads));
        if (threads == 0) threads = static_cast<int>(std::thread::hardware_concurrency());
        if (threads <= 1 && !tiled) return nullptr;
        return std::make_unique<runner::TileWorkers>(pluginDir(), threads);
    }

    std::unique_ptr<runner::Plugins> plugins_;
    std::unique_ptr<runner::TileWorkers> workers_; // with tiles; outlives model_
    runner::BackgroundModel model_;
    std::vector<uint8_t> block_; // the planes of a block of updateMany
    std::mutex lock_; // one call into a model at a time, whatever the threads
};

// The model record's fields in record order: name, elements per pixel at
// the builders' component counts (0 for a setting) and per count, a
// setting's elements, and which plug-ins read and write the field.
py::tuple recordSchema() {
    const auto plugins = [](int use, int mirosk, int veltrano) {
        py::list names;
        if (use & mirosk) names.append("Mirosk");
        if (use & veltrano) names.append("Veltrano");
        return py::tuple(names);
    };
    py::list fields;
    for (const RecordField &f : kRecordFields) {
        py::dict d;
        d["name"] = f.name;
        d["per_pixel"] = static_cast<int>(PixelBlock(f, SchemaNumCompGauss, SchemaNumCompUnif, SchemaNumComp));
        py::dict counts;
        counts["NumCompGauss"] = f.perGaussian;
        counts["NumCompUnif"] = f.perUniform;
        counts["NumComp"] = f.perComponent;
        counts["fixed"] = f.fixed;
        d["per_count"] = counts;
        d["elements"] = f.settingElements;
        d["read_by"] = plugins(f.use, MiroskReads, VeltranoReads);
        d["written_by"] = plugins(f.use, MiroskWrites, VeltranoWrites);
        d["looked_up_by"] = plugins(f.use, 0, VeltranoLooksUp);
        fields.append(d);
    }
    return py::tuple(fields);
}

py::dict recordCounts() {
    py::dict counts;
    counts["NumCompGauss"] = static_cast<int>(SchemaNumCompGauss);
    counts["NumCompUnif"] = static_cast<int>(SchemaNumCompUnif);
    counts["NumComp"] = static_cast<int>(SchemaNumComp);
    return counts;
}

void bindRecordSchema(py::module_ &m) {
    m.def("record_schema", &recordSchema,
          "The model record's fields in record order: name, per_pixel (elements per pixel at the counts of "
          "record_counts(), 0 for a setting), per_count (elements per NumCompGauss, NumCompUnif, NumComp and "
          "fixed), elements (of a setting), read_by, written_by and looked_up_by (plug-in names).");
    m.def("record_counts", &recordCounts,
          "The component counts of the records the builders make, the only ones the update runs.");
}

} // namespace

void bindModel(py::module_ &m) {
    bindRecordSchema(m);
    // The training length of a video whose length is not known.
    m.attr("training_frames") = runner::RunSettings{}.trainingFrames;

    py::class_<Model>(m, "Model")
        .def(py::init<int, int, int, const py::dict &, int, const std::string &>(), py::arg("rows"), py::arg("cols"),
             py::arg("training_frames"), py::arg("settings"), py::arg("threads"), py::arg("precision") = "exact")
        .def_property_readonly("threads", &Model::threads)
        .def_property_readonly("rows", &Model::rows)
        .def_property_readonly("cols", &Model::cols)
        .def_property_readonly("training_frames", &Model::trainingFrames)
        .def_property_readonly("trained", &Model::trained)
        .def("add_training_frame", &Model::addTrainingFrame)
        .def("train", &Model::train)
        .def("update", &Model::update, py::arg("frame"), py::arg("step") = -1.0)
        .def("update_many", &Model::updateMany)
        .def("restore", &Model::restore)
        .def("restore", &Model::restoreWithState, py::arg("record"), py::arg("state"))
        .def("set_settings", &Model::setSettings)
        .def("training_clip", &Model::trainingClip)
        .def("background_image", &Model::backgroundImage)
        .def("carried_state", &Model::carriedState)
        .def_property_readonly("background_map", &Model::backgroundMap)
        .def_property_readonly("responsibilities", &Model::responsibilities)
        .def_property_readonly("record", &Model::record);
}

} // namespace backdrop::python
