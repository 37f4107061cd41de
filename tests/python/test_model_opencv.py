"""The parts of backdrop.BackgroundModel that follow OpenCV's background
subtractors: getBackgroundImage, apply's learningRate and fgmask."""
import math

import numpy
import pytest

import backdrop
from conftest import synthetic_scene

TRAINING = 8


@pytest.fixture(scope="module")
def scene():
    return synthetic_scene(frames=20)


def test_the_background_image_is_the_model_mean_in_bgr(scene):
    model = backdrop.BackgroundModel(training_frames=TRAINING)
    assert model.getBackgroundImage() is None
    for frame in scene[:TRAINING - 1]:
        model.apply(frame)
    assert model.getBackgroundImage() is None          # not fitted yet
    model.apply(scene[TRAINING - 1])
    # Fitted on 8 frames: the mean of each channel is a sum of whole numbers
    # over 8, exact in binary, rounded halves up.
    image = model.getBackgroundImage()
    assert image.dtype == numpy.uint8 and image.shape == scene.shape[1:]
    expected = numpy.floor(scene[:TRAINING].astype(numpy.float64).mean(axis=0) + 0.5).astype(numpy.uint8)
    assert numpy.array_equal(image, expected)
    # After updates: the record's mean, red green blue, as BGR.
    for frame in scene[TRAINING:]:
        model.apply(frame)
    mu = model.record["Mu"]
    expected = numpy.floor(numpy.clip(numpy.moveaxis(mu, 0, -1)[..., ::-1], 0, 255) + 0.5).astype(numpy.uint8)
    assert numpy.array_equal(model.getBackgroundImage(), expected)


def record_after(record, frame, epsilon):
    """Veltrano by hand on a copy of `record` (block x H x W fields, as the
    record property gives them) with Epsilon set for this call."""
    rows, cols = frame.shape[:2]
    fields = {k: (v.reshape((-1, rows * cols), order="F") if k in backdrop._PIXEL_FIELDS else v)
              for k, v in record.items()}
    fields["Epsilon"] = numpy.full((1, 1), epsilon)
    out, background, _ = backdrop.call("Veltrano", fields, numpy.ascontiguousarray(frame[..., ::-1]))
    return out, background


@pytest.mark.parametrize("rate, step", [(-1, None), (-0.5, None), (0, 0.0), (0.05, 0.05), (1, 1.0)])
@pytest.mark.parametrize("threads", [1, 3])
def test_the_learning_rate_is_the_step_of_this_frame(scene, rate, step, threads):
    model = backdrop.BackgroundModel(training_frames=TRAINING, threads=threads, ghosts=False, relight=False).initialise(
        scene[:TRAINING])
    for frame in scene[:TRAINING + 3]:
        model.apply(frame)
    before = model.record
    frame = scene[TRAINING + 3]
    model.apply(frame, learningRate=rate)
    own = model.epsilon
    expected, background = record_after(before, frame, own if step is None else step)
    after = model.record
    assert model.background_map.tobytes() == background.tobytes()
    for name in before:
        got = after[name].reshape(expected[name].shape, order="F") if name in backdrop._PIXEL_FIELDS else after[name]
        if name == "Epsilon":
            assert got.item() == own                    # the model's own step for the frames after
        else:
            assert got.tobytes(order="F") == expected[name].tobytes(order="F"), name
    if step == 0:
        # The weights and means stay; the count of foreground frames in a row goes on.
        for name in ("Pi", "Mu", "MuFore"):
            assert after[name].tobytes() == before[name].tobytes(), name
        foreground = model.background_map < 0.5
        assert foreground.any()
        assert numpy.array_equal(after["Counter"][foreground], before["Counter"][foreground] + 1)
        assert not after["Counter"][~foreground].any()


def test_the_training_frames_ignore_the_learning_rate(scene):
    given = backdrop.BackgroundModel(training_frames=TRAINING)
    plain = backdrop.BackgroundModel(training_frames=TRAINING)
    for frame in scene[:TRAINING]:
        assert not given.apply(frame, learningRate=0.5).any()
        plain.apply(frame)
    for name, value in plain.record.items():
        assert given.record[name].tobytes() == value.tobytes(), name


@pytest.mark.parametrize("rate, exception, message", [
    (1.5, ValueError, "learningRate must be at most 1 (negative: the model's own epsilon), got 1.5"),
    (math.nan, ValueError, "learningRate must be at most 1"),
    ("0.1", TypeError, "learningRate must be a real number, got '0.1'"),
    (True, TypeError, "learningRate must be a real number, got True"),
    (None, TypeError, "learningRate must be a real number, got None"),
])
def test_a_bad_learning_rate_is_refused_before_the_frame_is_taken(scene, refused, rate, exception, message):
    model = backdrop.BackgroundModel(training_frames=TRAINING).initialise(scene[:TRAINING])
    record = model.record
    refused(exception, message, model.apply, scene[TRAINING], learningRate=rate)
    assert model.record["CurrentFrame"].item() == record["CurrentFrame"].item() == 0


def test_the_mask_goes_into_fgmask_when_given(scene, refused):
    model = backdrop.BackgroundModel(training_frames=TRAINING).initialise(scene[:TRAINING])
    twin = backdrop.BackgroundModel(training_frames=TRAINING).initialise(scene[:TRAINING])
    fgmask = numpy.full(scene.shape[1:3], 7, dtype=numpy.uint8)
    returned = model.apply(scene[TRAINING + 2], fgmask)
    assert numpy.array_equal(fgmask, returned) and numpy.array_equal(returned, twin.apply(scene[TRAINING + 2]))
    assert returned.any()
    refused(TypeError, ["fgmask must be an H x W uint8 array", "learningRate goes by keyword"], model.apply,
            scene[TRAINING + 3], 0.01)
