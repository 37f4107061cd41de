"""The backdrop command as a newcomer meets it: its version, its usage line,
mistyped options, and -j on one video."""
import os
import subprocess

import pytest

import backdrop

BINARY = os.path.abspath(os.path.join(os.path.dirname(backdrop.__file__), "..", "..", "bin", "backdrop"))


def command(*words):
    return subprocess.run([BINARY] + list(words), capture_output=True, text=True)


def test_the_version_is_the_package_s_and_the_project_s():
    done = command("--version")
    assert done.returncode == 0 and done.stdout.strip() == f"backdrop {backdrop.__version__}"
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")) as f:
        project = next(line.split()[2] for line in f if line.startswith("project(Backdrop VERSION"))
    assert backdrop.__version__ == project


def test_the_usage_line_names_backdrop_not_its_path():
    for words in (["--help"], ["run", "--help"]):
        done = command(*words)
        assert done.returncode == 0
        usage = next(line for line in done.stdout.splitlines() if line.startswith("Usage:"))
        assert usage.startswith("Usage: backdrop") and BINARY not in done.stdout


@pytest.mark.parametrize("words, meant", [
    (["run", "in", "-o", "out", "--threshhold", "0.5"], "--threshold"),
    (["run", "in", "-o", "out", "--epsilom=0.01"], "--epsilon"),
    (["run", "in", "-o", "out", "--no-cleanpu"], "--no-cleanup"),
    (["run", "in", "-o", "out", "--shadow-ration", "0.4,0.8"], "--shadow-ratio"),
    (["synth", "out", "--frame", "30"], "--frames"),
])
def test_a_mistyped_option_gets_the_option_meant(words, meant):
    done = command(*words)
    assert done.returncode == 1
    first = done.stderr.splitlines()[0]
    assert first.startswith("backdrop: error: no option ") and first.endswith(f"did you mean {meant}?"), done.stderr


def test_jobs_on_one_video_warn_that_it_runs_alone(tmp_path):
    import cv2
    from conftest import synthetic_scene

    frames = tmp_path / "frames"
    frames.mkdir()
    for t, frame in enumerate(synthetic_scene(frames=12), start=1):
        cv2.imwrite(str(frames / f"f{t}.png"), frame)
    done = command("run", str(frames), "-o", str(tmp_path / "out"), "-j", "4", "--no-preview", "-q")
    assert done.returncode == 0, done.stderr
    assert f"backdrop: warning: -j 4 runs the videos of a dataset side by side; {frames} is one video" in done.stderr
    quiet = command("run", str(frames), "-o", str(tmp_path / "alone"), "--no-preview", "-q")
    assert "-j" not in quiet.stderr


def test_a_run_cut_short_by_max_frames_says_what_the_whole_input_trains_on(tmp_path):
    import cv2
    from conftest import synthetic_scene

    frames = tmp_path / "frames"
    frames.mkdir()
    for t, frame in enumerate(synthetic_scene(frames=60, rows=12, cols=16), start=1):
        cv2.imwrite(str(frames / f"f{t}.png"), frame)
    cut = command("run", str(frames), "-o", str(tmp_path / "cut"), "--max-frames", "20", "--no-preview")
    assert cut.returncode == 0, cut.stderr
    assert "20 frames (16 x 12, trained on 10; the whole input trains on 30)" in cut.stdout
    whole = command("run", str(frames), "-o", str(tmp_path / "whole"), "--no-preview")
    assert "60 frames (16 x 12, trained on 30)" in whole.stdout
    same = command("run", str(frames), "-o", str(tmp_path / "same"), "--max-frames", "20", "--train", "5",
                   "--no-preview")
    assert "20 frames (16 x 12, trained on 5)" in same.stdout
