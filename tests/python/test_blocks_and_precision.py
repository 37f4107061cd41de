"""BackgroundModel.apply_many against apply frame by frame, and the fast
precision: its masks against the exact ones, its record, bad values."""
import numpy
import pytest

import backdrop
from conftest import synthetic_scene

TRAINING = 8


@pytest.mark.parametrize("keywords", [{}, {"threads": 1}, {"threads": 3}, {"precision": "fast"},
                                      {"relight": True, "threads": 2}])
def test_apply_many_gives_the_masks_of_apply_frame_by_frame(keywords):
    # 40 frames: training, then more than two of the engine's blocks.
    video = synthetic_scene(frames=TRAINING + 40)
    one = backdrop.BackgroundModel(training_frames=TRAINING, **keywords)
    many = backdrop.BackgroundModel(training_frames=TRAINING, **keywords)
    expected = numpy.stack([one.apply(frame) for frame in video])
    assert expected[TRAINING:].any(), "the square shows in the masks"
    # In two calls, the first one across the end of training.
    got = numpy.concatenate([many.apply_many(video[:TRAINING + 5]), many.apply_many(video[TRAINING + 5:])])
    numpy.testing.assert_array_equal(got, expected)
    numpy.testing.assert_array_equal(many.background_map, one.background_map)


@pytest.mark.parametrize("frames, error", [
    (numpy.zeros((2, 36, 48, 3), dtype=numpy.float32), TypeError),
    (numpy.zeros((2, 36, 48), dtype=numpy.uint8), ValueError),
    (numpy.zeros((2, 30, 48, 3), dtype=numpy.uint8), ValueError),
])
def test_apply_many_refuses_frames_it_cannot_take(frames, error):
    model = backdrop.BackgroundModel(training_frames=2).initialise(synthetic_scene(frames=2))
    with pytest.raises(error):
        model.apply_many(frames)


def test_fast_masks_are_the_exact_ones_on_nearly_every_pixel_and_its_record_is_a_double_record():
    video = synthetic_scene(frames=TRAINING + 30)
    exact = backdrop.BackgroundModel(training_frames=TRAINING).initialise(video[:TRAINING])
    fast = backdrop.BackgroundModel(training_frames=TRAINING, precision="fast").initialise(video[:TRAINING])
    a, b = exact.apply_many(video[TRAINING:]), fast.apply_many(video[TRAINING:])
    assert a.any()
    assert (a == b).mean() >= 0.99
    record = fast.record
    assert all(value.dtype == numpy.float64 for value in record.values())
    assert set(record) == set(exact.record)
    # Not the exact model's bits, but close: means within a tenth of a grey level.
    assert not numpy.array_equal(record["Mu"], exact.record["Mu"])
    numpy.testing.assert_allclose(record["Mu"], exact.record["Mu"], atol=0.1)
    # A fast model goes on from it as the one that gave it.
    restored = backdrop.BackgroundModel.from_record(record, precision="fast")
    numpy.testing.assert_array_equal(restored.apply(video[-1]), fast.apply(video[-1]))


@pytest.mark.parametrize("precision", ["half", "", None, 1])
def test_precision_other_than_exact_or_fast_is_refused(precision):
    with pytest.raises(ValueError, match="precision must be exact or fast, got "):
        backdrop.BackgroundModel(precision=precision)
