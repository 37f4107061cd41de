"""Wall time of one dataset through `backdrop run -j 2`, through
backdrop.dataset.run on a two-worker LocalCluster, and through
`backdrop run-dataset --scheduler` on a scheduler and two workers started
from the command line (`dask scheduler`, `dask worker`) on loopback, side by
side in one run; the masks of the three are compared.

    PYTHONPATH=build/python /usr/bin/python3 bench/dask_dataset.py [--frames N] [--keep DIR]

The dataset: two synthetic scenes from `backdrop synth` (160 x 120).
"""
import argparse
import filecmp
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import backdrop
import backdrop.dataset


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def timed(command):
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{done.stdout}\n{done.stderr}")
    return time.perf_counter() - start


def fastest(repeat, run):
    return min(run() for _ in range(repeat))


def wait_for_workers(address, count, timeout=60):
    from distributed import Client

    with Client(address, timeout=timeout) as client:
        client.wait_for_workers(count, timeout=timeout)


def same_masks(a, b, videos):
    for v in videos:
        names = sorted(f for f in os.listdir(os.path.join(a, v)) if f.startswith("bin"))
        match, mismatch, errors = filecmp.cmpfiles(os.path.join(a, v), os.path.join(b, v), names, shallow=False)
        if mismatch or errors or not names:
            return False
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames", type=int, default=600)
    parser.add_argument("--keep", help="folder for the scenes and results (default: a temporary one)")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each; the fastest counts")
    args = parser.parse_args()
    binary = os.path.realpath(os.path.join(os.path.dirname(backdrop.__file__), "..", "..", "bin", "backdrop"))
    tmp = args.keep or tempfile.mkdtemp()
    cores = os.cpu_count() or 1
    per_worker = max(1, cores // 2)
    root = os.path.join(tmp, "root")
    videos = ["baseline/street", "shadow/street"]
    for i, name in enumerate(videos):
        if not os.path.isdir(os.path.join(root, name)):
            subprocess.run([binary, "synth", os.path.join(root, name), "--category", name.split("/")[0], "--seed",
                            str(i + 1), "--frames", str(args.frames)], check=True, capture_output=True)
    out = {k: os.path.join(tmp, k) for k in ("run", "local_cluster", "command_line")}

    seconds = {"run": fastest(args.repeat, lambda: timed([binary, "run", root, "-o", out["run"], "-j", "2", "--force",
                                                          "--quiet"]))}

    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=per_worker, processes=True, host="127.0.0.1",
                      dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0") as cluster, \
            Client(cluster) as client:
        def on_cluster():
            start = time.perf_counter()
            backdrop.dataset.run(root, out["local_cluster"], client=client, force=True)
            return time.perf_counter() - start

        seconds["local_cluster"] = fastest(args.repeat, on_cluster)

    port = free_port()
    address = f"tcp://127.0.0.1:{port}"
    servers = [subprocess.Popen(["dask", "scheduler", "--host", "127.0.0.1", "--port", str(port),
                                 "--dashboard-address", "127.0.0.1:0"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)]
    try:
        time.sleep(1)
        for _ in range(2):
            servers.append(subprocess.Popen(["dask", "worker", address, "--nthreads", str(per_worker), "--host",
                                             "127.0.0.1", "--dashboard-address", "127.0.0.1:0"],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for_workers(address, 2)
        seconds["command_line"] = fastest(args.repeat, lambda: timed(
            [binary, "run-dataset", root, "-o", out["command_line"], "--scheduler", address, "--force", "--quiet"]))
    finally:
        for p in reversed(servers):
            p.terminate()
        for p in reversed(servers):
            p.wait()

    print(f"two synthetic scenes of {args.frames} frames (160 x 120), {cores} cores, workers of {per_worker} threads, "
          f"fastest of {args.repeat}:")
    base = seconds["run"]
    for key, label in (("run", "backdrop run -j 2"), ("local_cluster", "dataset.run, 2-worker LocalCluster"),
                       ("command_line", "backdrop run-dataset, dask scheduler + 2 dask workers")):
        same = "" if key == "run" else f"  same masks: {same_masks(out['run'], out[key], videos)}"
        print(f"  {label:55s} {seconds[key]:6.2f} s  {seconds[key] / base:5.2f} x{same}")
    if not args.keep:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
