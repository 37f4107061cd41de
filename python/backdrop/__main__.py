"""python3 -m backdrop run-dataset ROOT -o OUT [--scheduler ADDRESS] ..."""
import argparse
import sys

from . import TRAINING_FRAMES, _DEFAULTS


def noise(text):
    values = [float(v) for v in text.split(",")]
    if len(values) not in (1, 3):
        raise argparse.ArgumentTypeError("one variance or three: red,green,blue")
    return tuple(values * 3 if len(values) == 1 else values)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="backdrop", description="Backdrop from Python.")
    commands = parser.add_subparsers(dest="command", required=True)
    dataset = commands.add_parser(
        "run-dataset", help="every video of a dataset root, one task per video",
        description="Runs every video of ROOT (CDnet category/video folders, or a folder of video files) and "
                    "writes masks, results.json and results.csv to OUT. Videos whose results are complete "
                    "are skipped; a failing video is retried once, then reported.")
    dataset.add_argument("root", help="dataset root")
    dataset.add_argument("-o", "--out", required=True, help="output folder")
    dataset.add_argument("--scheduler", metavar="ADDRESS",
                         help="Dask scheduler (e.g. tcp://host:8786); without it, local processes")
    dataset.add_argument("-j", "--processes", type=int, default=None,
                         help="local processes at a time (default: the core count)")
    dataset.add_argument("--training-frames", type=int, default=None,
                         help=f"frames Mirosk trains on (default {TRAINING_FRAMES}, or half of a shorter video)")
    dataset.add_argument("--epsilon", type=float, default=_DEFAULTS["epsilon"],
                         help=f"step size of the update (default {_DEFAULTS['epsilon']})")
    dataset.add_argument("--noise", type=noise, default=_DEFAULTS["noise"],
                         help=f"noise variance added to the covariance, one value or red,green,blue "
                              f"(default {_DEFAULTS['noise'][0]:g})")
    dataset.add_argument("--z", type=float, default=_DEFAULTS["z"],
                         help=f"foreground frames before a pixel restarts (default {_DEFAULTS['z']:g})")
    dataset.add_argument("--threshold", type=float, default=_DEFAULTS["threshold"],
                         help=f"foreground below this background responsibility (default {_DEFAULTS['threshold']})")
    args = parser.parse_args(argv)

    from . import dataset as datasets

    def report(name, result, message):
        if result is not None:
            print(f"  {name}: {result['frames']} frames, {result['seconds']:.1f} s", file=sys.stderr, flush=True)
        else:
            print(f"  {name}: FAILED: {message}", file=sys.stderr, flush=True)

    client = None
    if args.scheduler:
        from distributed import Client

        client = Client(args.scheduler)
    try:
        table = datasets.run(args.root, args.out, client=client, processes=args.processes,
                             training_frames=args.training_frames, epsilon=args.epsilon, noise=args.noise,
                             z=args.z, threshold=args.threshold, progress=report)
    except (OSError, ValueError, TypeError) as error:
        print(f"backdrop run-dataset: {error}", file=sys.stderr)
        return 2
    finally:
        if client is not None:
            client.close()
    print(table)
    done = len(table.videos())
    print(f"{done} videos ({len(table.skipped)} already done), {len(table.failed)} failed, "
          f"{table.seconds:.1f} s; results in {args.out}/results.json and results.csv")
    return 1 if table.failed else 0


if __name__ == "__main__":
    sys.exit(main())
