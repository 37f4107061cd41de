"""The dataset runner behind `backdrop run-dataset`, which parses and checks
the options of `backdrop run` and hands them over as JSON:

    python3 -m backdrop run-dataset ROOT -o OUT --settings JSON [--scheduler ADDRESS] [-j N] [--force] [--quiet]

JSON holds the settings under their Python keywords (backdrop.settings()).
"""
import argparse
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
    dataset.add_argument("-q", "--quiet", action="store_true")
    args = parser.parse_args(argv)

    from . import dataset as datasets

    def report(name, result, message):
        if args.quiet:
            return
        if result is not None:
            print(f"  {name}: {result['frames']} frames, {result['seconds']:.1f} s", file=sys.stderr, flush=True)
        else:
            print(f"  {name}: FAILED: {message}", file=sys.stderr, flush=True)

    client = None
    try:
        settings = _backdrop.settings_from_json(args.settings)
        if args.scheduler:
            from distributed import Client

            client = Client(args.scheduler)
        table = datasets.run(args.root, args.output, client=client, processes=args.jobs, progress=report,
                             force=args.force, **settings)
    except (OSError, ValueError, TypeError) as error:
        print(f"backdrop: error: {error}", file=sys.stderr)
        return 1
    finally:
        if client is not None:
            client.close()
    if not args.quiet:
        print(table)
    done = len(table.videos())
    print(f"{done} videos ({len(table.skipped)} already done), {len(table.failed)} failed, "
          f"{table.seconds:.1f} s; results in {args.output}/metrics.json and results.csv")
    for name, lines in table.warnings().items():
        for line in lines:
            print(f"backdrop: warning: {name}: {line}", file=sys.stderr)
    return 1 if table.failed else 0


if __name__ == "__main__":
    sys.exit(main())
