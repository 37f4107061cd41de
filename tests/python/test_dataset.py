"""backdrop.dataset: a small synthetic CDnet dataset locally, on a two-worker
Dask cluster, with a failing video, and rerun."""
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import time

import cv2
import numpy
import pytest

import backdrop.dataset
from conftest import loopback_cluster, synthetic_scene, write_cdnet_video

TRAINING = 8
FIRST_SCORED = 10
VIDEOS = {"baseline/office": 11, "baseline/street": 12, "shadow/hall": 13}


@pytest.fixture(scope="module")
def dataset(tmp_path_factory):
    root = tmp_path_factory.mktemp("dataset")
    roi = numpy.full((36, 48), 255, numpy.uint8)
    roi[:, :6] = 0                       # the first columns are not scored
    for name, seed in VIDEOS.items():
        video, truth = synthetic_scene(frames=20, seed=seed, with_truth=True)
        write_cdnet_video(root / name, video, truth, FIRST_SCORED, roi=roi)
    return root


@pytest.fixture(scope="module")
def local_run(dataset, tmp_path_factory):
    out = tmp_path_factory.mktemp("local")
    return out, backdrop.dataset.run(dataset, out, training_frames=TRAINING, processes=2)


def expected_metrics(root, out, name):
    """The seven metrics recounted from the masks on disk and the ground truth."""
    roi = cv2.imread(str(root / name / "ROI.bmp"), cv2.IMREAD_GRAYSCALE) > 0
    tp = fp = fn = tn = 0
    for t in range(FIRST_SCORED, 21):
        mask = cv2.imread(str(out / name / f"bin{t:06d}.png"), cv2.IMREAD_GRAYSCALE) > 0
        gt = cv2.imread(str(root / name / "groundtruth" / f"gt{t:06d}.png"), cv2.IMREAD_GRAYSCALE)
        positive, negative = roi & (gt == 255), roi & (gt == 0)
        tp += numpy.sum(mask & positive)
        fn += numpy.sum(~mask & positive)
        fp += numpy.sum(mask & negative)
        tn += numpy.sum(~mask & negative)
    recall, precision = tp / (tp + fn), tp / (tp + fp)
    return {"Recall": recall, "Specificity": tn / (tn + fp), "FPR": fp / (fp + tn), "FNR": fn / (tp + fn),
            "PWC": 100 * (fn + fp) / (tp + fn + fp + tn), "Precision": precision,
            "F-measure": 2 * precision * recall / (precision + recall)}


def metrics(row):
    return [row[m] for m in backdrop.dataset.METRICS]


def test_local_run_scores_every_video_category_and_the_whole(dataset, local_run):
    out, table = local_run
    assert not table.failed and not table.skipped
    videos = table.videos()
    assert sorted(videos) == sorted(VIDEOS)
    for name in VIDEOS:
        assert videos[name]["frames"] == 20
        assert videos[name]["scored_frames"] == 20 - FIRST_SCORED + 1 and videos[name]["warnings"] == []
        assert len([f for f in os.listdir(out / name) if f.startswith("bin")]) == 20
        numpy.testing.assert_allclose(metrics(videos[name]), metrics(expected_metrics(dataset, out, name)),
                                      rtol=1e-12)
        assert videos[name]["F-measure"] > 0.6   # all-foreground scores below 0.2
    categories = table.categories()
    baseline = [expected_metrics(dataset, out, n) for n in ("baseline/office", "baseline/street")]
    numpy.testing.assert_allclose(metrics(categories["baseline"]), numpy.mean([metrics(m) for m in baseline], 0),
                                  rtol=1e-12)
    numpy.testing.assert_allclose(metrics(table.overall),
                                  (numpy.array(metrics(categories["baseline"])) +
                                   numpy.array(metrics(categories["shadow"]))) / 2, rtol=1e-12)
    on_disk = json.loads((out / "metrics.json").read_text())
    assert [(v["category"], v["video"]) for v in on_disk["videos"]] == [tuple(n.split("/")) for n in sorted(VIDEOS)]
    assert sorted(on_disk["categories"]) == ["baseline", "shadow"] and on_disk["failed"] == {}
    numpy.testing.assert_allclose([on_disk["overall"][m] for m in backdrop.dataset.METRICS], metrics(table.overall),
                                  rtol=1e-15)
    lines = (out / "results.csv").read_text().splitlines()
    assert lines[0] == ("level,category,video,frames,scored_frames,tp,fp,fn,tn,shadow_errors," +
                        ",".join(backdrop.dataset.METRICS))
    assert lines[1].startswith("video,baseline,office,20,11,") and lines[-1].startswith("overall,,,60,33,")


def test_a_two_worker_cluster_gives_the_local_metrics(dataset, local_run, tmp_path):
    with loopback_cluster() as client:
        table = backdrop.dataset.run(dataset, tmp_path, client=client, training_frames=TRAINING)
    assert not table.failed
    local = local_run[1]
    assert [r["level"] for r in table.rows] == [r["level"] for r in local.rows]
    for got, expected in zip(table.rows, local.rows):
        assert metrics(got) == metrics(expected)
    for name in VIDEOS:
        for t in (1, 15, 20):
            a = cv2.imread(str(tmp_path / name / f"bin{t:06d}.png"), cv2.IMREAD_GRAYSCALE)
            b = cv2.imread(str(local_run[0] / name / f"bin{t:06d}.png"), cv2.IMREAD_GRAYSCALE)
            assert numpy.array_equal(a, b)


@pytest.fixture
def dataset_with_a_broken_video(dataset, tmp_path):
    root = tmp_path / "root"
    for name in VIDEOS:
        os.makedirs(root / name)
        for entry in os.listdir(dataset / name):
            os.symlink(dataset / name / entry, root / name / entry)
    # A copy of a good video whose twelfth frame is not a picture.
    broken = root / "shadow" / "broken"
    shutil.copytree(dataset / "shadow" / "hall", broken)
    (broken / "input" / "in000012.jpg").write_bytes(b"not a picture")
    return root


@pytest.mark.parametrize("where", ["local", "cluster"])
def test_a_failing_video_is_reported_and_the_rest_complete_and_a_rerun_skips_them(
        dataset_with_a_broken_video, local_run, tmp_path, where):
    root, out = dataset_with_a_broken_video, tmp_path / "out"

    def run(**settings):
        if where == "local":
            return backdrop.dataset.run(root, out, **settings)
        with loopback_cluster() as client:
            return backdrop.dataset.run(root, out, client=client, **settings)

    table = run(training_frames=TRAINING)
    assert list(table.failed) == ["shadow/broken"]
    assert "in000012.jpg" in table.failed["shadow/broken"]
    assert sorted(table.videos()) == sorted(VIDEOS)
    for got, expected in zip(table.rows, local_run[1].rows):
        assert metrics(got) == metrics(expected)

    # An output folder holding results is refused; a resumed run keeps the
    # complete videos and makes a lost result again.
    with pytest.raises(ValueError, match="already holds results .*use --resume to continue that run or --force"):
        run(training_frames=TRAINING)
    os.unlink(out / "baseline" / "street" / "provenance.json")
    again = run(training_frames=TRAINING, resume=True)
    assert sorted(again.skipped) == ["baseline/office", "shadow/hall"]
    assert list(again.failed) == ["shadow/broken"]
    for got, expected in zip(again.rows, table.rows):
        assert metrics(got) == metrics(expected)
    # Other settings are other results.
    assert run(training_frames=TRAINING + 1, resume=True).skipped == []
    assert run(training_frames=TRAINING + 1, force=True).skipped == []


class DieOn:
    """Worker plugin: the first attempt at video `name` (on any worker) kills
    its worker process half-way, once the attempt has written masks."""

    def __init__(self, name, attempts):
        self.name, self.attempts = name, attempts

    def setup(self, worker):
        import glob
        import threading
        import backdrop.dataset as datasets

        process_video, name, attempts = datasets.process_video, self.name, self.attempts

        def dying(video, out, settings):
            if video.name == name and not os.path.exists(attempts):
                open(attempts, "w").write("attempt\n")
                pattern = os.path.join(out, video.category, f".{video.video}.attempt-*", "bin*.png")

                def kill_when_half_written():
                    while len(glob.glob(pattern)) < 5:
                        time.sleep(0.001)
                    os.kill(os.getpid(), signal.SIGKILL)

                threading.Thread(target=kill_when_half_written, daemon=True).start()
            return process_video(video, out, settings)

        datasets.process_video = dying


def test_a_worker_killed_half_way_leaves_no_part_of_its_video_and_dask_runs_it_again(dataset, local_run, tmp_path):
    import cloudpickle

    cloudpickle.register_pickle_by_value(sys.modules[__name__])
    out = tmp_path / "out"
    with loopback_cluster() as client:
        client.register_worker_plugin(DieOn("baseline/street", str(tmp_path / "attempts")), name="die-on")
        table = backdrop.dataset.run(dataset, out, client=client, training_frames=TRAINING)
    assert (tmp_path / "attempts").exists()          # the first attempt was killed
    assert not table.failed
    local = local_run[1].videos()
    for name, video in table.videos().items():
        assert metrics(video) == metrics(local[name])
        assert len([f for f in os.listdir(out / name) if f.startswith("bin")]) == 20
    assert not [f for f in os.listdir(out / "baseline") if ".attempt-" in f]


def test_a_video_that_kills_its_local_process_is_reported_and_the_rest_complete(
        dataset, local_run, tmp_path, monkeypatch):
    # Python runs sitecustomize at start-up: this one kills the process
    # that is given the one video.
    hooks = tmp_path / "hooks"
    os.makedirs(hooks)
    (hooks / "sitecustomize.py").write_text(
        "import os, signal, sys\n"
        "if '--video' in sys.argv and sys.argv[sys.argv.index('--video') + 1] == 'street':\n"
        f"    open({str(tmp_path / 'attempts')!r}, 'a').write('attempt\\n')\n"
        "    os.kill(os.getpid(), signal.SIGKILL)\n")
    monkeypatch.setenv("PYTHONPATH", f"{hooks}{os.pathsep}{os.environ['PYTHONPATH']}")
    table = backdrop.dataset.run(dataset, tmp_path / "out", training_frames=TRAINING, processes=2)
    assert (tmp_path / "attempts").read_text().count("attempt") == 1
    assert table.failed == {"baseline/street": "the process running it was killed by SIGKILL"}
    videos = table.videos()
    assert sorted(videos) == ["baseline/office", "shadow/hall"]
    local = local_run[1].videos()
    for name in videos:
        assert metrics(videos[name]) == metrics(local[name])


@pytest.mark.parametrize("program", ["python3 -m backdrop", "backdrop"])
def test_the_command_line_runs_a_dataset_and_fails_on_a_failed_video(dataset_with_a_broken_video, tmp_path, program):
    environment = dict(os.environ)
    if program == "backdrop":
        # The backdrop command finds the package of its own build tree.
        command = [os.path.join(os.path.dirname(backdrop.__file__), "..", "..", "bin", "backdrop")]
        del environment["PYTHONPATH"]
    else:
        command = [sys.executable, "-m", "backdrop"]
    command += ["run-dataset", str(dataset_with_a_broken_video), "-o", str(tmp_path / "cli"), "-j", "2"]
    command += ["--train", str(TRAINING)] if program == "backdrop" else ["--settings", json.dumps(
        {"training_frames": TRAINING})]
    done = subprocess.run(command, capture_output=True, text=True, env=environment)
    assert done.returncode == 1, done.stderr
    assert "FAILED shadow/broken: " in done.stdout and "(0 kept from the earlier run), 1 failed" in done.stdout
    assert "  shadow/broken: FAILED: " in done.stdout and "  baseline/office: " in done.stdout
    assert json.loads((tmp_path / "cli" / "metrics.json").read_text())["failed"].keys() == {"shadow/broken"}


@pytest.mark.parametrize("make, message", [
    (lambda root: None, "no videos in"),
    (lambda root: os.rmdir(root), "is not a folder"),
])
def test_a_root_without_videos_is_refused(tmp_path, refused, make, message):
    root = tmp_path / "empty"
    os.makedirs(root)
    make(root)
    refused(FileNotFoundError, message, backdrop.dataset.run, root, tmp_path / "out")


def test_a_folder_of_video_files_is_a_dataset(tmp_path):
    video = synthetic_scene(frames=12, seed=4)
    root = tmp_path / "clips"
    os.makedirs(root)
    for name in ("a", "b"):
        writer = cv2.VideoWriter(str(root / f"{name}.avi"), cv2.VideoWriter_fourcc(*"MJPG"), 10, (48, 36))
        for frame in video:
            writer.write(frame)
        writer.release()
    (root / "notes.txt").write_text("not a video")
    table = backdrop.dataset.run(root, tmp_path / "out", training_frames=4, processes=1)
    assert sorted(table.videos()) == ["clips/a", "clips/b"] and not table.failed
    assert table.videos()["clips/a"]["frames"] == 12
    assert all(math.isnan(v) for v in metrics(table.overall))     # no ground truth, no metrics
    written = os.listdir(tmp_path / "out" / "clips" / "a")
    assert len([f for f in written if f.startswith("mask")]) == 12
    assert {"metrics.json", "provenance.json", "report.html"} <= set(written)
    # Without a training length a short video trains on half its frames, as backdrop run does.
    assert not backdrop.dataset.run(root, tmp_path / "default", processes=2).failed


def test_every_setting_of_the_table_is_a_keyword_of_the_dataset_runner_and_checked():
    table = backdrop.settings()
    assert {s["keyword"] for s in table} >= {"training_frames", "epsilon", "noise", "z", "threshold", "smoothing",
                                            "smooth_window", "shadows", "cleanup", "threads"}
    chosen = backdrop.dataset.settings_of(**{s["keyword"]: s["default"] for s in table})
    assert chosen == {s["keyword"]: s["default"] for s in table}
    # The model's settings, and the threads it runs on, with the table's defaults.
    assert backdrop.model_defaults == {s["keyword"]: s["default"] for s in table
                                       if s["scope"] == "model" or s["keyword"] == "threads"}
    for s in table:
        if s["kind"] == "flag":
            with pytest.raises(TypeError, match=f"^{s['keyword']} must be True or False, got 1$"):
                backdrop.dataset.settings_of(**{s["keyword"]: 1})
        else:
            with pytest.raises(ValueError, match=f"^{s['keyword']} must be .*, got nan$"):
                backdrop.dataset.settings_of(**{s["keyword"]: float("nan")})
    with pytest.raises(ValueError, match="^z must be a number above 0, got -5$"):
        backdrop.dataset.settings_of(z=-5)
    # The model's own settings are keywords of BackgroundModel too, and reach the model.
    frames = numpy.stack(synthetic_scene(frames=12, seed=5))
    model = {s["keyword"]: s["default"] for s in table if s["scope"] == "model"}
    assert backdrop.BackgroundModel(**model).initialise(frames[:6]).apply(frames[6]).shape == frames.shape[1:3]
    # A 1 x 1 window leaves the map as it is; a 15 x 15 one averages the square away at first.
    smoothed = [backdrop.BackgroundModel(training_frames=6, smoothing=True, smooth_window=w, smooth_h=5.0,
                                         cleanup=False).initialise(frames[:6]) for w in (1, 15)]
    assert [numpy.count_nonzero(m.apply(frames[6])) for m in smoothed][1] == 0 < numpy.count_nonzero(
        backdrop.BackgroundModel(training_frames=6, cleanup=False).initialise(frames[:6]).apply(frames[6]))
    with pytest.raises(ValueError, match="^smooth_window must be an odd whole number from 1 to 31, got 4$"):
        backdrop.BackgroundModel(smooth_window=4)
    with pytest.raises(TypeError, match="unexpected keyword argument 'maps'"):
        backdrop.BackgroundModel(maps=True)
    with pytest.raises(TypeError, match="no setting named training_frame"):
        backdrop.dataset.settings_of(training_frame=5)


def test_task_keys_and_video_names_are_unique(tmp_path):
    keys = {backdrop.dataset.task_key(backdrop.dataset.Video(c, v, "x"), 1, "t") for c, v in
            (("a-b", "c"), ("a", "b-c"), ("a", "b/c"), ("a b", "c"))}
    assert len(keys) == 4
    root = tmp_path / "clips"
    os.makedirs(root)
    for name in ("street.avi", "street.mkv", "park.avi"):
        (root / name).write_bytes(b"")
    names = [v.name for v in backdrop.dataset.find_videos(root)]
    assert names == ["clips/park", "clips/street.avi", "clips/street.mkv"]


def test_an_output_folder_inside_the_root_is_refused(dataset, refused):
    refused(ValueError, "is inside the input folder", backdrop.dataset.run, dataset, dataset / "out")


def test_a_video_with_ground_truth_missing_is_scored_where_it_can_be_and_warned_about(tmp_path):
    root = tmp_path / "root"
    video, truth = synthetic_scene(frames=16, seed=3, with_truth=True)
    write_cdnet_video(root / "baseline" / "gappy", video, truth, 9)
    os.remove(root / "baseline" / "gappy" / "groundtruth" / "gt000009.png")
    table = backdrop.dataset.run(root, tmp_path / "out", training_frames=4, processes=1)
    assert not table.failed
    lines = table.warnings()
    assert "ground truth gt000009.png missing: 7 of the 8 frames of the temporal region (9 to 16) scored" in lines[0]
    on_disk = json.loads((tmp_path / "out" / "metrics.json").read_text())
    assert on_disk["videos"][0]["scored_frames"] == 7 and on_disk["videos"][0]["warnings"] == lines


BINARY = os.path.join(os.path.dirname(backdrop.__file__), "..", "..", "bin", "backdrop")


def command(*args):
    return subprocess.run([BINARY, *map(str, args)], capture_output=True, text=True,
                          errors="surrogateescape")


def files_of(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, names in os.walk(folder) for f in names)


def comparable(path):
    """The file's bytes, less how its run was made (date, command line, run
    time, memory: curves.json's "run" and the report's run details), which
    differ from one way of running to the next."""
    data = path.read_bytes()
    if path.name == "curves.json":
        record = json.loads(data)
        record.pop("run", None)
        return json.dumps(record).encode()
    if path.name == "report.html":
        return re.sub(rb'<section id="run-details">.*?</section>', b"", data, flags=re.S)
    return data


def test_run_root_run_dataset_and_dataset_run_write_the_same_files(tmp_path):
    root = tmp_path / "root"
    for category in ("baseline", "shadow"):
        assert command("synth", root / category / "street", "--category", category, "--frames", "16",
                       "--first-scored", "9").returncode == 0
    # Each run writes to a folder called out: the report's title is its name.
    outs = {way: tmp_path / way / "out" for way in ("run", "run-dataset", "local", "cluster")}
    assert command("run", root, "-o", outs["run"], "--train", 6, "-t", 1, "-q").returncode == 0
    assert command("run-dataset", root, "-o", outs["run-dataset"], "--train", 6, "-t", 1, "-j", 2).returncode == 0
    backdrop.dataset.run(root, outs["local"], training_frames=6, threads=1, processes=2)
    with loopback_cluster() as client:
        backdrop.dataset.run(root, outs["cluster"], client=client, training_frames=6, threads=1)
    expected = files_of(outs["run"])
    assert {"metrics.json", "results.csv", "report.html", "baseline/street/curves.json",
            "baseline/street/provenance.json", "shadow/street/report.html"} <= set(expected)
    for way, out in outs.items():
        assert files_of(out) == expected, way
        for name in expected:
            if name.endswith(".mp4"):    # the encoder's bytes vary from run to run
                continue
            assert comparable(out / name) == comparable(outs["run"] / name), (way, name)
    # Every link of every report leads to a file that is there.
    for page in [n for n in expected if n.endswith("report.html")]:
        html = (outs["run"] / page).read_text()
        import re
        from urllib.parse import unquote
        links = [unquote(l) for l in re.findall(r'(?:href|src)="([^"#:]+)"', html)]
        assert links or page != "report.html"
        for link in links:
            assert (outs["run"] / os.path.dirname(page) / link).exists(), (page, link)


def test_the_fast_precision_reaches_the_workers_of_every_way_of_running_a_dataset(tmp_path):
    root = tmp_path / "root"
    video = root / "baseline" / "street"
    assert command("synth", video, "--category", "baseline", "--frames", "16", "--first-scored", "9").returncode == 0
    common = ("--train", 6, "-t", 1, "--maps", "-q")

    def maps(folder):
        return [(folder / f"bg{t:06d}.png").read_bytes() for t in range(1, 17)]

    alone = {p: tmp_path / p for p in ("exact", "fast")}
    for precision, out in alone.items():
        assert command("run", video, "-o", out, *common, "--precision", precision).returncode == 0
    # The two arithmetics part on this scene, so the maps tell which one ran.
    assert maps(alone["exact"]) != maps(alone["fast"])
    outs = {way: tmp_path / way for way in ("run", "run-dataset", "local", "scheduler", "cluster")}
    assert command("run", root, "-o", outs["run"], *common, "-j", 2, "--precision", "fast").returncode == 0
    assert command("run-dataset", root, "-o", outs["run-dataset"], *common, "-j", 2,
                   "--precision", "fast").returncode == 0
    backdrop.dataset.run(root, outs["local"], processes=2, training_frames=6, threads=1, maps=True, precision="fast")
    with loopback_cluster() as client:
        done = command("run-dataset", root, "-o", outs["scheduler"], *common, "--precision", "fast",
                       "--scheduler", client.scheduler.address)
        assert done.returncode == 0, done.stderr
        backdrop.dataset.run(root, outs["cluster"], client=client, training_frames=6, threads=1, maps=True,
                             precision="fast")
    for way, out in outs.items():
        assert maps(out / "baseline" / "street") == maps(alone["fast"]), way
        provenance = json.loads((out / "baseline" / "street" / "provenance.json").read_text())
        assert provenance["settings"]["precision"] == "fast", way


@pytest.mark.parametrize("settings", [{"precision": "half"}, {"precision": "Fast"}, {"precision": None},
                                      {"precision": 1}])
def test_a_precision_other_than_exact_or_fast_is_refused_before_any_video_runs(dataset, tmp_path, settings):
    with pytest.raises(ValueError, match=f"^precision must be exact or fast, got {settings['precision']!r}$"):
        backdrop.dataset.run(dataset, tmp_path / "out", processes=1, **settings)
    assert not (tmp_path / "out").exists()


@pytest.fixture
def two_roots(tmp_path):
    """Two dataset roots holding a video of the same name, with other frames."""
    roots = []
    for name, seed in (("a", 21), ("b", 22)):
        video, truth = synthetic_scene(frames=12, seed=seed, with_truth=True)
        write_cdnet_video(tmp_path / name / "baseline" / "office", video, truth, 7)
        roots.append(tmp_path / name)
    return roots


@pytest.mark.parametrize("change, reason", [
    (None, None),
    ("other root", "its results were computed from "),
    ("touched frame", "its files changed since its results were computed"),
    ("extra frame", "its input holds 13 frames, its results were computed from 12"),
    ("other settings", "the settings differ: --epsilon 0.01 (was 0.005)"),
])
def test_resume_keeps_a_video_only_when_its_input_and_settings_are_unchanged(two_roots, tmp_path, change, reason):
    a, b = two_roots
    out = tmp_path / "out"
    first = backdrop.dataset.run(a, out, training_frames=4, processes=1)
    root, options = a, ["--train", 4]
    if change == "other root":
        root = b
    elif change == "touched frame":
        frame = a / "baseline" / "office" / "input" / "in000003.jpg"
        os.utime(frame, ns=(os.stat(frame).st_atime_ns, os.stat(frame).st_mtime_ns + 10**9))
    elif change == "extra frame":
        shutil.copy(a / "baseline" / "office" / "input" / "in000012.jpg", a / "baseline" / "office" / "input" /
                    "in000013.jpg")
    elif change == "other settings":
        options += ["--epsilon", 0.01]
    (out / "baseline" / "office" / "notes.txt").write_text("mine")     # not ours: stays through a rerun
    done = command("run", root, "-o", out, "--resume", "-q", *options)
    assert done.returncode == 0, done.stderr
    again = json.loads((out / "metrics.json").read_text())["videos"][0]
    if reason is None:
        assert "kept from the earlier run" in done.stdout and "(1 kept" in done.stdout
        assert "is run again" not in done.stderr
        assert again["confusion"] == json.loads((out / "baseline" / "office" / "metrics.json").read_text())[
            "confusion"]
        return
    assert f"backdrop: warning: baseline/office is run again: {reason}" in done.stderr, done.stderr
    assert "(0 kept" in done.stdout
    assert (out / "baseline" / "office" / "notes.txt").read_text() == "mine"
    provenance = json.loads((out / "baseline" / "office" / "provenance.json").read_text())
    assert provenance["input"] == str(root / "baseline" / "office")
    # The newest modification time, in ns since 1970, as the file system has it.
    inputs = (root / "baseline" / "office").rglob("*")
    assert provenance["newest_ns"] == max(os.stat(f).st_mtime_ns for f in inputs if f.is_file())
    if change == "other root":   # B's scores, not A's
        fresh = backdrop.dataset.run(b, tmp_path / "fresh", training_frames=4, processes=1)
        scores = [again["metrics"][m] for m in backdrop.dataset.METRICS]
        assert metrics(fresh.videos()["baseline/office"]) == scores != metrics(first.videos()["baseline/office"])


def test_one_unreadable_frame_fails_its_video_and_the_rest_run(dataset_with_a_broken_video, tmp_path):
    for jobs in (1, 2):
        out = tmp_path / f"out{jobs}"
        done = command("run", dataset_with_a_broken_video, "-o", out, "--train", TRAINING, "-j", jobs)
        assert done.returncode == 1, done.stderr
        assert "FAILED shadow/broken: " in done.stdout and "in000012.jpg" in done.stdout
        summary = json.loads((out / "metrics.json").read_text())
        assert [f"{v['category']}/{v['video']}" for v in summary["videos"]] == sorted(VIDEOS)
        assert list(summary["failed"]) == ["shadow/broken"] and "in000012.jpg" in summary["failed"]["shadow/broken"]
        assert (out / "report.html").exists() and (out / "shadow" / "hall" / "report.html").exists()
        assert not (out / "shadow" / "broken").exists()    # nothing of the failed attempt is left


@pytest.mark.parametrize("stop, status, jobs", [(signal.SIGINT, 130, 2), (signal.SIGTERM, 143, 1),
                                                (signal.SIGTERM, 143, 2)])
def test_a_stop_keeps_the_videos_done_writes_their_results_and_resume_runs_the_rest(tmp_path, stop, status, jobs):
    root, out = tmp_path / "root", tmp_path / "out"
    assert command("synth", root / "a" / "short", "--category", "baseline", "--frames", "10",
                   "--first-scored", "6").returncode == 0
    assert command("synth", root / "b" / "long", "--category", "baseline", "--frames", "600",
                   "--first-scored", "300").returncode == 0
    run = subprocess.Popen([BINARY, *map(str, ("run-dataset", root, "-o", out, "--train", 5, "-j", jobs, "-t", 1))],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    while not (out / "a" / "short" / "provenance.json").exists() and run.poll() is None:
        time.sleep(0.01)
    time.sleep(0.3)
    run.send_signal(stop)
    stdout, stderr = run.communicate(timeout=60)
    assert run.returncode == status, stderr
    assert "interrupted: 1 of 2 videos done" in stderr
    summary = json.loads((out / "metrics.json").read_text())
    assert [v["video"] for v in summary["videos"]] == ["short"] and summary["failed"] == {}
    assert not (out / "b" / "long").exists() and not os.listdir(out / "b")    # no attempt left behind
    again = command("run-dataset", root, "-o", out, "--train", 5, "--resume", "-t", 1)
    assert again.returncode == 0 and "2 of 2 videos done (1 kept from the earlier run)" in again.stdout


def test_what_a_dataset_leaves_out_or_scores_in_full_is_warned_about(tmp_path):
    root = tmp_path / "root"
    video, truth = synthetic_scene(frames=10, seed=6, with_truth=True)
    write_cdnet_video(root / "baseline" / "whole", video, truth, 6)
    os.remove(root / "baseline" / "whole" / "temporalROI.txt")
    write_cdnet_video(root / "baseline" / "framesless", video, truth, 6)
    shutil.rmtree(root / "baseline" / "framesless" / "input")
    done = command("run", root, "-o", tmp_path / "out", "--train", 4, "-q")
    assert done.returncode == 0, done.stderr
    assert (f"backdrop: warning: {root / 'baseline' / 'framesless'} has groundtruth/ but no input/in000001.jpg "
            "(or .png): left out of the dataset") in done.stderr
    assert (f"backdrop: warning: {root / 'baseline' / 'whole'} has no temporalROI.txt: every frame with ground "
            "truth is scored, 1 to 10, the training frames too") in done.stderr
    assert json.loads((tmp_path / "out" / "metrics.json").read_text())["videos"][0]["scored_frames"] == 10


def test_names_that_are_not_utf8_reach_every_summary(tmp_path):
    root = tmp_path / "root"
    category = os.fsdecode(b"caf\xe9")     # Latin-1 bytes, not UTF-8
    video, truth = synthetic_scene(frames=10, seed=7, with_truth=True)
    write_cdnet_video(root / "plain" / "street", video, truth, 6)
    os.rename(root / "plain", os.path.join(root, category))   # OpenCV writes UTF-8 names only
    done = command("run-dataset", root, "-o", tmp_path / "cli", "--train", 4, "-j", 2, "-q")
    assert done.returncode == 0, done.stderr
    table = backdrop.dataset.run(root, tmp_path / "py", training_frames=4, processes=1)
    assert list(table.videos()) == [f"{category}/street"]
    for out in ("cli", "py"):
        summary = json.loads((tmp_path / out / "metrics.json").read_text(encoding="utf-8"))
        assert os.fsencode(summary["videos"][0]["category"]) == b"caf\xe9"
        assert summary["overall"]["F-measure"] > 0.5


def test_a_second_run_into_an_output_folder_in_use_is_refused(dataset, tmp_path):
    out = tmp_path / "out"
    os.makedirs(out)
    holder = subprocess.Popen([sys.executable, "-c", "import sys, time; import backdrop._backdrop as b; "
                               "lock = b.lock_output_folder(sys.argv[1]); print('held', flush=True); time.sleep(60)",
                               str(out)], stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        with pytest.raises(ValueError) as error:
            backdrop.dataset.run(dataset, out, training_frames=TRAINING, processes=1)
        assert str(error.value) == f"{out} is in use by another backdrop run (pid {holder.pid})"
        assert os.listdir(out) == []
    finally:
        holder.kill()
        holder.wait()


def test_ctrl_c_stops_a_cluster_run_and_keeps_the_videos_done(tmp_path):
    root, out = tmp_path / "root", tmp_path / "out"
    assert command("synth", root / "a" / "short", "--category", "baseline", "--frames", "10",
                   "--first-scored", "6").returncode == 0
    assert command("synth", root / "b" / "long", "--category", "baseline", "--frames", "600",
                   "--first-scored", "300").returncode == 0
    # The cluster's worker processes start from a script of their own.
    script = tmp_path / "drive.py"
    script.write_text(
        "import sys\n"
        f"sys.path[:0] = [{os.path.dirname(__file__)!r}]\n"
        "from conftest import loopback_cluster\n"
        "import backdrop.dataset\n"
        "if __name__ == '__main__':\n"
        "    with loopback_cluster() as client:\n"
        "        try:\n"
        f"            backdrop.dataset.run({str(root)!r}, {str(out)!r}, client=client, training_frames=5, threads=1)\n"
        "        except KeyboardInterrupt:\n"
        "            sys.exit(130)\n")
    run = subprocess.Popen([sys.executable, str(script)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not (out / "a" / "short" / "provenance.json").exists() and run.poll() is None:
        time.sleep(0.01)
    time.sleep(0.3)
    run.send_signal(signal.SIGINT)
    assert run.wait(timeout=60) == 130
    summary = json.loads((out / "metrics.json").read_text())
    assert [v["video"] for v in summary["videos"]] == ["short"] and summary["failed"] == {}


def test_a_memory_budget_is_a_size_in_bytes_or_as_the_command_line_writes_it():
    assert backdrop.dataset.settings_of(max_memory="1.5G")["max_memory"] == 1536 * 2**20
    assert backdrop.dataset.settings_of(max_memory=4096)["max_memory"] == 4096
    with pytest.raises(ValueError, match=r"^max_memory must be a size such as 4G or 512M \(0: half of this "
                                         r"machine's memory\), got 4Q$"):
        backdrop.dataset.settings_of(max_memory="4Q")
