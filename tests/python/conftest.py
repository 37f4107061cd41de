"""Shared fixtures of the Python tests: the package comes from build/python
(PYTHONPATH, set by CTest)."""
import os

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


def synthetic_scene(frames=24, rows=36, cols=48, seed=1, with_truth=False):
    """BGR uint8 frames (frames x rows x cols x 3) of a textured static
    scene with sensor noise and a bright square that crosses it after the
    first third; small enough for many models per test. With with_truth,
    also the CDnet ground truth of each frame (255 on the square, else 0)."""
    rng = numpy.random.default_rng(seed)
    background = rng.integers(40, 200, (rows, cols, 3)).astype(numpy.float64)
    video = numpy.empty((frames, rows, cols, 3), dtype=numpy.uint8)
    truth = numpy.zeros((frames, rows, cols), dtype=numpy.uint8)
    for t in range(frames):
        frame = background + rng.normal(0, 3, background.shape)
        if t >= frames // 3:
            r, c = 5 + (t % 7), 2 + 2 * t % (cols - 12)
            frame[r:r + 10, c:c + 10] = (250, 30, 240)
            truth[t, r:r + 10, c:c + 10] = 255
        video[t] = numpy.clip(numpy.rint(frame), 0, 255)
    return (video, truth) if with_truth else video


def write_cdnet_video(folder, video, truth, first_scored, roi=None):
    """A CDnet video folder: input/in%06d.jpg, groundtruth/gt%06d.png,
    temporalROI.txt (first_scored to the last frame) and ROI.bmp."""
    import cv2

    os.makedirs(os.path.join(folder, "input"))
    os.makedirs(os.path.join(folder, "groundtruth"))
    for t, (frame, gt) in enumerate(zip(video, truth), start=1):
        cv2.imwrite(os.path.join(folder, "input", f"in{t:06d}.jpg"), frame, [cv2.IMWRITE_JPEG_QUALITY, 98])
        cv2.imwrite(os.path.join(folder, "groundtruth", f"gt{t:06d}.png"), gt)
    with open(os.path.join(folder, "temporalROI.txt"), "w") as f:
        f.write(f"{first_scored} {len(video)}\n")
    cv2.imwrite(os.path.join(folder, "ROI.bmp"), numpy.full(video.shape[1:3], 255, numpy.uint8) if roi is None
                else roi)


@pytest.fixture(scope="session")
def scene():
    return synthetic_scene()


def loopback_cluster(**config):
    """A distributed.LocalCluster of two single-thread worker processes and
    its Client, every server (dashboards included) on the loopback
    interface: `with loopback_cluster() as client: ...`. `config` sets dask
    configuration for the cluster's life."""
    import contextlib

    import dask
    from distributed import Client, LocalCluster

    @contextlib.contextmanager
    def running():
        with dask.config.set(config), \
                LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                             dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0") as cluster, \
                Client(cluster) as client:
            yield client

    return running()


def eventful_scene(frames=48, training=8, rows=48, cols=64, seed=3):
    """BGR uint8 frames of a scene that gives every mask step work: a
    smoothly shaded, lightly textured ground with sensor noise; a grey box
    that stands through the training frames and leaves at the first frame
    after them (a ghost where it stood); a red square crossing with a shadow
    (the ground at 0.6 of its brightness) beside it; and from frame
    training + 12 on, a fall of the light by 1 % a frame to 0.9."""
    rng = numpy.random.default_rng(seed)
    r, c = numpy.mgrid[0:rows, 0:cols]
    ground = numpy.stack([70 + 80 * r / rows, 90 + 60 * c / cols, 120 + 30 * numpy.sin(r / 3.0 + c / 5.0)], axis=-1)
    ground += rng.normal(0, 4, ground.shape)
    video = numpy.empty((frames, rows, cols, 3), dtype=numpy.uint8)
    for t in range(frames):
        frame = ground.copy()
        if t < training:
            frame[30:42, 4:16] = (90, 90, 90)
        if t >= training + 2:
            c = 2 + (2 * (t - training)) % (cols - 24)
            frame[6:20, c + 12:c + 20] *= 0.6
            frame[6:18, c:c + 10] = (40, 40, 230)
        light = 1.0 - 0.01 * min(10, max(0, t - training - 12))
        video[t] = numpy.clip(numpy.rint(frame * light + rng.normal(0, 2, frame.shape)), 0, 255)
    return video
