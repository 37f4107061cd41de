"""The dataset runner behind `backdrop run-dataset`, which parses and checks
the options of `backdrop run` and hands them over as JSON:

    python3 -m backdrop run-dataset ROOT -o OUT --settings JSON [--scheduler ADDRESS] [-j N] [--force | --resume] [--quiet]

JSON holds the settings under their Python keywords (backdrop.settings()).
"""
import argparse
import signal
import sys

from . import _backdrop


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        print(f"backdrop: error: {message}", file=sys.stderr)
        sys.exit(1)


def main(argv=None):
    parser = _Parser(prog="backdrop", description="Backdrop's dataset runner; use backdrop run-dataset --help.")
    commands = parser.add_subparsers(dest="command", required=True, parser_class=_Parser)
    dataset = commands.add_parser("run-dataset", help="every video of a dataset root, one task per video")
    dataset.add_argument("root")
    dataset.add_argument("-o", "--output", required=True)
    dataset.add_argument("--settings", default="{}", help="the run settings as JSON, under their Python keywords")
    dataset.add_argument("--scheduler", metavar="ADDRESS")
    dataset.add_argument("-j", "--jobs", type=int, default=None)
    dataset.add_argument("--force", action="store_true")
    dataset.add_argument("--resume", action="store_true")
    dataset.add_argument("-q", "--quiet", action="store_true")
    args = parser.parse_args(argv)

    from . import dataset as datasets

    def report(name, frames, message):
        if not args.quiet:
            print(f"  {name}: {frames} frames" if frames is not None else f"  {name}: FAILED: {message}", flush=True)

    # SIGTERM stops the run as Ctrl-C does: the videos done are kept.
    def terminate(number, frame):
        raise _Terminated()

    signal.signal(signal.SIGTERM, terminate)
    client = None
    try:
        settings = _backdrop.settings_from_json(args.settings)
        if args.scheduler:
            from distributed import Client

            client = Client(args.scheduler)
        table = datasets.run(args.root, args.output, client=client, processes=args.jobs, progress=report,
                             force=args.force, resume=args.resume, **settings)
    except (OSError, ValueError, TypeError) as error:
        print(f"backdrop: error: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt as stop:
        print(f"backdrop: interrupted; the results of the videos done are in {args.output}/metrics.json; "
              "--resume runs the rest", file=sys.stderr)
        return 143 if isinstance(stop, _Terminated) else 130
    finally:
        if client is not None:
            client.close()
    if not args.quiet:
        print(table)
    print(f"backdrop: {len(table.videos())} videos done ({len(table.skipped)} kept from the earlier run), "
          f"{len(table.failed)} failed, {table.seconds:.1f} s; results in {args.output}/metrics.json and results.csv")
    for line in table.warnings():
        print(f"backdrop: warning: {line}", file=sys.stderr)
    return 1 if table.failed else 0


class _Terminated(KeyboardInterrupt):
    pass


if __name__ == "__main__":
    sys.exit(main())
