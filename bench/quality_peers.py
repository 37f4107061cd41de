#!/usr/bin/python3
"""Detection quality of backdrop beside OpenCV's MOG2 and KNN.

Writes the synthetic scenes (backdrop synth), runs `backdrop run` on them
with its defaults and with --shadows, runs cv2.createBackgroundSubtractorMOG2() and
cv2.createBackgroundSubtractorKNN() with default parameters on the same
frames, and scores all three with the CDnet metrics (labels 85 and 170 and
pixels outside ROI.bmp not scored, 50 counts as negative, frames of
temporalROI.txt only). MOG2 and KNN mark shadows 127: those pixels count as
background, as the peers mean them. Scores are computed here from the masks
on disk, independently of the runner's own metrics code.

usage: quality_peers.py BACKDROP_BINARY WORK_DIR [extra backdrop run options...]
"""
import glob
import os
import subprocess
import sys

import cv2
import numpy as np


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
    return 2 * precision * recall / (precision + recall) if precision + recall else float("nan")


def peer_masks(create, video):
    subtractor = create()
    frames = sorted(glob.glob(os.path.join(video, "input", "in*.jpg")))
    out = {}
    for i, f in enumerate(frames, start=1):
        m = subtractor.apply(cv2.imread(f))
        out[i] = m == 255  # 127 (shadow) counts as background
    return lambda t: out[t]


def main():
    binary, work = sys.argv[1], sys.argv[2]
    extra = sys.argv[3:]
    scenes = os.path.join(work, "scenes")
    subprocess.run([binary, "synth", scenes, "--force"], check=True, stdout=subprocess.DEVNULL)
    variants = [("backdrop", []), ("--shadows", ["--shadows"])]
    for name, options in variants:
        subprocess.run([binary, "run", scenes, "-o", os.path.join(work, name.strip("-")), "--force", "--no-preview",
                        "-j", str(os.cpu_count() or 2)] + options + extra, check=True, stdout=subprocess.DEVNULL)
    rows = []
    for video in sorted(glob.glob(os.path.join(scenes, "*", "*"))):
        category = os.path.basename(os.path.dirname(video))
        scores = []
        for name, _ in variants:
            ours_dir = os.path.join(work, name.strip("-"), category, os.path.basename(video))
            ours = lambda t, d=ours_dir: cv2.imread(os.path.join(d, "bin%06d.png" % t), cv2.IMREAD_GRAYSCALE) > 0
            scores.append(f_measure(confusion(ours, video)))
        for create in (cv2.createBackgroundSubtractorMOG2, cv2.createBackgroundSubtractorKNN):
            scores.append(f_measure(confusion(peer_masks(create, video), video)))
        rows.append((category, scores))
    print("F-measure on the synthetic scenes (CDnet metrics; MOG2/KNN shadows (127) count as background)")
    print("%-26s %9s %10s %9s %9s" % ("category", "backdrop", "--shadows", "MOG2", "KNN"))
    for category, s in rows:
        print("%-26s %9.4f %10.4f %9.4f %9.4f" % (category, *s))
    means = [float(np.nanmean([r[1][i] for r in rows])) for i in range(4)]
    print("%-26s %9.4f %10.4f %9.4f %9.4f" % ("overall (mean)", *means))


if __name__ == "__main__":
    main()
