#include "NumpyArrays.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace backdrop::python {
using namespace pybind11::literals;
namespace {

struct ClassMap {
    mxClassID classid;
    char kind;          // NumPy dtype kind: f, i, u, b
    std::size_t itemsize;
};

const ClassMap kClasses[] = {
    {mxDOUBLE_CLASS, 'f', 8}, {mxSINGLE_CLASS, 'f', 4}, {mxINT8_CLASS, 'i', 1},  {mxUINT8_CLASS, 'u', 1},
    {mxINT16_CLASS, 'i', 2},  {mxUINT16_CLASS, 'u', 2}, {mxINT32_CLASS, 'i', 4}, {mxUINT32_CLASS, 'u', 4},
    {mxINT64_CLASS, 'i', 8},  {mxUINT64_CLASS, 'u', 8}, {mxLOGICAL_CLASS, 'b', 1},
};

mxClassID classOfDtype(const py::dtype &dtype) {
    for (const ClassMap &c : kClasses)
        if (c.kind == dtype.kind() && c.itemsize == static_cast<std::size_t>(dtype.itemsize())) return c.classid;
    const std::string name = py::str(static_cast<const py::handle &>(dtype)).cast<std::string>();
    throw py::type_error("cannot pass an array of dtype " + name +
                         " to a plug-in: use float64, float32, a signed or unsigned integer type, or bool");
}

py::dtype dtypeOfClass(mxClassID classid) {
    switch (classid) {
    case mxDOUBLE_CLASS: return py::dtype::of<double>();
    case mxSINGLE_CLASS: return py::dtype::of<float>();
    case mxINT8_CLASS: return py::dtype::of<int8_t>();
    case mxUINT8_CLASS: return py::dtype::of<uint8_t>();
    case mxINT16_CLASS: return py::dtype::of<int16_t>();
    case mxUINT16_CLASS: return py::dtype::of<uint16_t>();
    case mxINT32_CLASS: return py::dtype::of<int32_t>();
    case mxUINT32_CLASS: return py::dtype::of<uint32_t>();
    case mxINT64_CLASS: return py::dtype::of<int64_t>();
    case mxUINT64_CLASS: return py::dtype::of<uint64_t>();
    case mxLOGICAL_CLASS: return py::dtype::of<bool>();
    default: throw py::type_error("a plug-in returned an array of a class NumPy cannot hold");
    }
}

// Values lie at most this many structs deep (the top value at depth 0), as
// in array files: a dict that holds itself, or one nested thousands deep,
// is refused instead of recursing until the stack runs out.
constexpr int kMaxNesting = 32;

// Passed up unchanged: one message, not one field name per level.
struct NestingError : py::value_error {
    using py::value_error::value_error;
};

host::Array toHostAt(py::handle value, int depth);

host::Array structToHost(const py::dict &fields, int depth) {
    host::Array record = host::createStruct();
    for (auto item : fields) {
        if (!py::isinstance<py::str>(item.first)) throw py::type_error("struct field names must be strings");
        const std::string name = item.first.cast<std::string>();
        // Plug-ins look fields up by C string: "a\0b" would be read as "a".
        if (name.find('\0') != std::string::npos)
            throw py::value_error("struct field names cannot hold NUL characters");
        try {
            host::setField(record.get(), name, toHostAt(item.second, depth + 1));
        } catch (const NestingError &) {
            throw;
        } catch (py::error_already_set &e) {
            // Name the field in the message, keep the exception's type.
            std::string what = "field " + name + ": " + py::str(e.value()).cast<std::string>();
            if (e.matches(PyExc_TypeError)) throw py::type_error(what);
            if (e.matches(PyExc_ValueError)) throw py::value_error(what);
            throw;
        } catch (const py::type_error &e) {
            throw py::type_error("field " + name + ": " + e.what());
        } catch (const py::value_error &e) {
            throw py::value_error("field " + name + ": " + e.what());
        }
    }
    return record;
}

host::Array toHostAt(py::handle value, int depth) {
    if (depth > kMaxNesting)
        throw NestingError("dicts nested more than " + std::to_string(kMaxNesting) +
                           " deep (or a dict that holds itself) cannot be passed to a plug-in");
    if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value))
        throw py::type_error("cannot pass text to a plug-in: numbers, NumPy arrays or dicts of them expected");
    if (py::isinstance<py::dict>(value)) return structToHost(py::reinterpret_borrow<py::dict>(value), depth);
    py::module_ numpy = py::module_::import("numpy");
    py::object source = py::reinterpret_borrow<py::object>(value);
    // Plain Python numbers and sequences are doubles; NumPy values keep their type.
    if (!py::isinstance<py::array>(value) && !py::isinstance(value, numpy.attr("generic")))
        source = numpy.attr("asarray")(source, "dtype"_a = "float64");
    // Class and sizes are checked on the caller's array as it stands, before
    // anything is copied (a broadcast view may stand for terabytes).
    py::array array = numpy.attr("asarray")(source);
    const mxClassID classid = classOfDtype(array.dtype());
    std::vector<int32_t> dims;
    for (py::ssize_t d = 0; d < array.ndim(); ++d) {
        if (array.shape(d) > std::numeric_limits<int32_t>::max())
            throw py::value_error("dimension " + std::to_string(d) + " has " + std::to_string(array.shape(d)) +
                                  " elements; plug-ins take at most 2^31 - 1 per dimension");
        dims.push_back(static_cast<int32_t>(array.shape(d)));
    }
    // Host arrays hold native bytes in column-major order: other byte
    // orders are converted, other layouts copied.
    if (!array.dtype().attr("isnative").cast<bool>())
        array = array.attr("astype")(array.dtype().attr("newbyteorder")("="));
    array = numpy.attr("asfortranarray")(array);
    if (dims.empty()) dims = {1, 1};
    if (dims.size() == 1) dims.push_back(1);
    host::Array out = host::createNumeric(dims, classid);
    const std::size_t bytes = static_cast<std::size_t>(array.nbytes());
    if (bytes) std::memcpy(mxGetData(out.get()), array.data(), bytes);
    return out;
}

} // namespace

host::Array toHost(py::handle value) { return toHostAt(value, 0); }

py::object toNumpy(const mxArray *array) {
    if (array == nullptr) return py::none();
    if (host::classOf(array) == mxSTRUCT_CLASS) {
        py::dict fields;
        for (const std::string &name : host::fieldNames(array))
            fields[py::str(name)] = toNumpy(host::field(array, name));
        return std::move(fields);
    }
    const py::dtype dtype = dtypeOfClass(host::classOf(array));
    const std::vector<int32_t> dims = host::dimensionsOf(array);
    std::vector<py::ssize_t> shape(dims.begin(), dims.end()), strides(dims.size());
    py::ssize_t stride = dtype.itemsize();
    for (std::size_t d = 0; d < dims.size(); ++d) {
        strides[d] = stride;
        stride *= dims[d];
    }
    py::array out(dtype, shape, strides);
    const std::size_t bytes = host::elementCount(array) * host::elementSize(array);
    if (bytes) std::memcpy(out.mutable_data(), mxGetData(array), bytes);
    return std::move(out);
}

} // namespace backdrop::python
