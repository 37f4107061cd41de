#!/usr/bin/python3
"""Detection quality of backdrop beside the seven background subtractors of
OpenCV (MOG2, KNN, and cv2.bgsegm's GSOC, LSBP, CNT, GMG, MOG), each with its
default parameters and run by `backdrop baseline` (one process a video, so a
randomised subtractor's masks do not follow what ran before it), on the
quick scenes (`backdrop synth`), the hard ones
(`backdrop synth --hard`) and the failure-mode ones (`backdrop synth
--modes`); the last two are made of the footage in --footage and skipped,
with a message, when that folder lacks it.

Backdrop runs with its defaults and with each variant of VARIANTS alone.
Every method is scored here from its masks, independently of the runner's
own metrics code: CDnet metrics, labels 85 and 170 and pixels outside
ROI.bmp not scored, 50 (shadow) counts as negative, frames of
temporalROI.txt only. The peers' shadow label 127 counts as background
(`backdrop baseline` writes it so). A peer's F-measure that differs from
its metrics.json is reported, and the script then exits 1. Scenes and
methods run in parallel processes, one per core.

usage: quality_peers.py BACKDROP_BINARY WORK_DIR [--footage DIR] [--json FILE]
                        [--variant NAME=OPTIONS ...] [--only-backdrop] [--defaults-only]
"""
import argparse
import glob
import json
import multiprocessing
import os
import subprocess
import sys

import cv2
import numpy as np

# Backdrop beside its defaults: each option alone.
VARIANTS = [
    ("backdrop", []),
    ("--no-ghosts", ["--no-ghosts"]),
    ("--no-shadows", ["--no-shadows"]),
    ("--no-relight", ["--no-relight"]),
    ("--noise-contrast 0", ["--noise-contrast", "0"]),
    ("--speck-area 0", ["--speck-area", "0"]),
]

# The peers by their names in the table, and as `backdrop baseline --method` names them.
PEERS = {"MOG2": "mog2", "KNN": "knn", "GSOC": "gsoc", "LSBP": "lsbp", "CNT": "cnt", "GMG": "gmg", "MOG": "mog"}


def confusion(masks, video):
    first, last = (int(v) for v in open(os.path.join(video, "temporalROI.txt")).read().split()[:2])
    roi = cv2.imread(os.path.join(video, "ROI.bmp"), cv2.IMREAD_GRAYSCALE)
    tp = fp = fn = tn = 0
    for t in range(first, last + 1):
        gt = cv2.imread(os.path.join(video, "groundtruth", "gt%06d.png" % t), cv2.IMREAD_GRAYSCALE)
        fg = masks(t)
        scored = (roi > 0) & (gt != 85) & (gt != 170)
        pos = scored & (gt == 255)
        neg = scored & (gt != 255)
        tp += int(np.count_nonzero(pos & fg))
        fn += int(np.count_nonzero(pos & ~fg))
        fp += int(np.count_nonzero(neg & fg))
        tn += int(np.count_nonzero(neg & ~fg))
    return tp, fp, fn, tn


def f_measure(c):
    tp, fp, fn, tn = c
    recall = tp / (tp + fn) if tp + fn else float("nan")
    precision = tp / (tp + fp) if tp + fp else float("nan")
    if not tp:
        return 0.0  # no true positive (also: no foreground marked at all)
    return 2 * precision * recall / (precision + recall)


def peer_score(job):
    """F-measure of a peer's masks from `backdrop baseline`, with a complaint
    when its metrics.json says otherwise (else None)."""
    binary, name, video, out = job
    subprocess.run([binary, "baseline", video, "-o", out, "--method", PEERS[name], "--force", "-q"], check=True,
                   stdout=subprocess.DEVNULL)
    c = confusion(lambda t: cv2.imread(os.path.join(out, "bin%06d.png" % t), cv2.IMREAD_GRAYSCALE) > 0, video)
    f = f_measure(c)
    with open(os.path.join(out, "metrics.json")) as file:
        recorded = json.load(file)["metrics"]["F-measure"]
    if c[0] and not abs(recorded - f) <= 1e-12 * f:
        return f, "%s on %s: metrics.json says F %r, its masks give %r" % (name, video, recorded, f)
    return f, None


def ours_score(job):
    masks_dir, video = job
    return f_measure(confusion(
        lambda t: cv2.imread(os.path.join(masks_dir, "bin%06d.png" % t), cv2.IMREAD_GRAYSCALE) > 0, video)), None


def videos_of(root):
    return sorted(glob.glob(os.path.join(root, "*", "*")))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary")
    parser.add_argument("work")
    parser.add_argument("--footage", default=os.path.join(os.path.dirname(__file__), "..", "..", "shared", "data"))
    parser.add_argument("--json", help="also write the table here")
    parser.add_argument("--variant", action="append", default=[], help="NAME=OPTIONS: a Backdrop variant of your own")
    parser.add_argument("--only-backdrop", action="store_true", help="leave out the peers")
    parser.add_argument("--defaults-only", action="store_true", help="backdrop with its defaults only (and --variant)")
    parser.add_argument("--sets", default="quick,hard,modes")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="processes at once (default: the cores)")
    args = parser.parse_args()
    variants = (VARIANTS[:1] if args.defaults_only else list(VARIANTS)) + [(v.split("=", 1)[0], v.split("=", 1)[1].split()) for v in args.variant]
    cores = max(1, args.jobs)

    sets = {}
    wanted = args.sets.split(",")
    if "quick" in wanted:
        quick = os.path.join(args.work, "quick")
        subprocess.run([args.binary, "synth", quick, "--force"], check=True, stdout=subprocess.DEVNULL)
        sets["quick"] = quick
    footage = os.path.abspath(args.footage)
    for set_name in ("hard", "modes"):
        if set_name not in wanted:
            continue
        if all(os.path.isfile(os.path.join(footage, f)) for f in ("vtest.avi", "tree.avi")):
            root = os.path.join(args.work, set_name)
            subprocess.run([args.binary, "synth", root, "--" + set_name, "--footage", footage, "--force"], check=True,
                           stdout=subprocess.DEVNULL)
            sets[set_name] = root
        else:
            print("%s set skipped: %s does not hold vtest.avi and tree.avi (give --footage DIR)" % (set_name, footage))

    jobs, keys = [], []
    for set_name, root in sets.items():
        for name, options in variants:
            out = os.path.join(args.work, "runs", set_name, name.strip("-").replace(" ", "_"))
            subprocess.run([args.binary, "run", root, "-o", out, "--force", "--no-preview", "--no-contact", "-q",
                            "-j", str(cores)] + options, check=True, stdout=subprocess.DEVNULL)
            for video in videos_of(root):
                rel = os.path.relpath(video, root)
                jobs.append((ours_score, (os.path.join(out, rel), video)))
                keys.append((set_name, rel, name))
        if not args.only_backdrop:
            for peer in PEERS:
                for video in videos_of(root):
                    rel = os.path.relpath(video, root)
                    out = os.path.join(args.work, "runs", set_name, "peers", peer, rel)
                    jobs.append((peer_score, (args.binary, peer, video, out)))
                    keys.append((set_name, rel, peer))
    with multiprocessing.Pool(cores) as pool:
        results = [pool.apply_async(f, (a,)) for f, a in jobs]
        scores, disagreements = {}, []
        for k, r in zip(keys, results):
            scores[k], complaint = r.get()
            if complaint:
                disagreements.append(complaint)

    methods = [n for n, _ in variants] + ([] if args.only_backdrop else list(PEERS))
    table = {}
    width = max(len(m) for m in methods) + 1
    for set_name in sets:
        scenes = sorted({k[1] for k in keys if k[0] == set_name})
        print("\n%s set: F-measure (CDnet metrics; peers' shadows (127) count as background)" % set_name)
        print("%-28s" % "scene" + "".join("%*s" % (width, m) for m in methods))
        for scene in scenes:
            print("%-28s" % scene.split("/")[0] + "".join("%*.4f" % (width, scores[(set_name, scene, m)]) for m in methods))
        means = {m: float(np.mean([scores[(set_name, s, m)] for s in scenes])) for m in methods}
        print("%-28s" % "mean" + "".join("%*.4f" % (width, means[m]) for m in methods))
        if not args.only_backdrop:
            best = max(PEERS, key=lambda p: means[p])
            print("best peer mean: %s %.4f; backdrop %.4f (%+.4f)" % (best, means[best], means["backdrop"],
                                                                      means["backdrop"] - means[best]))
            behind = [s.split("/")[0] for s in scenes
                      if scores[(set_name, s, "backdrop")] < max(scores[(set_name, s, p)] for p in PEERS)]
            print("scenes where a peer beats backdrop: %s" % (", ".join(behind) or "none"))
        table[set_name] = {"scenes": {s: {m: scores[(set_name, s, m)] for m in methods} for s in scenes},
                           "mean": means}
    if args.json:
        with open(args.json, "w") as f:
            json.dump(table, f, indent=1)
    for complaint in disagreements:
        print("quality_peers.py: " + complaint, file=sys.stderr)
    if disagreements:
        sys.exit(1)


if __name__ == "__main__":
    main()
