"""Whole datasets: every video of a root folder, one task per video, on a
Dask distributed cluster or in local processes.

    import backdrop.dataset
    table = backdrop.dataset.run("cdnet2014", "results")                  # local processes
    from distributed import Client
    table = backdrop.dataset.run("cdnet2014", "results", Client("tcp://scheduler:8786"))

A root holds either CDnet video folders (category/video/ with input/in%06d.jpg,
and for metrics groundtruth/gt%06d.png, temporalROI.txt and ROI.bmp) or
video files. Each video runs as `backdrop run` runs it: masks (bin%06d.png
for CDnet folders, mask%06d.png otherwise), preview and contact sheet go to
OUT/category/video, and its result to OUT/category/video/result.json, written
last; a rerun skips the videos whose result is complete for the same
settings (force=True runs them all again). On a cluster, ROOT and OUT must be
the same paths on every worker (a shared file system). Each task runs on
its worker's threads.

The settings are those of `backdrop run`, under the keywords of
backdrop.settings() (training_frames, epsilon, noise, z, threshold,
smoothing, smooth_window, ..., threads), checked before any video starts.
The table (metrics.json and results.csv in OUT, the files `backdrop run`
writes for a dataset root) holds the seven CDnet metrics per video, per
category (mean over its videos) and overall (mean over the categories). A
video that fails is retried once; if it fails again it is reported by name
and the others are kept.
"""
import glob
import json
import math
import os
import signal
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor, as_completed

from urllib.parse import quote

from . import _backdrop

METRICS = tuple(_backdrop.metric_names)
VIDEO_SUFFIXES = (".avi", ".mp4", ".mkv", ".mov", ".mpg", ".mpeg", ".webm", ".m4v", ".wmv")
RESULT = "result.json"


class Video:
    """One video of a dataset: `name` is "category/video", unique within
    the dataset (a video file keeps its extension where two share a stem)."""

    def __init__(self, category, video, path):
        self.category, self.video, self.path = category, video, path
        self.name = f"{category}/{video}"

    def __repr__(self):
        return f"Video({self.name!r}, {self.path!r})"


class Results:
    """The dataset's table: rows of dicts (level "video", "category" or
    "overall", category, video, frames and the seven metrics; NaN where a
    metric is undefined or the video has no ground truth), the videos that
    failed (name -> message) and the videos a rerun skipped. On disk it is
    OUT/metrics.json and OUT/results.csv, written by the runner's own
    results code, the files of backdrop run."""

    def __init__(self, rows, failed, skipped, seconds):
        self.rows, self.failed, self.skipped, self.seconds = rows, failed, skipped, seconds

    def videos(self):
        return {r["category"] + "/" + r["video"]: r for r in self.rows if r["level"] == "video"}

    def categories(self):
        return {r["category"]: r for r in self.rows if r["level"] == "category"}

    @property
    def overall(self):
        return next(r for r in self.rows if r["level"] == "overall")

    def warnings(self):
        """What the videos' inputs did not add up to (name -> list of lines)."""
        return dict(self._warnings) if hasattr(self, "_warnings") else {}

    def __str__(self):
        lines = [f"{'':30s}" + "".join(f"{m:>12s}" for m in METRICS)]
        for r in self.rows:
            label = {"video": f"  {r['category']}/{r['video']}", "category": r["category"],
                     "overall": "overall"}[r["level"]]
            lines.append(f"{label[:30]:30s}" + "".join(f"{r[m]:12.4f}" for m in METRICS))
        for name, message in self.failed.items():
            lines.append(f"FAILED {name}: {message}")
        return "\n".join(lines)


def find_videos(root):
    """The videos of `root`, sorted by name: CDnet category/video folders
    (those with an input/ folder), else the video files in `root` (their
    category is the root folder's name)."""
    root = os.path.abspath(root)
    if not os.path.isdir(root):
        raise FileNotFoundError(f"dataset root {root} is not a folder")
    folders = [os.path.dirname(d) for d in sorted(glob.glob(os.path.join(glob.escape(root), "*", "*", "input")))]
    videos = [Video(os.path.basename(os.path.dirname(d)), os.path.basename(d), d) for d in folders]
    if not videos:
        category = os.path.basename(root)
        files = [f for f in sorted(os.listdir(root))
                 if f.lower().endswith(VIDEO_SUFFIXES) and os.path.isfile(os.path.join(root, f))]
        stems = [os.path.splitext(f)[0] for f in files]
        # street.avi and street.mkv are two videos: each keeps its extension.
        videos = [Video(category, stem if stems.count(stem) == 1 else f, os.path.join(root, f))
                  for f, stem in zip(files, stems)]
    if not videos:
        raise FileNotFoundError(f"no videos in {root}: expected category/video/input/ folders or video files")
    return videos


def settings_of(**settings):
    """Every run setting under its keyword, the given ones range-checked
    (ValueError, TypeError for a keyword that is no setting), as stored in
    result.json; training_frames None lets each video choose as backdrop
    run does."""
    return _backdrop.check_settings(dict(settings))


def task_key(video, attempt, token):
    """The Dask key of one attempt at a video: its name quoted, so that
    a-b/c and a/b-c never share one."""
    return f"backdrop-{quote(video.name, safe='')}-{attempt}-{token}"


def worker_threads():
    """Threads of the Dask worker running the calling task (1 elsewhere)."""
    try:
        from distributed import get_worker

        worker = get_worker()
    except (ImportError, ValueError):
        return 1
    state = getattr(worker, "state", None)
    return max(1, int(getattr(state, "nthreads", None) or getattr(worker, "nthreads", 1)))


def process_video(video, out, settings, threads=None):
    """Runs one video as `backdrop run` does (masks, preview and contact
    sheet in OUT/category/video, scored when it has ground truth), then
    writes its result.json, last, so a result on disk is complete. Returns
    the result: name, frames, confusion counts (None without ground truth),
    warnings. threads: plug-in threads on column tiles (the masks do not
    depend on it); None takes settings["threads"] (0: every core)."""
    folder = os.path.join(out, video.category, video.video)
    run_settings = dict(settings)
    if threads is not None:
        run_settings["threads"] = threads
    done = _backdrop.run_video(video.path, folder, run_settings)
    counts = done["counts"]
    result = {"name": video.name, "category": video.category, "video": video.video, "frames": done["frames"],
              "scored_frames": done["scored_frames"], "counts": None if counts is None else list(counts),
              "warnings": list(done["warnings"]), "settings": settings, "seconds": done["seconds"]}
    _write_atomically(os.path.join(folder, RESULT), json.dumps(result))
    return result


def run(root, out, client=None, processes=None, progress=None, force=False, **settings):
    """Processes every video of `root` into `out` and returns the Results
    table (also written as out/metrics.json and out/results.csv).

    client: a distributed.Client, one task per video on its cluster, each
    on its worker's threads; None runs the videos in local processes,
    `processes` at a time (default: the core count), sharing the cores.
    settings: those of backdrop run under their keywords (see
    backdrop.settings(); training_frames None: 100, or half of a shorter
    video), for every video. force: run again the videos whose results are
    complete, removing our earlier results first. progress(name, result,
    message) is called as each video ends: result is None when it failed
    for good, message why.
    """
    start = time.perf_counter()
    settings = settings_of(**settings)
    videos = find_videos(root)
    out = os.path.abspath(out)
    root_path = os.path.realpath(root)
    if os.path.realpath(out) == root_path or os.path.realpath(out).startswith(root_path + os.sep):
        raise ValueError(f"output folder {out} is inside the dataset root {root}: its results would be read as "
                         "input; choose a folder outside it")
    os.makedirs(out, exist_ok=True)
    if force:
        _backdrop.prepare_output_folder(out, True)  # the dataset's own table; each video's folder as it runs
    results, skipped = {}, []
    todo = []
    for v in videos:
        done = None if force else _complete_result(out, v, settings)
        if done is not None:
            results[v.name] = done
            skipped.append(v.name)
        else:
            todo.append(v)
    if todo:
        runner = _run_on_cluster if client is not None else _run_locally
        finished, failed = runner(client if client is not None else processes, todo, out, settings,
                                  progress or (lambda name, result, message: None))
        results.update(finished)
    else:
        failed = {}
    done = [results[v.name] for v in videos if v.name in results]
    table = _table(done, failed, skipped, time.perf_counter() - start)
    table._warnings = {r["name"]: r.get("warnings", []) for r in done if r.get("warnings")}
    _backdrop.write_dataset_results(out, [{"category": r["category"], "video": r["video"], "frames": r["frames"],
                                           "scored_frames": r.get("scored_frames", 0), "counts": r["counts"],
                                           "warnings": r.get("warnings", [])} for r in done], failed)
    return table


def _table(results, failed, skipped, seconds):
    scored = [r for r in results if r["counts"] is not None]
    per_video, categories, overall = _backdrop.summarise([(r["category"], r["video"], r["counts"]) for r in scored])
    metrics = {r["name"]: m for r, m in zip(scored, per_video)}
    nothing = {m: float("nan") for m in METRICS}
    rows = []
    for category in sorted({r["category"] for r in results}):
        for r in results:
            if r["category"] == category:
                rows.append({"level": "video", "category": category, "video": r["video"], "frames": r["frames"],
                             **metrics.get(r["name"], nothing)})
        frames = sum(r["frames"] for r in results if r["category"] == category)
        rows.append({"level": "category", "category": category, "video": "", "frames": frames,
                     **categories.get(category, nothing)})
    rows.append({"level": "overall", "category": "", "video": "", "frames": sum(r["frames"] for r in results),
                 **(overall if scored else nothing)})
    return Results(rows, failed, skipped, seconds)


def _task(video, out, settings):
    """One video on a Dask worker, on the worker's threads unless the
    settings name a thread count."""
    return process_video(video, out, dict(settings, threads=settings["threads"] or worker_threads()))


def _run_on_cluster(client, videos, out, settings, progress):
    """No more videos in flight than the cluster has workers, so each
    worker holds one video at a time (running on all its threads) and a
    worker that dies takes only the video that was running there."""
    from distributed import as_completed

    waiting = list(videos)       # first attempts first, then retries
    token = f"{os.getpid()}-{time.monotonic_ns()}"
    by_key = {}
    attempts = {v.name: 0 for v in videos}
    finished, failed = {}, {}
    queue = as_completed()

    def fill():
        workers = max(1, len(client.nthreads()))
        while waiting and len(by_key) < workers:
            v = waiting.pop(0)
            attempts[v.name] += 1
            future = client.submit(_task, v, out, settings, pure=False, key=task_key(v, attempts[v.name], token))
            by_key[future.key] = v
            queue.add(future)

    fill()
    for future in queue:
        v = by_key.pop(future.key)
        try:
            finished[v.name] = future.result()
            progress(v.name, finished[v.name], None)
        except Exception as error:  # the video's own error, or a worker that died (KilledWorker)
            if attempts[v.name] < 2:
                waiting.append(v)
            else:
                failed[v.name] = f"{type(error).__name__}: {error}"
                progress(v.name, None, failed[v.name])
        future.release()
        fill()
    return finished, failed


def _run_locally(processes, videos, out, settings, progress):
    """Each video in its own Python process, so a crash takes only that
    video; the processes share the cores."""
    processes = processes or os.cpu_count() or 1
    if not settings["threads"]:
        settings = dict(settings, threads=max(1, (os.cpu_count() or 1) // max(1, min(processes, len(videos)))))

    def one(v):
        message = ""
        for _ in range(2):
            done = subprocess.run([sys.executable, "-m", "backdrop.dataset", json.dumps(
                {"category": v.category, "video": v.video, "path": v.path, "out": out, "settings": settings})],
                capture_output=True, text=True)
            result = _complete_result(out, v, settings)
            if done.returncode == 0 and result is not None:
                return v.name, result, None
            if done.returncode < 0:
                message = f"the process running it was killed by {signal.Signals(-done.returncode).name}"
            else:
                message = (done.stderr.strip() or f"exit status {done.returncode}").splitlines()[-1]
        return v.name, None, message

    finished, failed = {}, {}
    with ThreadPoolExecutor(max_workers=max(1, min(processes, len(videos)))) as pool:
        for done in as_completed([pool.submit(one, v) for v in videos]):
            name, result, message = done.result()
            progress(name, result, message)
            if result is not None:
                finished[name] = result
            else:
                failed[name] = message
    return finished, failed


def _complete_result(out, video, settings):
    path = os.path.join(out, video.category, video.video, RESULT)
    try:
        with open(path) as f:
            result = json.load(f)
    except (OSError, ValueError):
        return None
    keys = {"name", "category", "video", "frames", "counts", "settings"}
    if not keys <= set(result) or result["name"] != video.name or not isinstance(result["settings"], dict):
        return None
    # The thread count does not change a mask.
    if _without_threads(result["settings"]) != _without_threads(settings):
        return None
    return result


def _without_threads(settings):
    return {k: (list(v) if isinstance(v, tuple) else v) for k, v in settings.items() if k != "threads"}


def _write_atomically(path, text):
    folder = os.path.dirname(path)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".", suffix=".part")
    try:
        with os.fdopen(handle, "w") as f:
            f.write(text)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise


if __name__ == "__main__":
    # One video in this process, for the local runner: python3 -m backdrop.dataset JSON
    job = json.loads(sys.argv[1])
    try:
        process_video(Video(job["category"], job["video"], job["path"]), job["out"], job["settings"])
    except Exception as error:
        print(f"{type(error).__name__}: {error}", file=sys.stderr)
        sys.exit(1)
