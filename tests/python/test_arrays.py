"""NumPy <-> host arrays, raw plug-in calls and Quellant through backdrop.smooth."""
import math

import numpy
import pytest

import backdrop


def planar_record(rows, cols, H=1.0, seed=0):
    rng = numpy.random.default_rng(seed)
    return {"Mu": rng.uniform(0, 255, (rows, cols, 3)),
            "C": rng.uniform(1, 9, (rows, cols, 9)),
            "Pi": rng.uniform(0, 1, (rows, cols)),
            "H": H}


def window_mean(image, K):
    """Mean over each pixel's K x K window, taken in column-major pixel
    order (pixel i = row + rows * column): entry (dr, dc) is pixel
    i + dr + rows * dc when that lies in 0 .. N-1, so a window that leaves
    the first or last row reads the neighbouring column."""
    rows, cols = image.shape[:2]
    flat = image.reshape(rows * cols, -1, order="F")
    out = numpy.empty_like(flat)
    h = K // 2
    for i in range(rows * cols):
        taken = [i + dr + rows * dc for dr in range(-h, K - h) for dc in range(-h, K - h)]
        out[i] = flat[[m for m in taken if 0 <= m < rows * cols]].mean(axis=0)
    return out.reshape(image.shape, order="F")


@pytest.mark.parametrize("value", [
    numpy.arange(24, dtype=numpy.uint8).reshape(2, 3, 4),
    numpy.arange(6, dtype=numpy.float32).reshape(3, 2).T,           # not contiguous
    numpy.array([[True, False, True]]),
    numpy.arange(-3, 3, dtype=numpy.int16).reshape(1, 2, 3),
    numpy.array([2 ** 40 + 1], dtype=numpy.uint64).reshape(1, 1),
    numpy.zeros((0, 4)),
    {"Inner": numpy.eye(3), "Deeper": {"Z": numpy.array([[5.0]])}},
])
def test_extra_fields_pass_through_a_plug_in_unchanged(value):
    record = planar_record(2, 2)
    record["Extra"] = value
    out = backdrop.call("Quellant", record, numpy.zeros((2, 2)), numpy.zeros((2, 2)), numpy.ones((1, 1)))

    def same(a, b):
        if isinstance(a, dict):
            assert list(a) == list(b)
            for name in a:
                same(a[name], b[name])
        else:
            assert b.dtype == a.dtype and b.shape == a.shape
            assert numpy.array_equal(a, b)

    same(value, out["Extra"])


def test_python_numbers_and_lists_become_doubles():
    record = planar_record(1, 2)
    record["Extra"] = {"n": 7, "x": [1, 2, 3]}
    out = backdrop.call("Quellant", record, numpy.zeros((1, 2)), numpy.zeros((1, 2)), numpy.ones((1, 1)))
    assert out["Extra"]["n"].dtype == numpy.float64 and out["Extra"]["n"].shape == (1, 1)
    assert out["Extra"]["x"].tolist() == [[1.0], [2.0], [3.0]]


def test_zero_maps_give_the_mean_over_each_window_in_image_order():
    # X = Y = 0 makes every kernel weight the same, so each pixel gets the
    # plain mean of its window: a 3 x 5 image tells rows from columns.
    rows, cols, K = 3, 5, 3
    record = planar_record(rows, cols)
    out = backdrop.smooth(record, numpy.zeros((rows, cols)), numpy.zeros((rows, cols)), numpy.ones((K, K)))
    numpy.testing.assert_allclose(out["Mu"], window_mean(record["Mu"], K), rtol=1e-12)
    numpy.testing.assert_allclose(out["Pi"], window_mean(record["Pi"], K), rtol=1e-12)
    assert out["Mu"].shape == (rows, cols, 3) and out["C"].shape == (rows, cols, 9)


def test_image_shaped_and_pixel_major_records_give_the_same_result():
    rows, cols = 4, 6
    rng = numpy.random.default_rng(3)
    X, Y = rng.normal(size=(rows, cols)), rng.normal(size=(rows, cols))
    W = rng.uniform(0.5, 1.0, (5, 5))
    image = planar_record(rows, cols, H=2.0)
    # Pixel i = row + rows * column: the image's column-major order.
    flat = {name: image[name].reshape(rows * cols, -1, order="F") for name in ("Mu", "C")}
    flat["Pi"] = image["Pi"].reshape(-1, order="F")
    flat["H"] = 2.0
    a = backdrop.smooth(image, X, Y, W)
    b = backdrop.smooth(flat, X, Y, W)
    assert numpy.array_equal(a["Mu"].reshape(rows * cols, 3, order="F"), b["Mu"])
    assert numpy.array_equal(a["Pi"].reshape(-1, order="F"), b["Pi"])
    # The smoothed covariances are symmetric: entries 1/3, 2/6, 5/7 mirror.
    assert numpy.array_equal(b["C"][:, [1, 2, 5]], b["C"][:, [3, 6, 7]])
    assert not numpy.array_equal(a["Mu"], image["Mu"])


def test_the_caller_arrays_are_not_written():
    record = planar_record(3, 3)
    kept = {name: numpy.copy(v) for name, v in record.items()}
    backdrop.smooth(record, numpy.ones((3, 3)), numpy.zeros((3, 3)), numpy.ones((3, 3)))
    for name in kept:
        assert numpy.array_equal(kept[name], record[name])


@pytest.mark.parametrize("change, exception, message", [
    (lambda r, a: r.update(Mu=r["Mu"][:, :2]), ValueError, "field Mu must hold 3 values"),
    (lambda r, a: r.pop("H"), ValueError, "no field H"),
    (lambda r, a: r.update(Pi=r["Pi"].astype(complex)), TypeError, "field Pi must be real"),
    (lambda r, a: a.update(X=numpy.zeros((3, 2))), ValueError, "X and Y must be rows x cols maps of one size"),
    (lambda r, a: a.update(W=numpy.ones((3, 2))), ValueError, "W must be a square"),
    (lambda r, a: a.update(W=numpy.array(["a"])), TypeError, "W must be real"),
])
def test_smooth_refuses_wrong_inputs(refused, change, exception, message):
    record = planar_record(2, 3)
    args = {"X": numpy.zeros((2, 3)), "Y": numpy.zeros((2, 3)), "W": numpy.ones((3, 3))}
    change(record, args)
    refused(exception, message, backdrop.smooth, record, args["X"], args["Y"], args["W"])


@pytest.mark.parametrize("record", [None, 3.0, "Mu"])
def test_smooth_refuses_what_is_not_a_record(refused, record):
    refused(TypeError, "smooth: the planar record must be a dict of arrays", backdrop.smooth, record,
            numpy.zeros((2, 3)), numpy.zeros((2, 3)), numpy.ones((3, 3)))


SMALL = {"Mu": numpy.zeros(12), "C": numpy.zeros(36), "Pi": numpy.zeros(4), "H": 1.0}


@pytest.mark.parametrize("inputs, exception, message", [
    # The plug-in's own message comes through.
    (lambda: ({**SMALL, "Mu": numpy.zeros(3)}, numpy.zeros((2, 2)), numpy.zeros((2, 2)), numpy.ones((1, 1))),
     backdrop.PluginError, "Quellant: input 1 (smoothing record) field Mu must be a real double array of at least "
                           "12 elements, got double 3 x 1"),
    (lambda: ({}, numpy.zeros((2, 2))), backdrop.PluginError, "Quellant: 4 inputs expected"),
    (lambda: ({"Mu": numpy.zeros(3, dtype=numpy.complex128)},), TypeError,
     ["Quellant: input 1: field Mu", "complex128"]),
    (lambda: ({"Mu": numpy.array([object()])},), TypeError, "dtype object"),
    (lambda: ("text",), TypeError, "cannot pass text"),
    (lambda: ({1: numpy.zeros(1)},), TypeError, "field names must be strings"),
    (lambda: ({"Mu\0": numpy.zeros(1)},), ValueError, "field names cannot hold NUL characters"),
])
def test_call_refuses_with_a_clear_message(refused, inputs, exception, message):
    refused(exception, message, backdrop.call, "Quellant", *inputs())


@pytest.mark.parametrize("change, identifier, message", [
    (lambda r, f: r.update(C=r["C"].astype(numpy.int8)), "Veltrano:wrongClass", "field C must be a real double array"),
    (lambda r, f: r.update(Pi=r["Pi"] > 0), "Veltrano:wrongClass", "got logical 2 x 20"),
    (lambda r, f: f.update(frame=f["frame"].astype(numpy.float64)), "Veltrano:wrongClass",
     "input 2 (frame) must be a uint8 array"),
    (lambda r, f: r.update(InvC=r["InvC"][:, :3]), "Veltrano:wrongSize",
     "field InvC must be a real double array of at least 180"),
    (lambda r, f: f.update(frame=f["frame"][:, :, :2]), "Veltrano:wrongSize", "got uint8 4 x 5 x 2"),
    (lambda r, f: r.update(Noise=numpy.array([[16.0], [math.inf], [16.0]])), "Veltrano:badValue",
     "Noise must hold finite values"),
    (lambda r, f: r.pop("Den"), "Veltrano:missingField", "has no field Den"),
])
def test_a_refused_class_is_a_type_error_and_a_refused_size_a_value_error(refused, change, identifier, message):
    record, frame = backdrop.model_record(4, 5), {"frame": numpy.zeros((4, 5, 3), numpy.uint8)}
    change(record, frame)
    error = refused(backdrop.PluginError, ["Veltrano: ", message], backdrop.call, "Veltrano", record, frame["frame"])
    is_type_error = identifier.endswith(":wrongClass")
    assert error.identifier == identifier
    assert isinstance(error, TypeError) == is_type_error
    assert isinstance(error, backdrop.PluginTypeError) == is_type_error


@pytest.mark.parametrize("name, message", [
    ("Nothing", "no plug-in named Nothing"),
    ("../plugins/Veltrano", "plug-in names are letters, digits and _"),
])
def test_call_refuses_unknown_plug_ins(refused, name, message):
    refused(ValueError, message, backdrop.call, name)


def test_plugin_errors_are_value_errors():
    assert issubclass(backdrop.PluginError, ValueError)


def nested(depth):
    """A dict `depth` levels deep, an array at the bottom."""
    value = {"Leaf": numpy.eye(2)}
    for _ in range(depth - 1):
        value = {"Inner": value}
    return value


def through_quellant(extra):
    """`extra` as a field of a 1 x 1 planar record, back from Quellant."""
    record = {**planar_record(1, 1), "Extra": extra}
    return backdrop.call("Quellant", record, numpy.zeros((1, 1)), numpy.zeros((1, 1)), numpy.ones((1, 1)))["Extra"]


def test_structs_nest_up_to_32_deep_and_deeper_or_cyclic_dicts_are_refused(refused):
    # The record itself is level 1: 31 levels of Extra below it pass.
    out = through_quellant(nested(31))
    for _ in range(30):
        out = out["Inner"]
    assert numpy.array_equal(out["Leaf"], numpy.eye(2))
    cyclic = {}
    cyclic["Self"] = cyclic
    for value in (nested(32), nested(30000), cyclic):
        refused(ValueError, "Quellant: input 1: dicts nested more than 32 deep (or a dict that holds itself)",
                through_quellant, value)


@pytest.mark.parametrize("dtype", [">f8", ">f4", ">i2", ">u4", ">i8", "<f8", "=u2"])
def test_arrays_of_either_byte_order_arrive_as_their_values(dtype):
    values = numpy.array([[-2, 1, 3], [7, 0, 2 ** 14]]).astype(dtype)
    out = through_quellant(values)
    assert out.dtype == values.dtype.newbyteorder("=") and out.dtype.isnative
    assert out.shape == values.shape and numpy.array_equal(out, values)


def test_big_endian_fields_and_maps_give_the_native_result():
    record = planar_record(3, 4, seed=2)
    X = numpy.random.default_rng(3).uniform(-1, 1, (3, 4))
    native = backdrop.call("Quellant", record, X, X, numpy.ones((3, 3)))
    swapped = backdrop.call("Quellant", {**record, "Mu": record["Mu"].astype(">f8")}, X.astype(">f8"), X,
                            numpy.ones((3, 3)).astype(">f8"))
    for name in ("Mu", "C", "Pi"):
        assert native[name].tobytes() == swapped[name].tobytes(), name
    assert not numpy.array_equal(native["Mu"], record["Mu"])    # smoothing did something


@pytest.mark.parametrize("value, exception, message", [
    # Sizes are checked before anything is copied: this view stands for 16 GB.
    (numpy.broadcast_to(numpy.zeros(1), (2 ** 31,)), ValueError, "dimension 0 has 2147483648 elements"),
    (numpy.array([None, 1.0]), TypeError, "dtype object"),
    (numpy.zeros(2, dtype=[("a", "f8")]), TypeError, "cannot pass an array of dtype"),
    (numpy.array(["text"]), TypeError, "cannot pass an array of dtype <U4"),
    (numpy.zeros(2, dtype="datetime64[s]"), TypeError, "datetime64"),
])
def test_values_no_host_array_holds_are_refused(refused, value, exception, message):
    refused(exception, ["Quellant: input 1: field Extra", message], through_quellant, value)


@pytest.mark.parametrize("value", [
    numpy.zeros((3, 0, 2)),
    numpy.zeros((2, 0), dtype=numpy.uint8),
    numpy.arange(24.0).reshape(2, 3, 4)[:, ::2, 1:],        # strided view
    numpy.arange(24.0).reshape(4, 6, order="F")[::-1],        # negative strides
    numpy.broadcast_to(numpy.arange(3.0), (2, 3)),           # zero strides
])
def test_views_and_empty_arrays_arrive_as_their_copies(value):
    out = through_quellant(value)
    assert out.shape == value.shape and out.dtype == value.dtype and numpy.array_equal(out, value)
