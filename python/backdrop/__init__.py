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
import json
import math
import threading

import numpy

from ._backdrop import PluginError, plugin_dir
from . import _backdrop

__all__ = ["BackgroundModel", "PluginError", "PluginTypeError", "call", "model_defaults", "model_record", "settings", "smooth",
           "plugin_dir", "__version__"]

# The version of the package, its command and the results they write.
__version__ = _backdrop.version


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
# requirement). A model takes the settings of scope "model" and threads,
# with the table's defaults and meanings.
settings = _backdrop.settings
_ROWS = {row["keyword"]: row for row in _backdrop.settings()}
_TABLE_KEYWORDS = tuple(k for k, row in _ROWS.items() if row["scope"] == "model") + ("threads",)
model_defaults = {k: _ROWS[k]["default"] for k in _TABLE_KEYWORDS}
# Mirosk fits the model on this many frames when training_frames is None
# (the default: a video of unknown length is taken to be long).
TRAINING_FRAMES = _backdrop.training_frames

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
# What a saved model holds besides the record (see BackgroundModel.save).
_STATE_FIELDS = ("version", "settings", "frame_shape", "collected", "training_clip", "frames_since_training",
                 "pending_restarts", "last_map", "light_means")


def _checked(values):
    """Every model setting of `values` (keyword: value), checked against the
    table (ValueError, TypeError with its messages) and in its normal form:
    floats, whole numbers, True/False, noise as three variances, threads 0
    for every core (None is taken as 0), training_frames None for the
    default."""
    given = dict(values)
    if given.get("threads", 0) is None:
        given["threads"] = 0
    table = _backdrop.check_settings(given)
    return {k: table[k] for k in _TABLE_KEYWORDS}


def _camel(keyword):
    return "".join(word.title() for word in keyword.split("_"))


class BackgroundModel:
    """The background model of one video, in the shape of OpenCV's
    background subtractors.

    BackgroundModel(training_frames=None, epsilon=0.005, noise=16, z=1000,
                    threshold=0.5, threads=0, cleanup=True, shadows=True,
                    smoothing=False, **settings)

    Every setting of backdrop.settings() with scope "model", and threads,
    with the defaults and meaning of the backdrop run options
    (backdrop.model_defaults). training_frames: frames Mirosk fits the
    model on (the first calls of apply; None: 100); epsilon: step size of
    the per-frame update; noise: variance added to each channel's covariance
    (one number or three, red, green, blue); z: foreground frames in a row
    before a pixel's model restarts; threshold: a pixel is foreground where
    its background responsibility is below this. cleanup: 3 x 3 closing
    then opening of the mask; shadows: darker pixels of the background's
    colour, in a region that keeps the ground's texture, count as
    background; smoothing: Quellant smooths the background map along the
    frame's edges before the threshold; the further keywords (ghosts,
    relight, warm_start, smooth_window, shadow_ratio, ...) as the options of
    the same names. threads: the plug-ins run on column tiles of the frame
    from this many threads (0: every core, as backdrop run; 1: whole frames
    on the calling thread), with the bits of whole frames. Models on
    different Python threads run in parallel too (the GIL is released and
    the plug-ins keep their state per thread). precision: "exact" (the
    plug-ins' model, bit for bit) or "fast" (a single-precision model in the
    engine, on tiles: masks close to exact, not bit-exact; its record is the
    plug-ins' double record, and from_record(record, precision="fast") goes
    on from one).

    Each setting is an attribute and has OpenCV's getter and setter
    (model.threshold, model.getThreshold(), model.setThreshold(0.6)). One
    assigned after the first frame takes effect from the next frame:
    epsilon, noise and z go into the model record, the others into the
    post-processing, threads and precision onto new tiles of the same
    model. Two cannot
    change once they have acted and raise RuntimeError saying so:
    training_frames after the first frame, warm_start after training.

    save(file) / BackgroundModel.load(file), pickle, copy.copy and
    copy.deepcopy keep every setting, the record and what the
    post-processing carries from frame to frame (the ghost step's pending
    restarts and its count of frames, the last map the light is measured
    on): the copy's next masks are the original's.
    """

    def __init__(self, training_frames=model_defaults["training_frames"], epsilon=model_defaults["epsilon"],
                 noise=model_defaults["noise"], z=model_defaults["z"], threshold=model_defaults["threshold"],
                 threads=model_defaults["threads"], cleanup=model_defaults["cleanup"],
                 shadows=model_defaults["shadows"], smoothing=model_defaults["smoothing"],
                 precision=model_defaults["precision"], **settings):
        for name in settings:
            if name not in _TABLE_KEYWORDS:
                raise TypeError(f"BackgroundModel() got an unexpected keyword argument {name!r}")
        self._values = _checked(dict(settings, training_frames=training_frames, epsilon=epsilon, noise=noise, z=z,
                                     threshold=threshold, threads=threads, cleanup=cleanup, shadows=shadows,
                                     smoothing=smoothing, precision=precision))
        self._model = None
        self._collected = 0
        # apply and initialise one at a time: frames fed from several threads
        # each take their own training slot.
        self._lock = threading.RLock()

    @property
    def shape(self):
        """(rows, cols) of the video, once the first frame has come."""
        return None if self._model is None else (self._model.rows, self._model.cols)

    @property
    def trained(self):
        """True once Mirosk has run."""
        return self._model is not None and self._model.trained

    def apply(self, frame, fgmask=None, learningRate=-1):
        """Takes one H x W x 3 uint8 BGR frame (as cv2 reads it) and returns
        its H x W uint8 mask: 255 foreground, 0 background (written into
        `fgmask` too when given, an H x W uint8 array).

        Without initialise, the first training_frames frames are the
        training clip: each of them returns an empty mask, and the last of
        them fits the model with Mirosk (about 0.33 s at 768 x 576); the
        frame after them is the first to be updated and masked. (backdrop
        run instead updates and masks the training frames too, after the
        fit: initialise(clip) and then apply on every frame gives its masks.)

        learningRate, as OpenCV's: negative (the default) updates with the
        model's own step, epsilon; 0 updates with step 0 for this frame (the
        model's weights, mean and covariance stay; each pixel's count of
        foreground frames in a row still advances and restarts it at z);
        a value up to 1 is this frame's step instead of epsilon. The
        training frames take no step and ignore it.
        """
        step = _learning_rate(learningRate)
        if fgmask is not None and (not isinstance(fgmask, numpy.ndarray) or fgmask.dtype != numpy.uint8):
            raise TypeError(f"fgmask must be an H x W uint8 array to write the mask into, got "
                            f"{type(fgmask).__name__ if not isinstance(fgmask, numpy.ndarray) else fgmask.dtype}"
                            f" (learningRate goes by keyword: apply(frame, learningRate=...))")
        with self._lock:
            mask = self._apply(frame, step)
        if fgmask is not None:
            if fgmask.shape != mask.shape:
                raise ValueError(f"fgmask is {fgmask.shape}, the mask is {mask.shape}")
            fgmask[...] = mask
        return mask

    def _apply(self, frame, step):
        frame = self._frame(frame, "frame")
        if self._model is None:
            self._model = self._new_model(frame.shape[0], frame.shape[1], self._training_length())
        if not self._model.trained:
            self._model.add_training_frame(self._collected, frame)
            self._collected += 1
            if self._collected == self._model.training_frames:
                self._model.train()
            return numpy.zeros(frame.shape[:2], dtype=numpy.uint8)
        return self._model.update(frame, step)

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
                masks[done] = self._apply(frames[done], -1.0)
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

    def getBackgroundImage(self):
        """The background as an H x W x 3 uint8 BGR image: each pixel's
        model mean, rounded to the nearest whole number (halves up); None
        until the model is fitted."""
        with self._lock:
            return None if self._model is None else self._model.background_image()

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
        red, green, blue. BackgroundModel.from_record(record) goes on from
        it; save(file) keeps the settings and the post-processing's state
        with it."""
        with self._lock:
            if not self.trained:
                return None
            return self._shaped_record(self._model.record)

    def _shaped_record(self, record):
        rows, cols = self.shape
        for name, block in _PIXEL_FIELDS.items():
            record[name] = record[name].reshape((rows, cols) if block == 1 else (block, rows, cols), order="F")
        return record

    # Settings: attributes, OpenCV's getters and setters (made below for
    # each keyword), and what may change when.

    def _set(self, keyword, value):
        with self._lock:
            values = _checked(dict(self._values, **{keyword: value}))
            if values[keyword] == self._values[keyword]:
                return
            if keyword == "training_frames" and self._model is not None:
                raise RuntimeError(f"training_frames cannot change once the first frame has come: the model "
                                   f"{'was fitted on' if self.trained else 'is collecting'} the first "
                                   f"{self._model.training_frames} frames; a new model trains on another number")
            if keyword == "warm_start" and self.trained:
                raise RuntimeError("warm_start cannot change once the model is fitted: it runs the training frames "
                                   "through the update right after the fit, which has happened")
            old = self._values
            self._values = values
            if self._model is None:
                return
            try:
                if keyword in ("threads", "precision"):
                    self._model = self._rebuilt(self._native_state())
                else:
                    self._model.set_settings(self._native_settings())
            except BaseException:
                self._values = old
                raise

    def _training_length(self):
        return self._values["training_frames"] or TRAINING_FRAMES

    def _native_settings(self):
        return {k: v for k, v in self._values.items() if k not in ("threads", "training_frames", "precision")}

    def _new_model(self, rows, cols, training_frames):
        return _backdrop.Model(rows, cols, training_frames, self._native_settings(), self._values["threads"],
                               self._values["precision"])

    # Saving and copying: one state, a dict of arrays.

    def _native_state(self):
        """The native model's state: record (as the native model holds it)
        and carried state once trained, else the training frames so far."""
        if self._model.trained:
            return {"record": self._model.record, "carried": self._model.carried_state()}
        return {"clip": self._model.training_clip(self._collected)}

    def _rebuilt(self, native):
        """A native model like the present one, from _native_state(), with
        the threads and precision of the settings."""
        model = self._new_model(self._model.rows, self._model.cols, self._model.training_frames)
        if "record" in native:
            model.restore(native["record"], native["carried"])
        else:
            for t, frame in enumerate(native["clip"]):
                model.add_training_frame(t, frame)
        return model

    def _state(self):
        """Everything the model is, as a dict of NumPy arrays (the fields of
        save's file)."""
        with self._lock:
            state = {"version": numpy.array(__version__), "settings": numpy.array(json.dumps(self._values))}
            if self._model is None:
                return state
            state["frame_shape"] = numpy.array(self.shape, dtype=numpy.int64)
            state["collected"] = numpy.array(self._collected, dtype=numpy.int64)
            if not self._model.trained:
                state["training_clip"] = self._model.training_clip(self._collected)
                return state
            state.update(self._shaped_record(self._model.record))
            carried = self._model.carried_state()
            state["frames_since_training"] = numpy.array(carried["frames"], dtype=numpy.int64)
            state["pending_restarts"] = numpy.asarray(carried["pending_restarts"], dtype=numpy.int32)
            if carried["last_map"] is not None:
                state["last_map"] = carried["last_map"]
            state["light_means"] = numpy.asarray(carried["light_means"], dtype=numpy.float64)
            return state

    def save(self, file):
        """Writes the model to `file` (a path or a file object; numpy.savez's
        format, .npz): every setting, the record and the post-processing's
        state, or the training frames so far before the fit.
        BackgroundModel.load(file) gives it back; its next masks are this
        model's. 124 MB for 768 x 576."""
        numpy.savez(file, **self._state())

    @classmethod
    def load(cls, file, **settings):
        """The model that save(file) wrote; keywords change its settings, as
        assigning them would."""
        with numpy.load(file, allow_pickle=False) as saved:
            return cls.from_record(saved, **settings)

    def __reduce__(self):
        return (_restored, (self._state(),))

    def __copy__(self):
        # A copy shares nothing with the model: the native model holds the
        # record, and two models updating one record would mix their frames.
        return _restored(self._state())

    def __deepcopy__(self, memo):
        return _restored(self._state())

    @classmethod
    def from_record(cls, record, **settings):
        """A model that goes on from `record`: the record property's dict,
        or a file that save wrote (numpy.load of it; its settings and the
        post-processing's state come with it). Epsilon, Noise and Z come
        from the record; keywords set any setting, as assigning it would.
        The next apply updates the model."""
        if not hasattr(record, "keys"):
            raise TypeError(f"from_record: the record must be a dict of arrays (model.record, or numpy.load of "
                            f"a file saved from it), got {type(record).__name__}")
        for name in settings:
            if name not in _TABLE_KEYWORDS:
                raise TypeError(f"from_record: unknown setting {name}")
        fields = {name: record[name] for name in record.keys()}
        saved = {}
        if "settings" in fields:
            try:
                saved = json.loads(str(fields["settings"]))
            except ValueError:
                raise ValueError("from_record: the saved settings are not JSON") from None
            if not isinstance(saved, dict):
                raise ValueError("from_record: the saved settings must be a dict of settings")
            unknown = sorted(set(saved) - set(_TABLE_KEYWORDS))
            if unknown:
                raise ValueError(f"from_record: the saved settings hold {', '.join(unknown)}, which "
                                 f"{'is no setting' if len(unknown) == 1 else 'are no settings'}")
            saved = {k: tuple(v) if isinstance(v, list) else v for k, v in saved.items()}
        state = {name: fields.pop(name) for name in _STATE_FIELDS if name in fields}
        if "settings" in state and not any(name in fields for name in _RECORD_FIELDS):
            # Saved before the fit: the training frames so far, or none.
            if "training_clip" in state:
                return cls._collecting(state, dict(saved, **settings))
            return cls(**dict(saved, **settings))
        cls._check_record(fields)
        rows, cols = fields["Counter"].shape
        # The saved settings with the record's own, then the keywords as
        # assignments to the model.
        model = cls(**dict(saved, epsilon=float(fields["Epsilon"].flat[0]), noise=fields["Noise"].ravel(order="F"),
                           z=float(fields["Z"].flat[0])))
        # Per-pixel fields go back to block x pixels, the shape the record
        # builder gives them: the tiled model cuts fields of that shape.
        for name, block in _PIXEL_FIELDS.items():
            fields[name] = fields[name].reshape((block, rows * cols), order="F")
        native = model._new_model(rows, cols, 1)
        carried = {"frames": int(state["frames_since_training"]) if "frames_since_training" in state else 0,
                   "pending_restarts": numpy.asarray(state.get("pending_restarts", numpy.zeros(0)), dtype=numpy.int32),
                   "last_map": state.get("last_map"),
                   "light_means": numpy.asarray(state.get("light_means", numpy.zeros(0)), dtype=numpy.float64)}
        try:
            native.restore(fields, carried)        # refused as Veltrano would refuse it
        except PluginError as error:
            raise _refusal(error) from None
        model._model = native
        model._collected = int(state["collected"]) if "collected" in state else 1
        for name, value in settings.items():
            model._set(name, value)
        return model

    @classmethod
    def _collecting(cls, state, values):
        """A model that was still collecting its training frames."""
        clip = state["training_clip"]
        if not isinstance(clip, numpy.ndarray) or clip.dtype != numpy.uint8 or clip.ndim != 4 or clip.shape[3] != 3:
            raise ValueError("from_record: the saved training frames must be a uint8 array N x H x W x 3")
        shape = tuple(int(v) for v in numpy.ravel(state.get("frame_shape", clip.shape[1:3])))
        model = cls(**values)
        if len(clip) >= model._training_length():
            raise ValueError(f"from_record: {len(clip)} saved training frames, as many as the model trains on: it "
                             f"would have been fitted")
        model._model = model._new_model(shape[0], shape[1], model._training_length())
        for frame in clip:
            model._model.add_training_frame(model._collected, model._frame(frame, "training frame"))
            model._collected += 1
        return model

    @staticmethod
    def _check_record(fields):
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


def _setting_accessors(keyword):
    row = _ROWS[keyword]
    doc = f"{row['help']} (default {model_defaults[keyword]!r}; {row['requirement']})"

    def get(self):
        return self._values[keyword]

    def set(self, value):
        self._set(keyword, value)

    get.__name__, set.__name__ = "get" + _camel(keyword), "set" + _camel(keyword)
    get.__doc__ = f"{keyword}: {doc}"
    set.__doc__ = f"Sets {keyword}, in force from the next frame: {doc}"
    return property(get, set, doc=doc), get, set


for _keyword in _TABLE_KEYWORDS:
    _property, _get, _put = _setting_accessors(_keyword)
    setattr(BackgroundModel, _keyword, _property)
    setattr(BackgroundModel, _get.__name__, _get)
    setattr(BackgroundModel, _put.__name__, _put)
del _keyword, _property, _get, _put


def _restored(state):
    """The model of BackgroundModel._state() (pickle, copies)."""
    return BackgroundModel.from_record(state)


def _learning_rate(value):
    """apply's learningRate as the native step: -1 for the model's own."""
    if isinstance(value, (bool, numpy.bool_, str, bytes)) or not numpy.isscalar(value) or not numpy.isrealobj(value):
        raise TypeError(f"learningRate must be a real number, got {value!r}")
    value = float(value)
    if math.isnan(value) or value > 1:
        raise ValueError(f"learningRate must be at most 1 (negative: the model's own epsilon), got {value!r}")
    return -1.0 if value < 0 else value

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


def model_record(rows, cols, epsilon=model_defaults["epsilon"], noise=model_defaults["noise"], z=model_defaults["z"]):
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
