"""Whole datasets: every video of a root folder, on a Dask distributed
cluster or in local worker processes; the runner's one dataset run (the
run of `backdrop run ROOT` and `backdrop run-dataset`), with Dask as one
more way to run its videos.

    import backdrop.dataset
    table = backdrop.dataset.run("cdnet2014", "results")                  # local processes
    from distributed import Client
    table = backdrop.dataset.run("cdnet2014", "results", Client("tcp://scheduler:8786"))

A root holds either CDnet video folders (category/video/ with input/in%06d.jpg,
and for metrics groundtruth/gt%06d.png, temporalROI.txt and ROI.bmp) or
video files. Each video runs as `backdrop run` runs it into
OUT/category/video (masks, preview, contact sheet, metrics.json,
curves.json, report.html and provenance.json, what they were computed
from), written into a private folder and moved into place once complete.
OUT/metrics.json, results.csv and report.html hold the dataset. An OUT
that holds results is refused; resume=True continues it (a video is kept
when its input files and settings are unchanged, and run again otherwise,
saying why), force=True starts over. On a cluster, ROOT and OUT must be the
same paths on every worker (a shared file system).

The settings are those of `backdrop run`, under the keywords of
backdrop.settings() (training_frames, epsilon, noise, z, threshold, ...,
threads), checked before any video starts. A video that fails is reported
by name and the others are kept.
"""
import json
import math
import os
import sys
import time

from urllib.parse import quote

from . import _backdrop

METRICS = tuple(_backdrop.metric_names)


class Video:
    """One video of a dataset: `name` is "category/video", unique within
    the dataset (a video file keeps its extension where two share a stem)."""

    def __init__(self, category, video, path):
        self.category, self.video, self.path = category, video, path
        self.name = f"{category}/{video}"

    def __repr__(self):
        return f"Video({self.name!r}, {self.path!r})"


class Results:
    """The dataset's result, as the runner's dataset result holds it and
    OUT/metrics.json writes it: rows of dicts (level "video", "category" or
    "overall", category, video, frames and the seven metrics; NaN where a
    metric is undefined or the video has no ground truth; a video's row also
    has its scored_frames and warnings, as its metrics.json), the videos that
    failed (name -> message), those kept from an earlier run (skipped), those
    a stop left out (unfinished), the dataset's warnings and the seconds."""

    def __init__(self, rows, failed, skipped, unfinished, warnings, seconds):
        self.rows, self.failed, self.skipped, self.unfinished = rows, failed, skipped, unfinished
        self._warnings, self.seconds = warnings, seconds

    def videos(self):
        return {r["category"] + "/" + r["video"]: r for r in self.rows if r["level"] == "video"}

    def categories(self):
        return {r["category"]: r for r in self.rows if r["level"] == "category"}

    @property
    def overall(self):
        return next(r for r in self.rows if r["level"] == "overall")

    def warnings(self):
        """What the dataset and its videos' inputs did not add up to, one line each."""
        return list(self._warnings)

    def __str__(self):
        lines = [f"{'':30s}" + "".join(f"{m:>12s}" for m in METRICS)]
        for r in self.rows:
            label = {"video": f"  {r['category']}/{r['video']}", "category": r["category"],
                     "overall": "overall"}[r["level"]]
            lines.append(f"{label[:30]:30s}" + "".join(f"{r[m]:12.4f}" for m in METRICS))
        for name, message in self.failed.items():
            lines.append(f"FAILED {name}: {message}")
        return "\n".join(lines)


def settings_of(**settings):
    """Every run setting under its keyword, the given ones range-checked
    (ValueError, TypeError for a keyword that is no setting); training_frames
    None lets each video choose as backdrop run does."""
    return _backdrop.check_settings(dict(settings))


def find_videos(root):
    """The videos of `root`, sorted by name, as the runner finds them:
    CDnet category/video folders, else the video files in `root` (their
    category is the root folder's name)."""
    root = os.fsencode(os.path.abspath(root))
    if not os.path.isdir(root):
        raise FileNotFoundError(f"dataset root {os.fsdecode(root)} is not a folder")
    videos, _ = _backdrop.find_dataset_videos(root)
    return [Video(*map(os.fsdecode, v)) for v in videos]


def task_key(video, attempt, token):
    """The Dask key of one attempt at a video: its name quoted, so that
    a-b/c and a/b-c never share one."""
    return f"backdrop-{quote(os.fsencode(video.name), safe='')}-{attempt}-{token}"


def worker_threads():
    """Threads of the Dask worker running the calling task (1 elsewhere)."""
    try:
        from distributed import get_worker

        worker = get_worker()
    except (ImportError, ValueError):
        return 1
    state = getattr(worker, "state", None)
    return max(1, int(getattr(state, "nthreads", None) or getattr(worker, "nthreads", 1)))


def process_video(video, out, settings):
    """Runs one video of a dataset into out/category/video as every
    executor does (settings: the JSON of the checked settings)."""
    _backdrop.run_dataset_video(os.fsencode(video.category), os.fsencode(video.video), os.fsencode(video.path),
                                os.fsencode(out), settings)


def _open(root, out, settings, force, resume):
    root = os.fsencode(os.path.abspath(root))
    if not os.path.isdir(root):
        raise FileNotFoundError(f"dataset root {os.fsdecode(root)} is not a folder")
    try:
        return _backdrop.DatasetRun(root, os.fsencode(os.path.abspath(out)), json.dumps(settings), force, resume)
    except ValueError as error:
        if str(error).startswith("no videos in"):
            raise FileNotFoundError(str(error)) from None
        raise


def run(root, out, client=None, processes=None, progress=None, force=False, resume=False, **settings):
    """Processes every video of `root` into `out` and returns the Results
    table (also written as out/metrics.json, results.csv and report.html).

    client: a distributed.Client, one task per video on its cluster, each
    on its worker's threads; None runs the videos in local worker
    processes, `processes` at a time (default: the core count), sharing the
    cores. settings: those of backdrop run under their keywords, for every
    video. resume: continue the run whose results `out` holds; force: start
    over. progress(name, frames, message) is called as each video ends:
    frames is None when it failed, message why. Ctrl-C stops every worker,
    writes the results of the videos done, then raises KeyboardInterrupt.
    """
    settings = settings_of(**settings)
    local = client is None
    processes = processes or os.cpu_count() or 1
    if local and not settings["threads"]:
        settings["threads"] = max(1, (os.cpu_count() or 1) // processes)
    dataset = _open(root, out, settings, force, resume)
    for line in dataset.reruns():
        print(f"backdrop: warning: {os.fsdecode(line)}", file=sys.stderr)
    if progress is not None:
        dataset.set_ended(lambda name, frames, why: progress(os.fsdecode(name), frames, os.fsdecode(why) or None))
    if local:
        interrupt = dataset.run_locally(processes, _worker_command())
    else:
        interrupt = _run_on_cluster(client, dataset, os.fsencode(os.path.abspath(out)), settings)
    extra = dataset.finish(interrupt is not None)
    table = _table(out, extra)
    if interrupt is not None:
        raise interrupt
    return table


def _worker_command():
    """A local worker process: this Python running backdrop.dataset's job,
    this package first on its path however it was found here."""
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    start = ("import sys, runpy; sys.path.insert(0, sys.argv.pop(1)); "
             "runpy.run_module('backdrop.dataset', run_name='__main__')")
    return [os.fsencode(sys.executable), b"-c", start.encode(), os.fsencode(package_parent)]


def _table(out, extra):
    with open(os.path.join(out, "metrics.json"), encoding="utf-8") as f:
        summary = json.load(f)
    nothing = {m: math.nan for m in METRICS}

    def values(metrics):
        return {m: math.nan if metrics is None or metrics[m] is None else metrics[m] for m in METRICS}

    rows = []
    for category in sorted({v["category"] for v in summary["videos"]}):
        videos = [v for v in summary["videos"] if v["category"] == category]
        for v in videos:
            rows.append({"level": "video", "category": category, "video": v["video"], "frames": v["frames"],
                         **values(v["metrics"]), "scored_frames": v["scored_frames"], "warnings": v["warnings"]})
        rows.append({"level": "category", "category": category, "video": "",
                     "frames": sum(v["frames"] for v in videos),
                     **(values(summary["categories"][category]) if category in summary["categories"] else nothing)})
    rows.append({"level": "overall", "category": "", "video": "", "frames": sum(v["frames"] for v in summary["videos"]),
                 **values(summary["overall"])})
    decoded = {k: [os.fsdecode(x) for x in extra[k]] for k in ("resumed", "unfinished", "warnings")}
    return Results(rows, dict(summary["failed"]), decoded["resumed"], decoded["unfinished"], decoded["warnings"],
                   extra["seconds"])


def _task(category, video, path, out, settings):
    """One video on a Dask worker, on the worker's threads unless the
    settings name a thread count."""
    settings = dict(settings, threads=settings["threads"] or worker_threads())
    process_video(Video(*map(os.fsdecode, (category, video, path))), os.fsdecode(out), json.dumps(settings))


def _run_on_cluster(client, dataset, out, settings):
    """No more videos in flight than the cluster has workers, so each
    worker holds one video at a time (running on all its threads). A
    worker that dies has its task run again by Dask; its attempt's files
    are its own until complete. Returns the KeyboardInterrupt that stopped
    it, or None."""
    from distributed import as_completed

    videos = dataset.videos()
    waiting = list(dataset.todo())
    token = f"{os.getpid()}-{time.monotonic_ns()}"
    by_key, in_flight = {}, {}
    queue = as_completed()

    def fill():
        workers = max(1, len(client.nthreads()))
        while waiting and len(by_key) < workers:
            index = waiting.pop(0)
            category, video, path = videos[index]
            name = Video(os.fsdecode(category), os.fsdecode(video), "")
            future = client.submit(_task, category, video, path, out, settings, pure=False,
                                   key=task_key(name, 1, token))
            by_key[future.key] = index
            in_flight[future.key] = future
            queue.add(future)

    try:
        fill()
        for future in queue:
            index = by_key.pop(future.key)
            in_flight.pop(future.key)
            try:
                future.result()
                dataset.collect(index)
            except Exception as error:  # the video's own error, or a worker that died too often (KilledWorker)
                dataset.failed(index, os.fsencode(f"{type(error).__name__}: {error}"))
            future.release()
            fill()
    except KeyboardInterrupt as interrupt:
        client.cancel(list(in_flight.values()))
        return interrupt
    return None


if __name__ == "__main__":
    # A local worker process: python3 -m backdrop.dataset JOB-ARGUMENTS
    sys.exit(_backdrop.run_video_job([os.fsencode(a) for a in sys.argv[1:]]))
