"""The `backdrop` command of an installed package: the binary inside the
package (backdrop/bin/backdrop), run with this interpreter's path, so that
`backdrop run-dataset` finds this package."""
import os
import sys
from pathlib import Path


def main():
    binary = Path(__file__).resolve().parent / "bin" / "backdrop"
    if not binary.is_file():
        sys.exit(f"backdrop: error: the command is not in this installation ({binary} is missing)")
    os.environ["BACKDROP_PYTHON"] = sys.executable
    os.execv(str(binary), [str(binary)] + sys.argv[1:])
