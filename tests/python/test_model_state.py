"""A backdrop.BackgroundModel saved and loaded, pickled and copied: every
setting, the record and what the post-processing carries from frame to
frame come back, and the copy's next masks are the original's."""
import copy
import io
import pickle

import numpy
import pytest

import backdrop
from conftest import eventful_scene

TRAINING = 8
# Every setting away from its default where the scene allows.
SETTINGS = {"training_frames": TRAINING, "epsilon": 0.01, "noise": (9.0, 16.0, 25.0), "z": 150.0, "threshold": 0.6,
            "ghosts": True, "relight": True, "shadows": True, "shadow_ratio": (0.45, 0.85), "shadow_chroma": 0.12,
            "shadow_texture": -1.0, "shadow_regions": True, "shadow_region_texture": 0.5,
            "shadow_region_spread": 0.1, "cleanup": True, "smoothing": False, "smooth_window": 7, "smooth_h": 0.5,
            "warm_start": False, "threads": 2}


@pytest.fixture(scope="module")
def scene():
    return eventful_scene(frames=64, training=TRAINING)


def saved_and_loaded(model):
    file = io.BytesIO()
    model.save(file)
    file.seek(0)
    return backdrop.BackgroundModel.load(file)


COPIES = {
    "save and load": saved_and_loaded,
    "pickle": lambda model: pickle.loads(pickle.dumps(model)),
    "copy.deepcopy": copy.deepcopy,
    "copy.copy": copy.copy,
}


def run(model, frames):
    masks, maps = [], []
    for frame in frames:
        masks.append(model.apply(frame))
        maps.append(model.background_map)
    return masks, maps


def same(a, b):
    return len(a) == len(b) and all((x is None and y is None) or x.tobytes() == y.tobytes() for x, y in zip(a, b))


# Where the copy is made: while the training frames come in; and after the
# ghost step has found the box's ghost (frame 31) but before the end of its
# group of 16 updates, so the ghost's restarts are still to be made, with
# the last map the next frame's light is measured on.
@pytest.mark.parametrize("at", [TRAINING // 2, TRAINING + 28])
@pytest.mark.parametrize("how", COPIES)
def test_a_copy_goes_on_as_the_original(scene, how, at):
    original = backdrop.BackgroundModel(**SETTINGS)
    run(original, scene[:at])
    copied = COPIES[how](original)
    for keyword in backdrop.model_defaults:
        assert getattr(copied, keyword) == getattr(original, keyword), keyword
    assert copied.trained == original.trained and copied.shape == original.shape
    a, b = run(copied, scene[at:]), run(original, scene[at:])
    assert same(a[0], b[0]) and same(a[1], b[1])
    assert any(m.any() for m in a[0])
    for name, value in original.record.items():
        assert copied.record[name].tobytes() == value.tobytes(), name


def test_the_record_alone_loses_what_the_post_processing_carries(scene):
    # The case above is one where the carried state matters: the record with
    # the same settings does not give the original's next masks.
    original = backdrop.BackgroundModel(**SETTINGS)
    run(original, scene[:TRAINING + 28])
    assert len(original._model.carried_state()["pending_restarts"]) > 0
    bare = backdrop.BackgroundModel.from_record(original.record, **{k: v for k, v in SETTINGS.items()
                                                                    if k != "training_frames"})
    assert not same(run(bare, scene[TRAINING + 28:])[0], run(original, scene[TRAINING + 28:])[0])


def test_a_copy_shares_nothing_with_the_original(scene):
    original = backdrop.BackgroundModel(**SETTINGS)
    run(original, scene[:TRAINING + 4])
    record = original.record
    twin = copy.deepcopy(original)
    for how in COPIES.values():
        run(how(original), scene[TRAINING + 4:])      # the copies run on; the original must not move
    for name, value in original.record.items():
        assert value.tobytes() == record[name].tobytes(), name
    assert same(run(original, scene[TRAINING + 4:])[0], run(twin, scene[TRAINING + 4:])[0])


def test_a_model_before_its_first_frame_copies_its_settings(scene):
    fresh = backdrop.BackgroundModel(**SETTINGS)
    for how in COPIES.values():
        copied = how(fresh)
        assert copied.shape is None and copied.threshold == 0.6 and copied.ghosts is True
        assert same(run(copied, scene[:TRAINING + 3])[0], run(backdrop.BackgroundModel(**SETTINGS),
                                                              scene[:TRAINING + 3])[0])


def test_the_saved_file_holds_every_setting_and_loads_with_changes(scene, tmp_path):
    model = backdrop.BackgroundModel(**SETTINGS)
    run(model, scene[:TRAINING + 5])
    model.save(tmp_path / "model.npz")
    with numpy.load(tmp_path / "model.npz") as saved:
        assert str(saved["version"]) == backdrop.__version__
        assert {"Mu", "Counter", "settings", "pending_restarts", "last_map"} <= set(saved.files)
    loaded = backdrop.BackgroundModel.load(tmp_path / "model.npz", threshold=0.9, threads=1)
    assert loaded.threshold == 0.9 and loaded.threads == 1 and loaded.relight is True
    model.threshold, model.threads = 0.9, 1
    assert same(run(loaded, scene[TRAINING + 5:])[0], run(model, scene[TRAINING + 5:])[0])


def saved_state(scene):
    model = backdrop.BackgroundModel(**SETTINGS)
    run(model, scene[:TRAINING + 5])
    return model._state()


@pytest.mark.parametrize("change, exception, message", [
    (lambda s: s.update(pending_restarts=numpy.array([10**6], dtype=numpy.int32)), ValueError,
     "a pending restart names no pixel of the frame"),
    (lambda s: s.update(last_map=s["last_map"][:-1]), ValueError, "last_map must be a rows x cols float64 array"),
    (lambda s: s.update(settings=numpy.array("{not json")), ValueError, "the saved settings are not JSON"),
    (lambda s: s.update(settings=numpy.array('{"threshold": 7}')), ValueError, "threshold must be a number from 0 "
                                                                                 "to 1, got 7"),
    (lambda s: s.update(settings=numpy.array('{"speed": 7}')), ValueError, "the saved settings hold speed, which is "
                                                                             "no setting"),
])
def test_a_damaged_saved_model_is_refused(scene, refused, change, exception, message):
    state = saved_state(scene)
    change(state)
    refused(exception, message, backdrop.BackgroundModel.from_record, state)
