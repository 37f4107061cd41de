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
