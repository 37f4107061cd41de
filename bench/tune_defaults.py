#!/usr/bin/python3
"""How the defaults of `backdrop run` are chosen: every scene of our sets
(the quick ones of `backdrop synth`, and with --footage DIR, the folder
holding vtest.avi and tree.avi, the hard ones and the failure-mode ones)
is run with the defaults and with one setting changed at a time, and each
variant is judged by one rule:

    a value becomes the default when it raises the mean F-measure over all
    the scenes (by any amount) and loses at most 0.01 on every single scene.

The table shows per variant the mean F, its change, the scene it costs
most and by how much, and the verdict; --per-scene adds the change on
every scene. --base "OPTIONS" judges against other settings than the
defaults (to try a candidate together with one already taken).

usage: tune_defaults.py BACKDROP_BINARY WORK_DIR [--footage DIR] [--base=OPTIONS] [--jobs N] [--parallel N]
                        [--threads N] [--json FILE] [--per-scene] [--only=NAME ...]
"""
import argparse
import concurrent.futures
import json
import os
import subprocess

MAX_LOSS = 0.01

VARIANTS = [
    # The steps of the failure modes first, then every older setting again.
    ("--noise-contrast 0", ["--noise-contrast", "0"]),
    ("--noise-contrast 4.5", ["--noise-contrast", "4.5"]),
    ("--noise-contrast 6", ["--noise-contrast", "6"]),
    ("--noise-from-clip 2", ["--noise-from-clip", "2"]),
    ("--speck-area 0", ["--speck-area", "0"]),
    ("--speck-area 16", ["--speck-area", "16"]),
    ("--speck-area 20", ["--speck-area", "20"]),
    ("--no-speck-opening", ["--no-speck-opening"]),
    ("--no-relight", ["--no-relight"]),
    ("--relight-min 0.02", ["--relight-min", "0.02"]),
    ("--relight-min 0.1", ["--relight-min", "0.1"]),
    ("--ghost-young 0.05", ["--ghost-young", "0.05"]),
    ("--ghost-young 0.15", ["--ghost-young", "0.15"]),
    ("--no-ghosts", ["--no-ghosts"]),
    ("--no-shadows", ["--no-shadows"]),
    ("--no-shadow-regions", ["--no-shadow-regions"]),
    ("--no-cleanup", ["--no-cleanup"]),
    ("--warm-start", ["--warm-start"]),
    ("--noise 4", ["--noise", "4"]),
    ("--noise 9", ["--noise", "9"]),
    ("--noise 25", ["--noise", "25"]),
    ("--threshold 0.3", ["--threshold", "0.3"]),
    ("--threshold 0.7", ["--threshold", "0.7"]),
    ("--epsilon 0.002", ["--epsilon", "0.002"]),
    ("--epsilon 0.01", ["--epsilon", "0.01"]),
    ("--z 50", ["--z", "50"]),
    ("--z 1000", ["--z", "1000"]),
    ("--train 25", ["--train", "25"]),
    ("--train 50", ["--train", "50"]),
    ("--smooth", ["--smooth"]),
    ("--shadow-ratio 0.3,0.8", ["--shadow-ratio", "0.3,0.8"]),
    ("--shadow-ratio 0.4,0.9", ["--shadow-ratio", "0.4,0.9"]),
    ("--shadow-chroma 0.05", ["--shadow-chroma", "0.05"]),
    ("--shadow-chroma 0.15", ["--shadow-chroma", "0.15"]),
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


def scores(binary, sets, work, options, jobs, threads=0):
    """F-measure per (set, scene) of one run over every set; None when a run fails (its message printed)."""
    out = {}
    for set_name, root in sets.items():
        folder = os.path.join(work, set_name)
        run = subprocess.run([binary, "run", root, "-o", folder, "--force", "--no-preview", "--no-contact", "-q",
                              "-j", str(jobs), "-t", str(threads)] + options, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if run.returncode:
            said = run.stderr.strip().splitlines() or ["exit status %d" % run.returncode]
            print("tune_defaults: %s fails on the %s set: %s" % (" ".join(options), set_name, said[0]), flush=True)
            return None
        with open(os.path.join(folder, "metrics.json")) as f:
            summary = json.load(f)
        if summary.get("failed"):
            raise SystemExit("tune_defaults: videos failed with %s: %s" % (" ".join(options), summary["failed"]))
        for scene, m in summary["categories"].items():
            out[(set_name, scene)] = m["F-measure"]
    return out


def judge(base, variant):
    """(mean of the variant, change of the mean, worst scene, its change, verdict) by the rule."""
    keys = sorted(base)
    deltas = {k: variant[k] - base[k] for k in keys}
    mean = sum(variant[k] for k in keys) / len(keys)
    change = sum(deltas.values()) / len(keys)
    worst = min(keys, key=lambda k: deltas[k])
    verdict = "default" if change > 0 and deltas[worst] >= -MAX_LOSS else \
        ("loses %.4f on %s" % (-deltas[worst], worst[1]) if change > 0 else ("no change" if change == 0 else "lowers the mean"))
    return mean, change, worst, deltas[worst], verdict


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary")
    parser.add_argument("work")
    parser.add_argument("--footage", help="folder holding vtest.avi and tree.avi (the hard and failure-mode sets)")
    parser.add_argument("--base", default="", help="options to judge against instead of the defaults")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="videos of a set run at once")
    parser.add_argument("--parallel", type=int, default=1, help="variants run at once")
    parser.add_argument("--threads", type=int, default=0, help="threads of each video (0: the run's own choice)")
    parser.add_argument("--json", help="also write every score here")
    parser.add_argument("--per-scene", action="store_true", help="print the change on every scene too")
    parser.add_argument("--only", action="append", default=[], metavar="NAME",
                        help="a variant to try, by its name in the table (--only='--relight'); default: all")
    args = parser.parse_args()
    base = args.base.split()
    sets = {"quick": os.path.join(args.work, "quick")}
    subprocess.run([args.binary, "synth", sets["quick"], "--force"], check=True, stdout=subprocess.DEVNULL)
    if args.footage:
        for set_name in ("hard", "modes"):
            sets[set_name] = os.path.join(args.work, set_name)
            subprocess.run([args.binary, "synth", sets[set_name], "--" + set_name, "--footage", args.footage,
                            "--force"], check=True, stdout=subprocess.DEVNULL)
    reference = scores(args.binary, sets, os.path.join(args.work, "runs", "defaults"), base, args.jobs, args.threads)
    if reference is None:
        raise SystemExit(1)
    keys = sorted(reference)
    mean0 = sum(reference.values()) / len(reference)
    print("rule: a value becomes the default when it raises the mean F over all %d scenes and loses at most %.2f "
          "on each" % (len(keys), MAX_LOSS))
    print("%-26s %8s %8s  %-34s %s" % ("variant", "mean F", "change", "worst scene (change)", "verdict"))
    print("%-26s %8.4f %8s  %-34s %s" % ("defaults" + (" + " + args.base if args.base else ""), mean0, "", "", ""),
          flush=True)
    table = {"base": args.base, "scenes": {"/".join(k): v for k, v in reference.items()}, "variants": {}}
    tried = [(n, o) for n, o in VARIANTS if not args.only or n in args.only]

    def report(name, got):
        if got is None:
            print("%-26s %8s %8s  %-34s %s" % (name, "", "", "", "cannot run"), flush=True)
            return
        mean, change, worst, loss, verdict = judge(reference, got)
        print("%-26s %8.4f %+8.4f  %-34s %s" % (name, mean, change, "%s/%s (%+.4f)" % (worst[0], worst[1], loss),
                                                verdict), flush=True)
        if args.per_scene:
            print("    " + " ".join("%s %+.4f" % (k[1], got[k] - reference[k]) for k in keys), flush=True)
        table["variants"][name] = {"/".join(k): v for k, v in got.items()}

    with concurrent.futures.ThreadPoolExecutor(max(1, args.parallel)) as pool:
        runs = [pool.submit(scores, args.binary, sets, os.path.join(args.work, "runs", "v%d" % i),
                            merged(base, o), args.jobs, args.threads) for i, (_, o) in enumerate(tried)]
        # In the table's order, each as soon as it and those above it are done.
        for (name, _), run in zip(tried, runs):
            report(name, run.result())
    if args.json:
        with open(args.json, "w") as f:
            json.dump(table, f, indent=1)


if __name__ == "__main__":
    main()
