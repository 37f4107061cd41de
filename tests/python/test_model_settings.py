"""Settings of backdrop.BackgroundModel: assigned after the first frame, as
OpenCV's getters and setters, and the table's defaults in every entry point."""
import json
import os
import subprocess

import numpy
import pytest

import backdrop
from conftest import eventful_scene, synthetic_scene

TRAINING = 8
# Frames after training before the change: the ghost step has found nothing
# yet and the light has not moved, so a model that had the new value from
# the start has the same record at the change.
SWITCH = TRAINING + 1


@pytest.fixture(scope="module")
def scene():
    return eventful_scene(training=TRAINING)


def masks_of(model, frames):
    return [model.apply(frame) for frame in frames]


# (setting, value before, value after, settings of both models). The mask
# steps that do not feed back into the model (all but ghosts and relight)
# are changed with ghosts and relight off, so that the record does not
# depend on them.
QUIET = {"ghosts": False, "relight": False}
SWITCHES = [
    ("threshold", 0.5, 0.95, QUIET),
    ("cleanup", True, False, QUIET),
    ("shadows", True, False, QUIET),
    ("shadow_ratio", (0.4, 0.8), (0.65, 0.9), QUIET),
    ("shadow_chroma", 0.1, 0.02, QUIET),
    ("shadow_texture", -1.0, 0.9, {**QUIET, "shadow_regions": False}),
    ("shadow_regions", True, False, {**QUIET, "shadow_region_spread": 0.0}),
    ("shadow_region_texture", 0.3, 0.99, QUIET),
    ("shadow_region_spread", 0.08, 0.0, QUIET),
    ("smoothing", False, True, {**QUIET, "cleanup": False}),
    ("smooth_window", 5, 15, {**QUIET, "cleanup": False, "smoothing": True}),
    ("smooth_h", 0.25, 4.0, {**QUIET, "cleanup": False, "smoothing": True}),
    ("ghosts", False, True, {"relight": False}),
    ("ghosts", True, False, {"relight": False}),
    ("relight", False, True, {"ghosts": False}),
]


@pytest.mark.parametrize("keyword, before, after, common", SWITCHES)
@pytest.mark.parametrize("how", ["attribute", "setter"])
def test_a_mask_setting_assigned_after_the_first_frame_takes_effect_from_the_next_frame(scene, keyword, before,
                                                                                         after, common, how):
    switched = backdrop.BackgroundModel(training_frames=TRAINING, threads=1, **common, **{keyword: before})
    masks = masks_of(switched, scene[:SWITCH])
    if how == "attribute":
        setattr(switched, keyword, after)
    else:
        getattr(switched, "set" + "".join(w.title() for w in keyword.split("_")))(after)
    assert getattr(switched, keyword) == after
    masks += masks_of(switched, scene[SWITCH:])
    # The masks of a model that had the new value from the start, and those
    # of one that kept the old value: the change reached the masks.
    new = masks_of(backdrop.BackgroundModel(training_frames=TRAINING, threads=1, **common, **{keyword: after}), scene)
    old = masks_of(backdrop.BackgroundModel(training_frames=TRAINING, threads=1, **common, **{keyword: before}), scene)
    assert all(numpy.array_equal(a, b) for a, b in zip(masks[SWITCH:], new[SWITCH:]))
    assert not all(numpy.array_equal(a, b) for a, b in zip(new[SWITCH:], old[SWITCH:])), "no effect on this scene"


def direct_maps(frames, training, changes_at, epsilon, noise, z, new):
    """Background maps of Mirosk and Veltrano called by hand (the first
    update judging with the noise in the covariance, as the runner does),
    the record's settings replaced by `new` (Epsilon, Noise, Z) before
    update number `changes_at`."""
    rows, cols = frames.shape[1:3]
    rgb = frames[..., ::-1]
    record = backdrop.call("Mirosk", backdrop.model_record(rows, cols, epsilon=epsilon, noise=noise, z=z),
                           numpy.moveaxis(rgb[:training], 0, -1))
    still, _, _ = backdrop.call("Veltrano", dict(record, Epsilon=numpy.zeros((1, 1))), numpy.ascontiguousarray(rgb[0]))
    record = dict(record, InvC=still["InvC"], LogDetC=still["LogDetC"])
    maps = []
    for t, frame in enumerate(rgb[training:]):
        if t == changes_at:
            record = dict(record, **{k: numpy.asarray(v, dtype=numpy.float64).reshape(record[k].shape)
                                     for k, v in new.items()})
        record, background, _ = backdrop.call("Veltrano", record, numpy.ascontiguousarray(frame))
        maps.append(background)
    return maps, record


@pytest.mark.parametrize("keyword, after, field", [
    ("epsilon", 0.05, {"Epsilon": 0.05}),
    ("noise", (4.0, 9.0, 36.0), {"Noise": (4.0, 9.0, 36.0)}),
    ("z", 3.0, {"Z": 3.0}),
])
@pytest.mark.parametrize("threads", [1, 3])
def test_a_record_setting_assigned_after_the_first_frame_reaches_the_record_for_the_next_frame(scene, keyword, after,
                                                                                               field, threads):
    model = backdrop.BackgroundModel(training_frames=TRAINING, threads=threads, ghosts=False, relight=False)
    for frame in scene[:SWITCH]:
        model.apply(frame)
    setattr(model, keyword, after)
    maps = []
    for frame in scene[SWITCH:]:
        model.apply(frame)
        maps.append(model.background_map)
    defaults = backdrop.model_defaults
    expected, record = direct_maps(scene, TRAINING, SWITCH - TRAINING, defaults["epsilon"], defaults["noise"],
                                   defaults["z"], field)
    assert all(a.tobytes() == b.tobytes() for a, b in zip(maps, expected[SWITCH - TRAINING:]))
    assert model.record[next(iter(field))].ravel().tolist() == numpy.ravel(next(iter(field.values()))).tolist()
    for name, value in model.record.items():
        assert value.tobytes(order="F") == record[name].tobytes(order="F"), name


def test_threads_assigned_after_the_first_frame_move_the_model_onto_other_tiles_with_the_same_bits(scene):
    moved = backdrop.BackgroundModel(training_frames=TRAINING, threads=1)
    masks = masks_of(moved, scene[:SWITCH])
    moved.threads = 3
    masks += masks_of(moved, scene[SWITCH:SWITCH + 20])
    moved.setThreads(0)
    masks += masks_of(moved, scene[SWITCH + 20:])
    assert moved.getThreads() == 0
    kept = backdrop.BackgroundModel(training_frames=TRAINING, threads=1)
    assert all(numpy.array_equal(a, b) for a, b in zip(masks, masks_of(kept, scene)))
    for name, value in kept.record.items():
        assert moved.record[name].tobytes() == value.tobytes(), name


def test_settings_that_have_acted_refuse_a_change_with_the_reason(scene, refused):
    model = backdrop.BackgroundModel(training_frames=TRAINING)
    model.apply(scene[0])
    refused(RuntimeError, ["training_frames cannot change once the first frame has come",
                           "is collecting the first 8 frames"], setattr, model, "training_frames", 20)
    model.training_frames = TRAINING          # the same value is no change
    # The warm start acts at the fit: it may change until then, and does.
    model.warm_start = True
    for frame in scene[1:SWITCH]:
        model.apply(frame)
    refused(RuntimeError, "warm_start cannot change once the model is fitted", model.setWarmStart, False)
    refused(RuntimeError, "training_frames cannot change", model.setTrainingFrames, 9)
    warm = backdrop.BackgroundModel(training_frames=TRAINING, warm_start=True)
    assert all(numpy.array_equal(a, b) for a, b in zip(masks_of(model, scene[SWITCH:]), masks_of(warm, scene)[SWITCH:]))
    assert model.warm_start is True and model.training_frames == TRAINING


@pytest.mark.parametrize("keyword, value, exception, message", [
    ("threshold", 1.5, ValueError, "threshold must be a number from 0 to 1, got 1.5"),
    ("noise", (1.0, 2.0), ValueError, "noise must be one number or three"),
    ("cleanup", 1, TypeError, "cleanup must be True or False, got 1"),
    ("smooth_window", 4, ValueError, "smooth_window must be an odd whole number from 1 to 31, got 4"),
    ("threads", 2000, ValueError, "threads must be a whole number from 0 to 1024, got 2000"),
])
def test_a_refused_assignment_leaves_the_model_as_it_was(scene, refused, keyword, value, exception, message):
    model = backdrop.BackgroundModel(training_frames=TRAINING)
    masks = masks_of(model, scene[:SWITCH])
    before = getattr(model, keyword)
    refused(exception, message, setattr, model, keyword, value)
    assert getattr(model, keyword) == before
    masks += masks_of(model, scene[SWITCH:])
    assert all(numpy.array_equal(a, b) for a, b in zip(masks, masks_of(backdrop.BackgroundModel(
        training_frames=TRAINING), scene)))


def test_every_setting_has_an_attribute_a_getter_and_a_setter():
    model = backdrop.BackgroundModel()
    for keyword, default in backdrop.model_defaults.items():
        camel = "".join(w.title() for w in keyword.split("_"))
        assert getattr(model, keyword) == default == getattr(model, "get" + camel)(), keyword
        assert callable(getattr(model, "set" + camel)), keyword
    model.setThreshold(0.7)
    assert model.threshold == model.getThreshold() == 0.7
    model.noise = 9
    assert model.getNoise() == (9.0, 9.0, 9.0)


# One table, one meaning of each value: each entry point takes the table's
# own defaults and does what it does without them.

def table_defaults(scope=("model", "run")):
    return {s["keyword"]: s["default"] for s in backdrop.settings() if s["scope"] in scope}


def test_the_table_defaults_are_the_defaults_of_the_model_and_of_model_defaults(scene):
    model_rows = table_defaults(("model",))
    assert backdrop.model_defaults == dict(model_rows, threads=table_defaults()["threads"])
    assert backdrop.model_defaults["threads"] == 0 and backdrop.model_defaults["training_frames"] is None
    given = backdrop.BackgroundModel(**backdrop.model_defaults).initialise(scene[:TRAINING])
    plain = backdrop.BackgroundModel().initialise(scene[:TRAINING])
    assert all(numpy.array_equal(a, b) for a, b in zip(masks_of(given, scene), masks_of(plain, scene)))
    trained = backdrop.BackgroundModel().initialise(scene[:TRAINING])
    restored = backdrop.BackgroundModel.from_record(trained.record, **backdrop.model_defaults)
    assert all(numpy.array_equal(a, b) for a, b in zip(masks_of(restored, scene[TRAINING:]),
                                                     masks_of(trained, scene[TRAINING:])))
    # The table's checks take its defaults, and give them back.
    assert backdrop._backdrop.check_settings(table_defaults()) == table_defaults()
    assert backdrop._backdrop.settings_from_json(json.dumps(table_defaults())) == table_defaults()


def test_the_dataset_runner_takes_the_table_defaults(tmp_path):
    pytest.importorskip("distributed")
    import cv2
    import backdrop.dataset

    root = tmp_path / "clips"
    root.mkdir()
    writer = cv2.VideoWriter(str(root / "a.avi"), cv2.VideoWriter_fourcc(*"MJPG"), 10, (48, 36))
    for frame in synthetic_scene(frames=12, seed=4):
        writer.write(frame)
    writer.release()
    given = backdrop.dataset.run(root, tmp_path / "given", processes=1, **backdrop.model_defaults)
    plain = backdrop.dataset.run(root, tmp_path / "plain", processes=1)
    assert not given.failed and not plain.failed
    for t in range(1, 13):
        a = cv2.imread(str(tmp_path / "given" / "clips" / "a" / f"mask{t:06d}.png"), cv2.IMREAD_GRAYSCALE)
        b = cv2.imread(str(tmp_path / "plain" / "clips" / "a" / f"mask{t:06d}.png"), cv2.IMREAD_GRAYSCALE)
        assert a is not None and numpy.array_equal(a, b), t


def command_words(keyword, value, row):
    """The command-line words that give setting `row` the value `value`."""
    if row["kind"] == "flag":
        return [row["flag"] if value else "--no-" + row["flag"][2:]]
    if value is None:
        return []       # the training length fitted to the video: no option
    text = ",".join(repr(float(v)) for v in value) if isinstance(value, tuple) else str(value)
    return [row["flag"], text]


def test_the_command_takes_the_table_defaults(tmp_path):
    import cv2

    binary = os.path.join(os.path.dirname(backdrop.__file__), "..", "..", "bin", "backdrop")
    frames = tmp_path / "frames"
    frames.mkdir()
    for t, frame in enumerate(synthetic_scene(frames=12, seed=6), start=1):
        cv2.imwrite(str(frames / f"f{t}.png"), frame)
    words = []
    for row in backdrop.settings():
        words += command_words(row["keyword"], row["default"], row)
    for out, extra in (("given", words), ("plain", [])):
        done = subprocess.run([binary, "run", str(frames), "-o", str(tmp_path / out), "-q"] + extra,
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
    for t in range(1, 13):
        a = cv2.imread(str(tmp_path / "given" / f"mask{t:06d}.png"), cv2.IMREAD_GRAYSCALE)
        b = cv2.imread(str(tmp_path / "plain" / f"mask{t:06d}.png"), cv2.IMREAD_GRAYSCALE)
        assert a is not None and numpy.array_equal(a, b), t
