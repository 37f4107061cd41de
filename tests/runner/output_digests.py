#!/usr/bin/env python3
"""The command's outputs on a fixed set of scenes, as SHA-256 digests of every
file, against the digests recorded in output_digests.txt.

A change that reorganises code must leave every byte of every output alone:
scenes, masks, maps, previews, contact sheets, JSON, CSV and reports. A change
meant to alter outputs records the new digests in the same commit:

    python3 tests/runner/output_digests.py BUILD/bin/backdrop --footage DATA --update

Five things are normalised before hashing: the run time in a result.json
file is left out (the wall-clock time of its video), so are the digest and the
newest modification time in a provenance.json file (both follow the input
files' modification times, new for every scene written), so is how a video's run was made (curves.json's
"run" and the report's run details: date, command line, run time, memory),
so are the bytes of preview.mp4 (the encoder's output follows its thread
count), and the scratch folder the commands run in reads SCRATCH in JSON, CSV
and HTML files (run-dataset writes absolute input paths). Every run names its thread count,
so no file depends on the core count.

The hard scenes need the sample videos (--footage); without them their lines
are left out of the comparison and said so, as are run-dataset's without the
Python package.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
RECORDED = os.path.join(HERE, "output_digests.txt")

# (label, arguments after the binary, needs footage, needs the Python package)
RUNS = [
    ("scenes", ["synth", "scenes", "--frames", "40", "--first-scored", "20"], False, False),
    ("hard", ["synth", "hard", "--hard", "--footage", "FOOTAGE", "--frames", "30", "--first-scored", "15"], True, False),
    ("dataset", ["run", "scenes", "-o", "dataset", "-j", "2", "-t", "2", "-q"], False, False),
    ("tuned", ["run", "scenes/shadow/street", "-o", "tuned", "--maps", "--smooth", "--relight", "--warm-start",
               "-t", "3", "-q"], False, False),
    ("bare", ["run", "scenes/baseline/street", "-o", "bare", "--no-shadows", "--no-ghosts", "--no-cleanup",
              "--no-preview", "--no-contact", "--max-frames", "30", "--train", "10", "--noise", "9,16,25",
              "-t", "1", "-q"], False, False),
    ("hardrun", ["run", "hard/castShadow/street", "-o", "hardrun", "--maps", "-t", "2", "-q"], True, False),
    ("pydataset", ["run-dataset", "scenes", "-o", "pydataset", "-j", "2", "-t", "2", "-q"], False, True),
]


def digest(path, scratch):
    name = os.path.basename(path)
    with open(path, "rb") as f:
        data = f.read()
    if name.endswith((".json", ".csv", ".html")):
        data = data.replace(scratch.encode(), b"SCRATCH")
    # How a video's run was made (date, command line, run time, memory) differs from run to run.
    if name == "curves.json":
        record = json.loads(data)
        record.pop("run", None)
        data = json.dumps(record, sort_keys=True).encode()
    if name == "report.html":
        data = re.sub(rb'<section id="run-details">.*?</section>', b"", data, flags=re.S)
    # The H.264 encoder's bytes follow its thread count, that is the machine's
    # cores: a preview counts as written, its frames are checked elsewhere.
    if name == "preview.mp4":
        data = b"preview.mp4"
    dropped = {"result.json": ["seconds"], "provenance.json": ["digest", "newest_ns"]}.get(name)
    if dropped:
        record = json.loads(data)
        for key in dropped:
            record.pop(key, None)
        data = json.dumps(record, sort_keys=True).encode()
    return hashlib.sha256(data).hexdigest()


def digests_of(folder, label, scratch):
    lines = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            lines[label + "/" + os.path.relpath(path, folder)] = digest(path, scratch)
    return lines


def has_python_package(binary):
    probe = subprocess.run([binary, "run-dataset", "--help"], capture_output=True)
    return probe.returncode == 0


def produce(binary, scratch, footage_dir):
    produced, left_out = {}, []
    python = has_python_package(binary)
    footage = all(os.path.isfile(os.path.join(footage_dir, n)) for n in ("vtest.avi", "tree.avi"))
    for label, args, needs_footage, needs_python in RUNS:
        if (needs_footage and not footage) or (needs_python and not python):
            left_out.append(label)
            continue
        args = [footage_dir if x == "FOOTAGE" else x for x in args]
        done = subprocess.run([binary] + args, cwd=scratch, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit("backdrop %s failed (%d):\n%s%s" % (" ".join(args), done.returncode, done.stdout, done.stderr))
        produced.update(digests_of(os.path.join(scratch, label), label, scratch))
        if label == "dataset":
            # The report written again from the results alone.
            again = subprocess.run([binary, "report", "dataset"], cwd=scratch, capture_output=True, text=True)
            if again.returncode != 0:
                sys.exit("backdrop report dataset failed:\n" + again.stderr)
            produced["report-again/report.html"] = digest(os.path.join(scratch, "dataset", "report.html"), scratch)
    return produced, left_out


def read_recorded():
    recorded = {}
    with open(RECORDED) as f:
        for line in f:
            if line.strip():
                value, path = line.split(None, 1)
                recorded[path.strip()] = value
    return recorded


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary", help="the backdrop command")
    parser.add_argument("--update", action="store_true", help="record the digests of this build")
    parser.add_argument("--footage", default=os.path.join(HERE, "..", "..", "..", "shared", "data"),
                        help="folder of vtest.avi and tree.avi (default: shared/data beside the source tree)")
    parser.add_argument("--keep", help="run in this folder and keep it")
    a = parser.parse_args()
    binary = os.path.abspath(a.binary)
    scratch = a.keep or tempfile.mkdtemp(prefix="backdrop-digests-")
    os.makedirs(scratch, exist_ok=True)
    try:
        produced, left_out = produce(binary, scratch, os.path.abspath(a.footage))
    finally:
        if not a.keep:
            shutil.rmtree(scratch, ignore_errors=True)
    if a.update:
        if left_out:
            sys.exit("cannot record: %s left out (sample videos or Python package missing)" % ", ".join(left_out))
        with open(RECORDED, "w") as f:
            for path in sorted(produced):
                f.write("%s  %s\n" % (produced[path], path))
        print("recorded %d digests in %s" % (len(produced), RECORDED))
        return 0
    recorded = read_recorded()
    for label in left_out:
        print("left out (not available here): %s" % label)
        recorded = {p: v for p, v in recorded.items() if not p.startswith(label + "/")}
    changed = sorted(p for p in recorded if p in produced and produced[p] != recorded[p])
    missing = sorted(p for p in recorded if p not in produced)
    extra = sorted(p for p in produced if p not in recorded)
    for title, paths in (("changed", changed), ("no longer written", missing), ("new", extra)):
        for p in paths:
            print("%s: %s" % (title, p))
    if changed or missing or extra:
        print("%d of %d outputs differ from output_digests.txt; a change meant to alter outputs records them with "
              "--update" % (len(changed) + len(missing) + len(extra), len(recorded)))
        return 1
    print("%d outputs byte for byte as recorded" % len(recorded))
    return 0


if __name__ == "__main__":
    sys.exit(main())
