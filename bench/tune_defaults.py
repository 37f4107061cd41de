#!/usr/bin/python3
"""How the defaults of `backdrop run` were chosen: the synthetic scenes of
every category are run with one setting changed at a time from the
defaults, and the F-measure (CDnet averaging: per category, then the mean of
the categories) is printed for each variant.

With --footage DIR (the folder holding vtest.avi and tree.avi) the hard
scenes (`backdrop synth --hard`) are run too, and "overall" is the mean of
the two sets' overall F-measures.

usage: tune_defaults.py BACKDROP_BINARY WORK_DIR [--footage DIR] [--base "OPTIONS"] [variant-name ...]
"""
import json
import os
import subprocess
import sys

VARIANTS = [
    ("defaults", []),
    ("--train 25", ["--train", "25"]),
    ("--train 50", ["--train", "50"]),
    ("--epsilon 0.002", ["--epsilon", "0.002"]),
    ("--epsilon 0.005", ["--epsilon", "0.005"]),
    ("--epsilon 0.01", ["--epsilon", "0.01"]),
    ("--epsilon 0.02", ["--epsilon", "0.02"]),
    ("--epsilon 0.05", ["--epsilon", "0.05"]),
    ("--noise 9", ["--noise", "9"]),
    ("--noise 25", ["--noise", "25"]),
    ("--noise 36", ["--noise", "36"]),
    ("--z 50", ["--z", "50"]),
    ("--z 200", ["--z", "200"]),
    ("--z 1000", ["--z", "1000"]),
    ("--threshold 0.3", ["--threshold", "0.3"]),
    ("--threshold 0.7", ["--threshold", "0.7"]),
    ("--threshold 0.9", ["--threshold", "0.9"]),
    ("--smooth", ["--smooth"]),
    ("--no-smooth", ["--no-smooth"]),
    ("--smooth-window 3", ["--smooth", "--smooth-window", "3"]),
    ("--smooth-window 7", ["--smooth", "--smooth-window", "7"]),
    ("--smooth-h 0.1", ["--smooth", "--smooth-h", "0.1"]),
    ("--smooth-h 1", ["--smooth", "--smooth-h", "1"]),
    ("--smooth-h 2", ["--smooth", "--smooth-h", "2"]),
    ("--smooth-h 4", ["--smooth", "--smooth-h", "4"]),
    ("--cleanup", ["--cleanup"]),
    ("--no-cleanup", ["--no-cleanup"]),
    ("--shadows", ["--shadows"]),
    ("--no-shadows", ["--no-shadows"]),
    ("--shadow-ratio 0.5,0.8", ["--shadows", "--shadow-ratio", "0.5,0.8"]),
    ("--shadow-ratio 0.3,0.95", ["--shadows", "--shadow-ratio", "0.3,0.95"]),
    ("--shadow-chroma 0.05", ["--shadows", "--shadow-chroma", "0.05"]),
    ("--shadow-chroma 0.15", ["--shadows", "--shadow-chroma", "0.15"]),
    ("--shadow-texture -1", ["--shadows", "--shadow-texture", "-1"]),
    ("--shadow-texture 0.5", ["--shadows", "--shadow-texture", "0.5"]),
    ("--no-ghosts", ["--no-ghosts"]),
    ("--warm-start", ["--warm-start"]),
    ("--relight", ["--relight"]),
    ("--no-shadow-regions", ["--no-shadow-regions"]),
]


def merged(base, options):
    """base with the options that `options` sets again replaced by them."""
    def pairs(words):
        out, i = [], 0
        while i < len(words):
            if i + 1 < len(words) and not words[i + 1].startswith("--"):
                out.append(words[i:i + 2])
                i += 2
            else:
                out.append(words[i:i + 1])
                i += 1
        return out
    names = {p[0] for p in pairs(options)}
    negations = {n.replace("--no-", "--") if n.startswith("--no-") else "--no-" + n[2:] for n in names}
    kept = [p for p in pairs(base) if p[0] not in names and p[0] not in negations]
    return [w for p in kept for w in p] + options


def main():
    binary, work = sys.argv[1], sys.argv[2]
    rest = sys.argv[3:]
    base, footage = [], None
    while rest[:1] in (["--base"], ["--footage"]):
        if rest[0] == "--base":
            base = rest[1].split()
        else:
            footage = rest[1]
        rest = rest[2:]
    wanted = set(rest)
    sets = {"quick": os.path.join(work, "scenes")}
    subprocess.run([binary, "synth", sets["quick"], "--force"], check=True, stdout=subprocess.DEVNULL)
    if footage:
        sets["hard"] = os.path.join(work, "hard")
        subprocess.run([binary, "synth", sets["hard"], "--hard", "--footage", footage, "--force"], check=True,
                       stdout=subprocess.DEVNULL)
    header = False
    for name, options in VARIANTS:
        if wanted and name not in wanted:
            continue
        summaries = {}
        for set_name, scenes in sets.items():
            out = os.path.join(work, "tune", set_name)
            subprocess.run([binary, "run", scenes, "-o", out, "--force", "--no-preview", "-j", str(os.cpu_count() or 2)]
                           + merged(base, options), check=True, stdout=subprocess.DEVNULL)
            summaries[set_name] = json.load(open(os.path.join(out, "metrics.json")))
        columns = [(s, c) for s in sets for c in summaries[s]["categories"]]
        if not header:
            print("%-26s %8s " % ("variant", "overall") + " ".join("%8s" % c[:8] for _, c in columns))
            header = True
        overall = sum(summaries[s]["overall"]["F-measure"] for s in sets) / len(sets)
        print("%-26s %8.4f " % (name, overall) +
              " ".join("%8.4f" % summaries[s]["categories"][c]["F-measure"] for s, c in columns), flush=True)


if __name__ == "__main__":
    main()
