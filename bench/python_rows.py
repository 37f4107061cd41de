"""The Python rows of backdrop-bench-table: milliseconds a frame of
BackgroundModel.apply and of OpenCV's MOG2 apply, in this one process, on
the same frames (640 x 480 unless --size says otherwise), each measured in
turn within every repetition so that their ratios see the same load.
Prints one `key milliseconds` line per row; the table divides them.
--models keeps the named models only (MOG2 is always timed).

    PYTHONPATH=build/python /usr/bin/python3 bench/python_rows.py [--frames N] [--reps R] [--size WxH]
        [--models pyapply,pyapplyfast]
"""
import argparse
import statistics
import time

import cv2
import numpy

import backdrop

from python_apply import frames_640x480

# The models timed: name -> BackgroundModel keywords. "bare" is the update
# and the threshold alone; the others add one default step to it, or are
# the defaults with relight on top.
BARE = dict(shadows=False, cleanup=False, ghosts=False, relight=False)
MODELS = {
    "pyapply": {},
    "pyapplybare": BARE,
    "pyapplyghosts": dict(BARE, ghosts=True),
    "pyapplyshadows": dict(BARE, shadows=True),
    "pyapplycleanup": dict(BARE, cleanup=True),
    "pyapplyrelight": dict(relight=True),
    "pyapply1": dict(threads=1),
    "pyapplyfast": dict(precision="fast"),
}


def made(keywords, train):
    try:
        return backdrop.BackgroundModel(**keywords).initialise(numpy.stack(train))
    except TypeError:
        return None  # a keyword this build does not have yet: the row is left out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames", type=int, default=24)
    parser.add_argument("--training", type=int, default=20)
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--size", default="640x480")
    parser.add_argument("--models", default=",".join(list(MODELS) + ["pyapplymany"]))
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    frames = frames_640x480(args.training + args.frames * args.reps)
    if (width, height) != (640, 480):
        frames = [cv2.resize(f, (width, height), interpolation=cv2.INTER_LINEAR) for f in frames]
    train, run = frames[:args.training], frames[args.training:]
    wanted = args.models.split(",")
    models = {name: made(keywords, train) for name, keywords in MODELS.items() if name in wanted}
    # apply_many on the same chunks, when this build has it.
    if "pyapplymany" in wanted and hasattr(backdrop.BackgroundModel, "apply_many"):
        models["pyapplymany"] = made({}, train)
    mog2 = cv2.createBackgroundSubtractorMOG2()
    for frame in train:
        mog2.apply(frame)
    mog2one = cv2.createBackgroundSubtractorMOG2()
    for frame in train:
        mog2one.apply(frame)

    def timed(apply, chunk):
        start = time.perf_counter()
        apply(chunk)
        return 1000.0 * (time.perf_counter() - start) / len(chunk)

    samples = {}
    for r in range(args.reps):
        chunk = run[r * args.frames:(r + 1) * args.frames]
        for name, model in models.items():
            if model is None:
                continue
            if name == "pyapplymany":
                samples.setdefault(name, []).append(timed(lambda c: model.apply_many(numpy.stack(c)), chunk))
            else:
                samples.setdefault(name, []).append(timed(lambda c: [model.apply(f) for f in c], chunk))
        samples.setdefault("pymog2", []).append(timed(lambda c: [mog2.apply(f) for f in c], chunk))
        threads = cv2.getNumThreads()
        cv2.setNumThreads(1)
        samples.setdefault("pymog21", []).append(timed(lambda c: [mog2one.apply(f) for f in c], chunk))
        cv2.setNumThreads(threads)
    for name, values in samples.items():
        print(name, statistics.median(values))


if __name__ == "__main__":
    main()
