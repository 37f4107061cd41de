"""Shared fixtures of the Python tests: the package comes from build/python
(PYTHONPATH, set by CTest)."""
import numpy
import pytest

import backdrop


@pytest.fixture
def refused():
    """refused(exception, match, fn, *args): fn(*args) raises `exception`
    whose message contains every text in `match`."""

    def check(exception, match, fn, *args, **kwargs):
        with pytest.raises(exception) as caught:
            fn(*args, **kwargs)
        for text in [match] if isinstance(match, str) else match:
            assert text in str(caught.value), f"{text!r} not in {str(caught.value)!r}"
        return caught.value

    return check


def synthetic_scene(frames=24, rows=36, cols=48, seed=1):
    """BGR uint8 frames (frames x rows x cols x 3) of a textured static
    scene with sensor noise and a bright square that crosses it after the
    first third; small enough for many models per test."""
    rng = numpy.random.default_rng(seed)
    background = rng.integers(40, 200, (rows, cols, 3)).astype(numpy.float64)
    video = numpy.empty((frames, rows, cols, 3), dtype=numpy.uint8)
    for t in range(frames):
        frame = background + rng.normal(0, 3, background.shape)
        if t >= frames // 3:
            r, c = 5 + (t % 7), 2 + 2 * t % (cols - 12)
            frame[r:r + 10, c:c + 10] = (250, 30, 240)
        video[t] = numpy.clip(numpy.rint(frame), 0, 255)
    return video


@pytest.fixture(scope="session")
def scene():
    return synthetic_scene()
