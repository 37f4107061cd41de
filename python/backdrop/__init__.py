"""Backdrop: per-pixel background modelling for colour video, on NumPy arrays.

    import cv2, backdrop
    model = backdrop.BackgroundModel()
    video = cv2.VideoCapture("video.avi")
    ok, frame = video.read()
    while ok:
        mask = model.apply(frame)        # H x W uint8, 0 background, 255 foreground
        ok, frame = video.read()

The plug-ins Mirosk, Veltrano and Quellant run in Backdrop's embedded host,
loaded from the build or install tree. Wrong shapes, sizes and values raise
ValueError (PluginError for the plug-ins' own refusals), wrong types TypeError.
"""
from ._backdrop import PluginError, plugin_dir
from . import _backdrop

__all__ = ["PluginError", "call", "smooth", "plugin_dir"]

# Outputs each plug-in fills.
_OUTPUTS = {"Mirosk": 1, "Veltrano": 3, "Quellant": 1}


def call(name, *arrays, nargout=None):
    """Calls plug-in `name` on `arrays` as a numerical host would.

    Arrays keep their dtype and index order: a NumPy array of shape
    (d0, d1, ...) reaches the plug-in as a d0 x d1 x ... host array with
    a[i0, i1, ...] at the same subscripts. Dicts are structs; Python numbers
    and lists become float64. Returns one array (or dict) when the plug-in
    gives one output, else a tuple: Veltrano gives (record, background map,
    responsibilities). Outputs come back Fortran-ordered.
    """
    if nargout is None:
        nargout = _OUTPUTS.get(name, 1)
    outputs = _backdrop.call_plugin(name, list(arrays), int(nargout))
    return outputs[0] if nargout == 1 else tuple(outputs)


def smooth(planar_record, X, Y, W):
    """Quellant: edge-aware smoothing of a planar record.

    planar_record: dict with Mu (rows x cols x 3), C (rows x cols x 9,
    entry e = row + 3 * column of each 3 x 3 matrix), Pi (rows x cols) and
    the bandwidth H. (N x 3, N x 9 and N arrays work too, with pixel
    i = row + rows * column.) X, Y: rows x cols maps that shape the kernel,
    such as the frame's gradients; W: K x K weight window. Returns the
    record with Mu, C and Pi smoothed, in the shapes they came in.
    """
    record = dict(planar_record)
    for name in ("Mu", "C", "Pi", "H"):
        if name not in record:
            raise ValueError(f"smooth: the planar record has no field {name}")
        record[name] = _as_double(record[name], f"field {name}")
    X, Y, W = (_as_double(a, what) for a, what in ((X, "X"), (Y, "Y"), (W, "W")))
    if X.ndim != 2 or Y.shape != X.shape:
        raise ValueError(f"smooth: X and Y must be rows x cols maps of one size, got {X.shape} and {Y.shape}")
    if W.ndim != 2 or W.shape[0] != W.shape[1]:
        raise ValueError(f"smooth: W must be a square K x K window, got {W.shape}")
    pixels = X.size
    for name, per_pixel in (("Mu", 3), ("C", 9), ("Pi", 1)):
        if record[name].size != per_pixel * pixels:
            raise ValueError(f"smooth: field {name} must hold {per_pixel} values for each of the "
                             f"{X.shape[0]} x {X.shape[1]} pixels, got shape {record[name].shape}")
    out = call("Quellant", record, X, Y, W)
    for name in ("Mu", "C", "Pi", "H"):
        out[name] = out[name].reshape(record[name].shape, order="F")
    return out


def _as_double(value, what):
    import numpy

    array = numpy.asarray(value)
    if array.dtype.kind not in "fiub":
        raise TypeError(f"smooth: {what} must be real numbers, got dtype {array.dtype}")
    return array.astype(numpy.float64, copy=False)
