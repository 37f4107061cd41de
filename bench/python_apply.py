"""Frames per second of backdrop.BackgroundModel.apply beside OpenCV's MOG2
apply in the same Python process, on the same 640 x 480 frames, and the wall
time of a three-video synthetic dataset locally and on a two-worker Dask
cluster.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_apply.py [--frames N]
"""
import argparse
import os
import subprocess
import tempfile
import threading
import time

import cv2
import numpy

import backdrop
import backdrop.dataset


def frames_640x480(count, seed=7):
    rng = numpy.random.default_rng(seed)
    plate = cv2.resize(rng.integers(30, 220, (60, 80, 3), dtype=numpy.uint8), (640, 480))
    out = []
    for t in range(count):
        frame = numpy.clip(plate + rng.normal(0, 3, plate.shape), 0, 255).astype(numpy.uint8)
        x = (8 * t) % 560
        frame[200:280, x:x + 80] = (240, 40, 230)
        out.append(frame)
    return out


def per_second(apply, frames):
    start = time.perf_counter()
    for frame in frames:
        apply(frame)
    return len(frames) / (time.perf_counter() - start)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames", type=int, default=60)
    parser.add_argument("--training", type=int, default=30)
    args = parser.parse_args()
    frames = frames_640x480(args.training + args.frames)
    train, run = frames[:args.training], frames[args.training:]

    tiled = backdrop.BackgroundModel().initialise(numpy.stack(train))            # every core
    whole = backdrop.BackgroundModel(threads=1).initialise(numpy.stack(train))  # one thread
    mog2 = cv2.createBackgroundSubtractorMOG2()
    for frame in train:
        mog2.apply(frame)
    ours = per_second(tiled.apply, run)
    ours_one = per_second(whole.apply, run)
    peer = per_second(mog2.apply, run)
    cv2.setNumThreads(1)
    peer_one = per_second(cv2.createBackgroundSubtractorMOG2().apply, run)
    cv2.setNumThreads(-1)
    print(f"640 x 480, {len(run)} frames, {os.cpu_count()} cores: backdrop apply {ours:.1f} frames/s (every core), "
          f"{ours_one:.1f} (one thread); MOG2 apply {peer:.1f} frames/s (OpenCV threads), {peer_one:.1f} (one "
          f"thread); backdrop / MOG2 = {ours / peer:.2f} (all threads), {ours_one / peer_one:.2f} (one thread)")

    # Two one-thread models, one after the other and then in two Python threads.
    models = [backdrop.BackgroundModel(threads=1).initialise(numpy.stack(train)) for _ in range(2)]
    start = time.perf_counter()
    for m in models:
        for frame in run:
            m.apply(frame)
    sequential = 2 * len(run) / (time.perf_counter() - start)
    threads = [threading.Thread(target=lambda m=m: [m.apply(f) for f in run]) for m in models]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    parallel = 2 * len(run) / (time.perf_counter() - start)
    print(f"two models: {sequential:.1f} frames/s one after the other, {parallel:.1f} frames/s in two threads "
          f"({parallel / sequential:.2f} x)")

    with tempfile.TemporaryDirectory() as tmp:
        binary = os.path.join(os.path.dirname(backdrop.__file__), "..", "..", "bin", "backdrop")
        for i, category in enumerate(("baseline", "shadow", "dynamicBackground")):
            subprocess.run([binary, "synth", os.path.join(tmp, "root", category, "street"), "--category", category,
                            "--seed", str(i + 1)], check=True, capture_output=True)
        start = time.perf_counter()
        local = backdrop.dataset.run(os.path.join(tmp, "root"), os.path.join(tmp, "local"), processes=2)
        local_seconds = time.perf_counter() - start
        from distributed import Client, LocalCluster

        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0") as cluster, \
                Client(cluster) as client:
            start = time.perf_counter()
            remote = backdrop.dataset.run(os.path.join(tmp, "root"), os.path.join(tmp, "cluster"), client=client)
            cluster_seconds = time.perf_counter() - start
        same = [r["F-measure"] for r in local.rows] == [r["F-measure"] for r in remote.rows]
        frames = local.overall["frames"]
        print(f"three synthetic videos ({frames} frames of 160 x 120): local processes (2) {local_seconds:.2f} s, "
              f"two-worker LocalCluster {cluster_seconds:.2f} s (cluster start not counted); same metrics: {same}")
        print(local)


if __name__ == "__main__":
    main()
