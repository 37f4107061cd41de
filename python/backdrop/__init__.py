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
import math
import threading

import numpy

from ._backdrop import PluginError, plugin_dir
from . import _backdrop

__all__ = ["BackgroundModel", "PluginError", "PluginTypeError", "call", "model_defaults", "model_record", "settings", "smooth",
           "plugin_dir"]


class PluginTypeError(PluginError, TypeError):
    """A plug-in refused an argument of the wrong class (a float32 record
    field, a float frame, a list where a struct goes): both a PluginError
    and a TypeError."""


def _refusal(error):
    """PluginTypeError for a refusal of an argument's class (identifier
    "<plug-in>:wrongClass"), else the error."""
    identifier = getattr(error, "identifier", "")
    if identifier.endswith(":wrongClass"):
        typed = PluginTypeError(str(error))
        typed.identifier = identifier
        return typed
    return error

# The run settings of the backdrop command, one table for every layer: a
# list of dicts (name, flag, keyword, kind, scope, default, help,
# requirement). The model's own settings (scope "model") and their
# defaults are those of BackgroundModel.
settings = _backdrop.settings
_DEFAULTS = {s["keyword"]: s["default"] for s in _backdrop.settings() if s["scope"] == "model"}
model_defaults = dict(_DEFAULTS)
model_defaults.setdefault("threads", None)  # every core, as backdrop run
model_defaults.setdefault("precision", "exact")  # the plug-ins' model, bit for bit
# Mirosk fits the model on this many frames unless told otherwise.
TRAINING_FRAMES = _DEFAULTS["training_frames"]

# The model record's fields in record order (one table, shared with the
# plug-ins and the runner). Per-pixel fields hold a block of values per
# pixel (one Gaussian and one uniform component, three channels); the record
# property shapes them block x rows x cols (rows x cols for one value), in
# the record's own element order. Settings hold a fixed number of values.
_SCHEMA = _backdrop.record_schema()
# backdrop.record_schema(): that table, one dict per field.
record_schema = _backdrop.record_schema
_COUNTS = _backdrop.record_counts()
_PIXEL_FIELDS = {f["name"]: f["per_pixel"] for f in _SCHEMA if f["per_pixel"]}
_SETTING_FIELDS = {f["name"]: f["elements"] for f in _SCHEMA if not f["per_pixel"]}
_RECORD_FIELDS = tuple(f["name"] for f in _SCHEMA)


class BackgroundModel:
    """The background model of one video, in the shape of OpenCV's
    background subtractors.

    BackgroundModel(training_frames=100, epsilon=0.005, noise=16, z=200,
                    threshold=0.5, threads=None, cleanup=True, shadows=True,
                    smoothing=False)

    Defaults are those of the backdrop command (backdrop.model_defaults).
    training_frames: frames Mirosk fits the model on (the first calls of
    apply); epsilon: step size of the per-frame update; noise: variance
    added to each channel's covariance (one number or three, red, green,
    blue); z: foreground frames in a row before a pixel's model restarts;
    threshold: a pixel is foreground where its background responsibility is
    below this. cleanup: 3 x 3 closing then opening of the mask; shadows:
    darker pixels of the background's colour, in a region that keeps the
    ground's texture, count as background;
    smoothing: Quellant smooths the background map along the frame's edges
    before the threshold. threads: the plug-ins run on column tiles of the
    frame from this many threads (None: every core, as backdrop run; 1:
    whole frames on the calling thread), with the bits of whole frames.
    Models on different Python threads run in parallel too (the GIL is
    released and the plug-ins keep their state per thread).
    precision: "exact" (the plug-ins' model, bit for bit) or "fast" (a
    single-precision model in the engine, on tiles: masks close to exact,
    not bit-exact; its record is the plug-ins' double record, and
    from_record(record, precision="fast") goes on from one).
    """

    def __init__(self, training_frames=TRAINING_FRAMES, epsilon=_DEFAULTS["epsilon"], noise=_DEFAULTS["noise"],
                 z=_DEFAULTS["z"], threshold=_DEFAULTS["threshold"], threads=None, cleanup=_DEFAULTS["cleanup"],
                 shadows=_DEFAULTS["shadows"], smoothing=_DEFAULTS["smoothing"], precision="exact", **settings):
        # The model's other settings of the table (smooth_window, smooth_h,
        # shadow_ratio, shadow_chroma, shadow_texture, ghosts, warm_start,
        # relight, shadow_regions, shadow_region_texture,
        # shadow_region_spread), checked there.
        others = {k for k in _DEFAULTS if k not in ("training_frames", "epsilon", "noise", "z", "threshold",
                                                    "cleanup", "shadows", "smoothing")}
        for name in settings:
            if name not in others:
                raise TypeError(f"BackgroundModel() got an unexpected keyword argument {name!r}")
        self._settings = {k: v for k, v in _backdrop.check_settings(settings).items() if k in others}
        if isinstance(training_frames, bool) or not isinstance(training_frames, (int, numpy.integer)) \
                or training_frames < 1:
            raise ValueError(f"training_frames must be a whole number of at least 1, got {training_frames!r}")
        if threads is not None and (isinstance(threads, bool) or not isinstance(threads, (int, numpy.integer))
                                    or not 1 <= threads <= _backdrop.most_threads):
            raise ValueError(f"threads must be a whole number from 1 to {_backdrop.most_threads}, or None for every "
                             f"core, got {threads!r}")
        self.training_frames = int(training_frames)
        self.epsilon = _real(epsilon, "epsilon", 0.0, 1.0)
        if isinstance(noise, (str, bytes)) or numpy.ndim(noise) > 1 or numpy.size(noise) not in (1, 3):
            raise ValueError(f"noise must be one variance or three (red, green, blue), got {noise!r}")
        noise = [_real(v, "noise", 0.0, math.inf) for v in numpy.ravel(noise)]
        self.noise = tuple(noise * 3 if len(noise) == 1 else noise)
        self.z = _real(z, "z", -math.inf, math.inf, finite=False)
        self.threshold = _real(threshold, "threshold", 0.0, 1.0)
        self.threads = threads
        if precision not in ("exact", "fast"):
            raise ValueError(f"precision must be 'exact' or 'fast', got {precision!r}")
        self.precision = precision
        for name, value in (("cleanup", cleanup), ("shadows", shadows), ("smoothing", smoothing)):
            if not isinstance(value, (bool, numpy.bool_)):
                raise TypeError(f"{name} must be True or False, got {value!r}")
        self.cleanup, self.shadows, self.smoothing = bool(cleanup), bool(shadows), bool(smoothing)
        # The command's ranges too (z above 0, at most 100000 training
        # frames), here rather than at the first frame.
        _backdrop.check_settings({"training_frames": self.training_frames, "epsilon": self.epsilon,
                                  "noise": self.noise, "z": self.z, "threshold": self.threshold})
        self._model = None
        self._collected = 0
        # apply and initialise one at a time: frames fed from several threads
        # each take their own training slot.
        self._lock = threading.Lock()

    @property
    def shape(self):
        """(rows, cols) of the video, once the first frame has come."""
        return None if self._model is None else (self._model.rows, self._model.cols)

    @property
    def trained(self):
        """True once Mirosk has run."""
        return self._model is not None and self._model.trained

    def apply(self, frame):
        """Takes one H x W x 3 uint8 BGR frame (as cv2 reads it) and returns
        its H x W uint8 mask: 255 foreground, 0 background. The first
        training_frames frames train the model and give empty masks."""
        with self._lock:
            return self._apply(frame)

    def _apply(self, frame):
        frame = self._frame(frame, "frame")
        if self._model is None:
            self._model = self._new_model(frame.shape[0], frame.shape[1], self.training_frames)
        if not self._model.trained:
            self._model.add_training_frame(self._collected, frame)
            self._collected += 1
            if self._collected == self._model.training_frames:
                self._model.train()
            return numpy.zeros(frame.shape[:2], dtype=numpy.uint8)
        return self._model.update(frame)

    def apply_many(self, frames):
        """Takes N x H x W x 3 uint8 BGR frames and returns their N x H x W
        masks, those of N apply calls. Once the model is trained the frames
        go through the engine in blocks, each part of the model through
        several frames while it stays in cache."""
        with self._lock:
            frames = numpy.asarray(frames) if not isinstance(frames, numpy.ndarray) else frames
            if frames.dtype != numpy.uint8:
                raise TypeError(f"frames must be a uint8 array N x H x W x 3 (BGR), got dtype {frames.dtype}")
            if frames.ndim != 4 or frames.shape[3] != 3 or 0 in frames.shape[1:]:
                raise ValueError(f"frames must be a uint8 array N x H x W x 3 (BGR), got shape {frames.shape}")
            masks = numpy.zeros(frames.shape[:3], dtype=numpy.uint8)
            done = 0
            while done < len(frames) and not self.trained:
                masks[done] = self._apply(frames[done])
                done += 1
            if done < len(frames):
                self._frame(frames[done], "frames[%d]" % done)
                masks[done:] = self._model.update_many(numpy.ascontiguousarray(frames[done:]))
            return masks

    def initialise(self, clip):
        """Fits the model on `clip`, an N x H x W x 3 uint8 array of BGR
        frames of the empty scene; apply then updates from the first call."""
        with self._lock:
            return self._initialise(clip)

    def _initialise(self, clip):
        clip = numpy.asarray(clip) if not isinstance(clip, numpy.ndarray) else clip
        if clip.dtype != numpy.uint8:
            raise TypeError(f"clip must be a uint8 array N x H x W x 3, got dtype {clip.dtype}")
        if clip.ndim != 4 or clip.shape[3] != 3 or 0 in clip.shape:
            raise ValueError(f"clip must be a uint8 array N x H x W x 3 with N >= 1, got shape {clip.shape}")
        if self._model is not None and clip.shape[1:3] != self.shape:
            raise ValueError(f"clip frames are {clip.shape[1]} x {clip.shape[2]}, the model's are "
                             f"{self.shape[0]} x {self.shape[1]}")
        model = self._new_model(clip.shape[1], clip.shape[2], clip.shape[0])
        for t in range(clip.shape[0]):
            model.add_training_frame(t, numpy.ascontiguousarray(clip[t]))
        model.train()
        self._model, self._collected = model, clip.shape[0]
        return self

    @property
    def background_map(self):
        """H x W float64: each pixel's background responsibility in the last
        frame (None before the first frame after training)."""
        return None if self._model is None else self._model.background_map

    @property
    def responsibilities(self):
        """H x W x 2 float64: background and foreground responsibility of
        each pixel in the last frame (None before the first update)."""
        return None if self._model is None else self._model.responsibilities

    @property
    def record(self):
        """The model record as a dict of float64 arrays, None until Mirosk
        has run. Per-pixel fields are block x H x W (H x W for one value per
        pixel), e.g. record["Mu"][:, r, c] is pixel (r, c)'s mean colour in
        red, green, blue. numpy.savez(file, **model.record) saves it;
        BackgroundModel.from_record(numpy.load(file)) restores it."""
        if not self.trained:
            return None
        rows, cols = self.shape
        record = self._model.record
        for name, block in _PIXEL_FIELDS.items():
            record[name] = record[name].reshape((rows, cols) if block == 1 else (block, rows, cols), order="F")
        return record

    @classmethod
    def from_record(cls, record, **settings):
        """A model that goes on from `record` (as the record property gave
        it, or numpy.load of a file numpy.savez wrote from it); the next
        apply updates it. Epsilon, Noise and Z come from the record; the
        mask settings (threshold, cleanup, shadows, smoothing), threads and
        precision may be given as to BackgroundModel."""
        unknown = set(settings) - {"threshold", "cleanup", "shadows", "smoothing", "threads", "precision"}
        if unknown:
            raise TypeError(f"from_record: unknown setting {', '.join(sorted(unknown))}")
        if not hasattr(record, "keys"):
            raise TypeError(f"from_record: the record must be a dict of arrays (model.record, or numpy.load of "
                            f"a file saved from it), got {type(record).__name__}")
        fields = {name: record[name] for name in record.keys()}
        missing = [name for name in _RECORD_FIELDS if name not in fields]
        if missing:
            raise ValueError(f"from_record: the record has no field {', '.join(missing)}")
        for name, value in fields.items():
            if not isinstance(value, numpy.ndarray) or value.dtype != numpy.float64:
                raise TypeError(f"from_record: field {name} must be a float64 array, "
                                f"got {getattr(value, 'dtype', type(value).__name__)}")
        for name, count in _COUNTS.items():
            value = fields[name]
            if value.size != 1 or value.flat[0] != count:
                got = f"{value.flat[0]:g}" if value.size == 1 else f"shape {value.shape}"
                raise ValueError(f"from_record: field {name} must be {count} (the update runs one Gaussian and one "
                                 f"uniform component a pixel: {', '.join(f'{n} {c}' for n, c in _COUNTS.items())}), "
                                 f"got {got}")
        if fields["Counter"].ndim != 2 or 0 in fields["Counter"].shape:
            raise ValueError(f"from_record: field Counter must be rows x cols, got shape {fields['Counter'].shape}")
        rows, cols = fields["Counter"].shape
        for name, block in _PIXEL_FIELDS.items():
            if fields[name].size != block * rows * cols:
                raise ValueError(f"from_record: field {name} must hold {block} value{'s' * (block > 1)} for each of "
                                 f"the {rows} x {cols} pixels, got shape {fields[name].shape}")
        for name, elements in _SETTING_FIELDS.items():
            if fields[name].size != elements:
                raise ValueError(f"from_record: field {name} must hold "
                                 f"{'one value' if elements == 1 else f'{elements} values'}, got shape "
                                 f"{fields[name].shape}")
        noise = fields["Noise"].ravel(order="F")
        model = cls(training_frames=1, epsilon=float(fields["Epsilon"].flat[0]), noise=noise,
                    z=float(fields["Z"].flat[0]), **settings)
        # Per-pixel fields go back to block x pixels, the shape the record
        # builder gives them: the tiled model cuts fields of that shape.
        for name, block in _PIXEL_FIELDS.items():
            fields[name] = fields[name].reshape((block, rows * cols), order="F")
        model._model = model._new_model(rows, cols, 1)
        try:
            model._model.restore(fields)        # refused as Veltrano would refuse it
        except PluginError as error:
            raise _refusal(error) from None
        model._collected = 1
        return model

    def _new_model(self, rows, cols, training_frames):
        settings = dict(self._settings, epsilon=self.epsilon, noise=self.noise, z=self.z, threshold=self.threshold,
                        cleanup=self.cleanup, shadows=self.shadows, smoothing=self.smoothing)
        return _backdrop.Model(rows, cols, training_frames, settings, 0 if self.threads is None else self.threads,
                               self.precision)

    def _frame(self, frame, what):
        if not isinstance(frame, numpy.ndarray):
            frame = numpy.asarray(frame)
        if frame.dtype != numpy.uint8:
            raise TypeError(f"{what} must be a uint8 array H x W x 3 (BGR, as cv2 reads it), got dtype {frame.dtype}")
        if frame.ndim != 3 or frame.shape[2] != 3 or frame.shape[0] == 0 or frame.shape[1] == 0:
            channels = 1 if frame.ndim == 2 else frame.shape[2] if frame.ndim == 3 else 0
            hint = {1: "; convert grey images with cv2.cvtColor(image, cv2.COLOR_GRAY2BGR)",
                    4: "; drop the alpha channel with cv2.cvtColor(image, cv2.COLOR_BGRA2BGR)"}.get(channels, "")
            raise ValueError(f"{what} must be a uint8 array H x W x 3 (BGR, as cv2 reads it), got shape "
                             f"{frame.shape}{hint}")
        if self._model is not None and frame.shape[:2] != self.shape:
            raise ValueError(f"{what} is {frame.shape[0]} x {frame.shape[1]}, the model's frames are "
                             f"{self.shape[0]} x {self.shape[1]}")
        # The conversion reads rows of adjacent BGR bytes, rows any distance apart.
        if frame.strides[2] != 1 or (frame.shape[1] > 1 and frame.strides[1] != 3) \
                or (frame.shape[0] > 1 and frame.strides[0] < 3 * frame.shape[1]):
            frame = numpy.ascontiguousarray(frame)
        return frame

# Outputs each plug-in fills.
_OUTPUTS = {"Mirosk": 1, "Veltrano": 3, "Quellant": 1}


def call(name, *arrays, nargout=None):
    """Calls plug-in `name` on `arrays` as a numerical host would.

    Arrays keep their dtype and index order: a NumPy array of shape
    (d0, d1, ...) reaches the plug-in as a d0 x d1 x ... host array with
    a[i0, i1, ...] at the same subscripts. Dicts are structs; Python numbers
    and lists become float64. Returns one array (or dict) when the plug-in
    gives one output, else a tuple: Veltrano gives (record, background map,
    responsibilities). Outputs come back Fortran-ordered. A plug-in's
    refusal raises PluginError (a ValueError) with its message, or
    PluginTypeError (also a TypeError) when the argument's class is wrong.
    """
    if nargout is None:
        nargout = _OUTPUTS.get(name, 1)
    try:
        outputs = _backdrop.call_plugin(name, list(arrays), int(nargout))
    except PluginError as error:
        refusal = _refusal(error)
        if refusal is error:
            raise
        raise refusal from None
    return outputs[0] if nargout == 1 else tuple(outputs)


def model_record(rows, cols, epsilon=_DEFAULTS["epsilon"], noise=_DEFAULTS["noise"], z=_DEFAULTS["z"]):
    """A model record for rows x cols frames with every field allocated and
    start values Veltrano can use at once, as the runner builds it: the
    first input of call("Mirosk", record, clip)."""
    noise = numpy.broadcast_to(numpy.asarray(noise, dtype=numpy.float64), (3,))
    return _backdrop.model_record(int(rows), int(cols), _real(epsilon, "epsilon"),
                                  tuple(float(v) for v in noise), _real(z, "z", finite=False))


def smooth(planar_record, X, Y, W):
    """Quellant: edge-aware smoothing of a planar record.

    planar_record: dict with Mu (rows x cols x 3), C (rows x cols x 9,
    entry e = row + 3 * column of each 3 x 3 matrix), Pi (rows x cols) and
    the bandwidth H. (N x 3, N x 9 and N arrays work too, with pixel
    i = row + rows * column.) X, Y: rows x cols maps that shape the kernel,
    such as the frame's gradients; W: K x K weight window. Returns the
    record with Mu, C and Pi smoothed, in the shapes they came in.
    """
    if not hasattr(planar_record, "keys"):
        raise TypeError(f"smooth: the planar record must be a dict of arrays, got {type(planar_record).__name__}")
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


def _real(value, what, low=-math.inf, high=math.inf, finite=True):
    """A setting as a float within [low, high]; not a number is refused, and
    so is infinity unless `finite` is False."""
    if isinstance(value, (bool, numpy.bool_, str, bytes)) or not numpy.isscalar(value) \
            or not numpy.isrealobj(value):
        raise TypeError(f"{what} must be a real number, got {value!r}")
    value = float(value)
    if math.isnan(value) or (finite and math.isinf(value)) or not low <= value <= high:
        bounds = f" between {low:g} and {high:g}" if math.isfinite(low) and math.isfinite(high) else \
            f" of at least {low:g}" if math.isfinite(low) else ""
        raise ValueError(f"{what} must be a{' finite' if finite else ''} number{bounds}, got {value!r}")
    return value


def _as_double(value, what):
    array = numpy.asarray(value)
    if array.dtype.kind not in "fiub":
        raise TypeError(f"smooth: {what} must be real numbers, got dtype {array.dtype}")
    return array.astype(numpy.float64, copy=False)
