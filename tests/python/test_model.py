"""backdrop.BackgroundModel against direct plug-in calls, saved records,
bad frames and threads."""
import math
import threading

import numpy
import pytest

import backdrop
from conftest import synthetic_scene

TRAINING = 8


def run(model, frames):
    """Masks, background maps and responsibility stacks of every frame."""
    masks, maps, stacks = [], [], []
    for frame in frames:
        masks.append(model.apply(frame))
        maps.append(model.background_map)
        stacks.append(model.responsibilities)
    return masks, maps, stacks


def clean_up(mask):
    """3 x 3 closing, then opening, of a 0/255 mask with background all
    around the frame, by shifting and taking maxima and minima."""
    m = numpy.pad(mask > 0, 5)

    def spread(a, reduce):
        return reduce([numpy.roll(a, (dr, dc), axis=(0, 1)) for dr in (-1, 0, 1) for dc in (-1, 0, 1)], axis=0)

    def dilate(a):
        return spread(a, numpy.max)

    def erode(a):
        return spread(a, numpy.min)

    return (dilate(erode(erode(dilate(m))))[5:-5, 5:-5] * 255).astype(numpy.uint8)


def direct_calls(frames, training, threshold=0.5, cleanup=False, **settings):
    """The same model driven by hand: frames turned into RGB planes by
    NumPy, Mirosk on the training clip, Veltrano per frame with output 1
    fed back, foreground where the background map is below the threshold,
    cleaned up with cleanup."""

    rows, cols = frames.shape[1:3]
    record = backdrop.model_record(rows, cols, **settings)
    rgb = frames[..., ::-1]                                  # BGR -> RGB
    clip = numpy.moveaxis(rgb[:training], 0, -1)             # rows x cols x 3 x T
    record = backdrop.call("Mirosk", record, clip)
    # The first update judges with the noise in the covariance, as the later
    # ones do: InvC and LogDetC of a call with Epsilon 0 on the first frame.
    still, _, _ = backdrop.call("Veltrano", dict(record, Epsilon=numpy.zeros((1, 1))), numpy.ascontiguousarray(rgb[0]))
    record = dict(record, InvC=still["InvC"], LogDetC=still["LogDetC"])
    masks, maps, stacks = [], [], []
    for frame in rgb[training:]:
        record, background, stack = backdrop.call("Veltrano", record, numpy.ascontiguousarray(frame))
        mask = numpy.where(background < threshold, 255, 0).astype(numpy.uint8)
        masks.append(clean_up(mask) if cleanup else mask)
        maps.append(background)
        stacks.append(stack)
    return masks, maps, stacks, record


@pytest.mark.parametrize("settings", [
    {},
    {"epsilon": 0.05, "noise": (9.0, 16.0, 25.0), "z": 3, "threshold": 0.8, "cleanup": False},
])
def test_apply_gives_the_masks_and_maps_of_direct_plug_in_calls(scene, settings):
    model = backdrop.BackgroundModel(training_frames=TRAINING, **settings)
    masks, maps, stacks = run(model, scene)
    direct = {"epsilon": model.epsilon, "noise": model.noise, "z": model.z, "threshold": model.threshold,
              "cleanup": model.cleanup}
    assert model.cleanup == settings.get("cleanup", backdrop.model_defaults["cleanup"])
    expected_masks, expected_maps, expected_stacks, record = direct_calls(scene, TRAINING, **direct)
    for t in range(TRAINING):
        assert masks[t].shape == scene.shape[1:3] and not masks[t].any()
    for t, (mask, expected) in enumerate(zip(masks[TRAINING:], expected_masks)):
        assert mask.dtype == numpy.uint8 and mask.flags.c_contiguous
        assert numpy.array_equal(mask, expected), f"frame {TRAINING + t}"
    for got, expected in zip(maps[TRAINING:] + stacks[TRAINING:], expected_maps + expected_stacks):
        assert got.shape == expected.shape and got.tobytes() == expected.tobytes()
    # The square is found, the rest of the scene is not.
    assert 60 <= numpy.count_nonzero(masks[-1]) <= 140
    assert stacks[-1].shape == scene.shape[1:3] + (2,)
    assert numpy.array_equal(stacks[-1][:, :, 0], maps[-1])
    final = model.record
    for name in record:
        assert final[name].tobytes(order="F") == record[name].tobytes(order="F"), name


def test_initialise_equals_training_through_apply(scene):
    through_apply = backdrop.BackgroundModel(training_frames=TRAINING)
    run(through_apply, scene[:TRAINING])
    explicit = backdrop.BackgroundModel().initialise(scene[:TRAINING])
    assert explicit.trained and explicit.shape == scene.shape[1:3]
    a, b = run(through_apply, scene[TRAINING:]), run(explicit, scene[TRAINING:])
    for x, y in zip(a[0] + a[1], b[0] + b[1]):
        assert x.tobytes() == y.tobytes()


def test_a_saved_record_restores_bit_for_bit(scene, tmp_path):
    model = backdrop.BackgroundModel(training_frames=TRAINING, epsilon=0.02, z=4)
    run(model, scene[:TRAINING + 4])
    record = model.record
    assert record["Mu"].shape == (3,) + scene.shape[1:3] and record["Counter"].shape == scene.shape[1:3]
    assert record["CurrentFrame"].item() == 4
    numpy.savez(tmp_path / "model.npz", **record)
    restored = backdrop.BackgroundModel.from_record(numpy.load(tmp_path / "model.npz"))
    assert restored.epsilon == 0.02 and restored.z == 4
    loaded = restored.record
    assert list(loaded) == list(record)
    for name in record:
        assert loaded[name].shape == record[name].shape and loaded[name].tobytes() == record[name].tobytes()
    a, b = run(model, scene[TRAINING + 4:]), run(restored, scene[TRAINING + 4:])
    for x, y in zip(a[0] + a[1], b[0] + b[1]):
        assert x.tobytes() == y.tobytes()
    for name, value in model.record.items():
        assert restored.record[name].tobytes() == value.tobytes(), name


@pytest.mark.parametrize("change, exception, message", [
    (lambda r: r.pop("InvC"), ValueError, "no field InvC"),
    (lambda r: r.update(Pi=r["Pi"].astype(numpy.float32)), TypeError, "field Pi must be a float64 array"),
    (lambda r: r.update(Counter=r["Counter"].ravel()), ValueError, "Counter must be rows x cols"),
    (lambda r: r.update(Mu=r["Mu"][:, :, :-1]), ValueError, "field Mu must hold 3 values for each of the 36 x 48"),
    (lambda r: r.update(InvC=r["InvC"][:4]), ValueError, "field InvC must hold 9 values"),
    (lambda r: r.update(Z=numpy.zeros((1, 2))), ValueError, "field Z must hold one value"),
    (lambda r: r.update(Noise=numpy.ones((2, 1))), ValueError, "Noise must hold 3"),
    # The component counts the update runs, by name.
    (lambda r: r.update(NumComp=numpy.ones((1, 1))), ValueError, "field NumComp must be 2 (the update runs one "
                                                                 "Gaussian and one uniform component a pixel"),
    (lambda r: r.update(NumCompGauss=numpy.full((1, 1), 2.0)), ValueError, ["field NumCompGauss must be 1", "got 2"]),
    (lambda r: r.update(NumCompUnif=numpy.zeros((1, 2))), ValueError, "NumCompUnif must be 1"),
    (lambda r: r.update(Epsilon=numpy.full((1, 1), math.nan)), ValueError, "epsilon must be a number from 0 to 1, "
                                                                           "got nan"),
    (lambda r: r.update(Noise=numpy.array([[16.0], [math.inf], [16.0]])), ValueError, "noise must be one number or "
                                                                                      "three"),
])
@pytest.mark.parametrize("threads", [1, 4])
def test_from_record_refuses_a_record_it_cannot_continue(scene, refused, change, exception, message, threads):
    model = backdrop.BackgroundModel().initialise(scene[:TRAINING])
    record = model.record
    change(record)
    refused(exception, message, backdrop.BackgroundModel.from_record, record, threads=threads, shadows=True)


@pytest.mark.parametrize("record", [None, [1, 2], "Mu", numpy.zeros(3)])
def test_from_record_refuses_what_is_not_a_record(refused, record):
    refused(TypeError, "from_record: the record must be a dict of arrays", backdrop.BackgroundModel.from_record,
            record)


@pytest.mark.parametrize("threads", [1, 4])
def test_the_model_takes_a_record_only_as_veltrano_takes_it(scene, refused, threads):
    # Below the Python checks, the extension runs Veltrano's own on the whole
    # record before any tile holds it.
    record = backdrop.BackgroundModel().initialise(scene[:TRAINING]).record
    rows, cols = scene.shape[1:3]
    fields = {name: numpy.asfortranarray(value).reshape((-1, rows * cols), order="F")
              if name in backdrop._PIXEL_FIELDS else value for name, value in record.items()}
    model = backdrop._backdrop.Model(rows, cols, 1, {}, threads)
    refused(backdrop.PluginError, "Veltrano: input 1 (model record) field NumComp must be at least 2 after "
            "truncation toward zero, and below 2^31, got 1", model.restore, {**fields, "NumComp": numpy.ones((1, 1))})
    assert not model.trained
    model.restore(fields)
    assert model.trained and model.update(scene[TRAINING]).shape == (rows, cols)


def test_a_record_refused_by_from_record_is_taken_once_corrected(scene):
    # A tiled model with shadows reads its record before every update: the
    # record it was refused with must not have reached any tile.
    model = backdrop.BackgroundModel(training_frames=TRAINING, threads=1, shadows=True)
    run(model, scene[:TRAINING])
    record = model.record
    with pytest.raises(ValueError):
        backdrop.BackgroundModel.from_record({**record, "NumComp": numpy.ones((1, 1))}, threads=4, shadows=True)
    restored = backdrop.BackgroundModel.from_record(record, threads=4, shadows=True)
    a, b = run(model, scene[TRAINING:TRAINING + 3]), run(restored, scene[TRAINING:TRAINING + 3])
    for x, y in zip(a[0] + a[1], b[0] + b[1]):
        assert x.tobytes() == y.tobytes()


BAD_FRAMES = [
    (lambda f: f.astype(numpy.float64), TypeError, "frame must be a uint8 array H x W x 3"),
    (lambda f: f.astype(numpy.uint16), TypeError, "got dtype uint16"),
    (lambda f: f[:, :, 0], ValueError, ["got shape (36, 48)", "cv2.cvtColor"]),
    (lambda f: f[:, :, :1], ValueError, ["got shape (36, 48, 1)", "cv2.COLOR_GRAY2BGR"]),
    (lambda f: numpy.dstack([f, f[:, :, :1]]), ValueError, ["got shape (36, 48, 4)", "cv2.COLOR_BGRA2BGR"]),
    (lambda f: f[:-1], ValueError, "frame is 35 x 48, the model's frames are 36 x 48"),
    (lambda f: f[:, :0], ValueError, "got shape (36, 0, 3)"),
    (lambda f: f.tolist(), TypeError, "got dtype int64"),
]


@pytest.mark.parametrize("bad, exception, message", BAD_FRAMES)
@pytest.mark.parametrize("stage", ["training", "updating"])
def test_bad_frames_are_refused_and_the_model_goes_on(scene, refused, bad, exception, message, stage):
    clean = backdrop.BackgroundModel(training_frames=TRAINING)
    expected = run(clean, scene)
    model = backdrop.BackgroundModel(training_frames=TRAINING)
    at = TRAINING // 2 if stage == "training" else TRAINING + 3
    run(model, scene[:at])
    refused(exception, message, model.apply, bad(scene[at]))
    rest = run(model, scene[at:])
    for x, y in zip(rest[0] + rest[1][TRAINING - at if at < TRAINING else 0:],
                    expected[0][at:] + expected[1][max(at, TRAINING):]):
        assert (x is None and y is None) or x.tobytes() == y.tobytes()


@pytest.mark.parametrize("shape", [(1, 4), (5, 1), (1, 1)])
def test_frames_of_one_row_or_column_are_taken_whatever_strides_numpy_gives_them(shape):
    # A view of one row or column may carry any stride along it, and
    # numpy.ascontiguousarray keeps it: that stride is never stepped along.
    rows, cols = shape
    clip = synthetic_scene(frames=6, rows=6, cols=6, seed=7)[:, :rows, :cols]
    odd = numpy.lib.stride_tricks.as_strided(clip, strides=(clip.strides[0], 0 if rows == 1 else clip.strides[1],
                                                            0 if cols == 1 else 3, 1))
    assert numpy.array_equal(odd, clip)
    expected = run(backdrop.BackgroundModel(training_frames=3, threads=1), numpy.ascontiguousarray(clip))[0]
    got = run(backdrop.BackgroundModel(training_frames=3, threads=1), odd)[0]
    assert all(x.tobytes() == y.tobytes() for x, y in zip(got, expected))
    trained = backdrop.BackgroundModel(threads=1).initialise(odd[:3])
    assert trained.apply(odd[3]).tobytes() == expected[3].tobytes()


@pytest.mark.parametrize("view", ["every other column", "padded rows", "rows upside down", "channels reversed"])
def test_frames_that_are_views_give_the_masks_of_their_copies(scene, view):
    if view == "every other column":
        frames = numpy.repeat(scene, 2, axis=2)[:, :, ::2]
    elif view == "padded rows":
        padded = numpy.zeros(scene.shape[:2] + (scene.shape[2] + 5, 3), dtype=numpy.uint8)
        padded[:, :, :scene.shape[2]] = scene
        frames = padded[:, :, :scene.shape[2]]
    elif view == "rows upside down":
        frames = scene[:, ::-1]
    else:
        frames = scene[..., ::-1]
    assert not frames[0].flags.c_contiguous
    expected = run(backdrop.BackgroundModel(training_frames=TRAINING), numpy.ascontiguousarray(frames))[0]
    model = backdrop.BackgroundModel(training_frames=TRAINING)
    got = [model.apply(frame) for frame in frames]
    assert all(numpy.array_equal(a, b) for a, b in zip(got, expected))
    assert any(m.any() for m in got)


@pytest.mark.parametrize("settings, exception, message", [
    ({"training_frames": 0}, ValueError, "training_frames must be a whole number from 1 to 100000, got 0"),
    ({"training_frames": 2.5}, ValueError, "training_frames"),
    ({"noise": (1.0, 2.0)}, ValueError, "noise must be one number or three (red,green,blue)"),
    ({"epsilon": "0.1"}, TypeError, "epsilon must be a number from 0 to 1, got '0.1'"),
    ({"z": 1 + 2j}, TypeError, "z must be a number above 0"),
    ({"threads": -1}, ValueError, "threads must be a whole number from 0 to 1024, got -1"),
    ({"threads": 10**9}, ValueError, "threads must be a whole number from 0 to 1024, got 1000000000"),
    ({"threads": 1025}, ValueError, "threads must be a whole number from 0 to 1024"),
    ({"threads": True}, TypeError, "threads must be a whole number"),
    ({"noise": "16"}, TypeError, "noise must be one number or three"),
    ({"noise": (16.0, math.inf, 16.0)}, ValueError, "noise must be one number or three (red,green,blue), each of at "
                                                    "least 0, got 16,inf,16"),
    ({"epsilon": 1.5}, ValueError, "epsilon must be a number from 0 to 1, got 1.5"),
    ({"threshold": math.nan}, ValueError, "threshold must be a number from 0 to 1, got nan"),
    ({"z": math.nan}, ValueError, "z must be a number above 0, got nan"),
    # Refused by the constructor with the command's ranges, not at the first frame.
    ({"z": 0}, ValueError, "z must be a number above 0, got 0"),
    ({"z": -5}, ValueError, "z must be a number above 0, got -5"),
    ({"training_frames": 100001}, ValueError, "training_frames must be a whole number from 1 to 100000"),
    ({"training_frames": 10**20}, ValueError, "training_frames must be a whole number from 1 to 100000"),
])
def test_settings_are_checked(refused, settings, exception, message):
    refused(exception, message, backdrop.BackgroundModel, **settings)


def test_one_noise_variance_is_every_channels_and_z_may_be_infinite():
    model = backdrop.BackgroundModel(noise=9, z=math.inf)
    assert model.noise == (9.0, 9.0, 9.0) and model.z == math.inf


@pytest.mark.parametrize("clip, exception, message", [
    (numpy.zeros((2, 4, 4, 3), dtype=numpy.float32), TypeError, "clip must be a uint8 array N x H x W x 3"),
    (numpy.zeros((4, 4, 3), dtype=numpy.uint8), ValueError, "got shape (4, 4, 3)"),
    (numpy.zeros((0, 4, 4, 3), dtype=numpy.uint8), ValueError, "N >= 1"),
])
def test_initialise_refuses_a_bad_clip(refused, clip, exception, message):
    refused(exception, message, backdrop.BackgroundModel().initialise, clip)


@pytest.fixture(scope="module")
def wide_scene():
    # 64 x 200 pixels: several column tiles of about 4,096 pixels.
    return synthetic_scene(frames=20, rows=64, cols=200, seed=3)


@pytest.mark.parametrize("settings", [{}, {"shadows": True, "smoothing": True, "z": 2}])
@pytest.mark.parametrize("threads", [2, 3, None])
def test_tiles_on_threads_give_the_bits_of_whole_frames(wide_scene, threads, settings):
    whole = backdrop.BackgroundModel(training_frames=TRAINING, threads=1, **settings)
    tiled = backdrop.BackgroundModel(training_frames=TRAINING, threads=threads, **settings)
    a, b = run(whole, wide_scene), run(tiled, wide_scene)
    for x, y in zip(a[0] + a[1][TRAINING:] + a[2][TRAINING:], b[0] + b[1][TRAINING:] + b[2][TRAINING:]):
        assert x.tobytes() == y.tobytes()
    assert any(m.any() for m in a[0])
    for name, value in whole.record.items():
        assert tiled.record[name].tobytes() == value.tobytes(), name
    # A tiled model restored from a record goes on as the whole-frame one.
    restored = backdrop.BackgroundModel.from_record(whole.record, threads=threads, **{
        k: v for k, v in settings.items() if k != "z"})
    more = wide_scene[::-1][:4]
    assert all(x.tobytes() == y.tobytes() for x, y in zip(run(whole, more)[0], run(restored, more)[0]))


def in_threads(work, count):
    """work(i) on `count` threads at once; their results in order."""
    results, errors = [None] * count, []
    start = threading.Barrier(count)

    def run_one(i):
        try:
            start.wait()
            results[i] = work(i)
        except BaseException as error:  # reported by the test, not lost in the thread
            errors.append(error)

    threads = [threading.Thread(target=run_one, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    return results


@pytest.mark.parametrize("count", [2, 4])
def test_models_in_threads_equal_one_after_the_other(count):
    scenes = [synthetic_scene(frames=40, seed=s) for s in range(5, 5 + count)]

    def work(i):
        return run(backdrop.BackgroundModel(training_frames=TRAINING, z=3), scenes[i])

    sequential = [work(i) for i in range(count)]
    for got, expected in zip(in_threads(work, count), sequential):
        for x, y in zip(got[0] + got[1][TRAINING:] + got[2][TRAINING:],
                        expected[0] + expected[1][TRAINING:] + expected[2][TRAINING:]):
            assert x.tobytes() == y.tobytes()


@pytest.mark.parametrize("training", [5, 16])
def test_one_model_fed_from_threads_trains_once_on_the_first_frames(training):
    # Eight threads feed one model the same frame; training takes exactly
    # `training` of the 48 calls, whatever their order, and the rest update:
    # the record of the same calls one after the other.
    frame = synthetic_scene(frames=1, rows=6, cols=5)[0]
    shared = backdrop.BackgroundModel(training_frames=training, threads=1)
    masks = in_threads(lambda i: [shared.apply(frame) for _ in range(6)], 8)
    alone = backdrop.BackgroundModel(training_frames=training, threads=1)
    expected = [alone.apply(frame) for _ in range(48)]
    assert sorted(m.tobytes() for ms in masks for m in ms) == sorted(m.tobytes() for m in expected)
    for name, value in alone.record.items():
        assert shared.record[name].tobytes() == value.tobytes(), name
    assert shared.record["CurrentFrame"].item() == 48 - training


def test_raw_calls_in_threads_equal_one_after_the_other():
    scenes = [synthetic_scene(frames=20, seed=s) for s in (8, 9, 10)]

    def work(i):
        _, maps, _, _ = direct_calls(scenes[i], TRAINING)
        return maps

    sequential = [work(i) for i in range(3)]
    for got, expected in zip(in_threads(work, 3), sequential):
        assert [m.tobytes() for m in got] == [m.tobytes() for m in expected]


@pytest.mark.parametrize("flags, settings", [
    ([], {}),
    (["--shadows", "--smooth", "--no-cleanup", "--threshold", "0.6"],
     {"shadows": True, "smoothing": True, "cleanup": False, "threshold": 0.6}),
])
def test_apply_gives_exactly_the_masks_of_the_backdrop_command(tmp_path, flags, settings):
    import glob
    import os
    import subprocess

    import cv2

    binary = os.path.join(os.path.dirname(backdrop.__file__), "..", "..", "bin", "backdrop")
    scene, out = tmp_path / "scene", tmp_path / "out"
    subprocess.run([binary, "synth", str(scene), "--category", "shadow", "--frames", "30", "--first-scored", "20"],
                   check=True, capture_output=True)
    subprocess.run([binary, "run", str(scene), "-o", str(out), "--train", "10", "--no-preview", "--no-contact", "-q"]
                   + flags, check=True, capture_output=True)
    frames = [cv2.imread(f) for f in sorted(glob.glob(str(scene / "input" / "in*.jpg")))]
    assert len(frames) == 30
    # The command fits the model on the first frames, then updates it with
    # every frame from the first: initialise, then apply all of them.
    model = backdrop.BackgroundModel(**settings).initialise(numpy.stack(frames[:10]))
    found = 0
    for t, frame in enumerate(frames, start=1):
        mask = model.apply(frame)
        expected = cv2.imread(str(out / f"bin{t:06d}.png"), cv2.IMREAD_GRAYSCALE)
        assert numpy.array_equal(mask, expected), f"frame {t}"
        found += numpy.count_nonzero(mask)
    assert found > 0


def test_model_defaults_list_every_setting_with_its_default():
    import inspect
    parameters = inspect.signature(backdrop.BackgroundModel).parameters
    named = {n for n, p in parameters.items() if p.kind != inspect.Parameter.VAR_KEYWORD}
    assert named <= set(backdrop.model_defaults)
    for name, value in backdrop.model_defaults.items():
        if name in named:
            assert parameters[name].default == value, name
        else:  # the model's further settings come as keywords, checked by the settings table
            assert isinstance(backdrop.BackgroundModel(**{name: value}), backdrop.BackgroundModel), name
