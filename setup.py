"""Builds the wheel of the `backdrop` package with CMake.

The extension module, the embedded host library, the three plug-ins and
the `backdrop` command are built by CMake and laid out inside the package:

    backdrop/_backdrop*.so, backdrop/libBackdropHost.so, backdrop/plugins/*.mexa64,
    backdrop/bin/backdrop

The CMake build folder is BACKDROP_BUILD_DIR when set, else build/ of the
source tree (the one `make build` and `make demo` use): a tree that is
already built is reused and only brought up to date. A fresh one is
configured as `make build` configures it (so `make` can go on in it), and
only the two targets the package needs are built.

With BACKDROP_PACKAGE_ONLY=1 the build folder is packaged as it stands and
nothing in it is built or configured: for a tree that other processes use
at the same time (the test suite runs against it while it packages it). The
install step names what is missing when the tree is not built.
"""
import os
import re
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

SOURCE = Path(__file__).resolve().parent
BUILD = Path(os.environ.get("BACKDROP_BUILD_DIR") or SOURCE / "build").resolve()
TARGETS = ["backdrop", "backdrop_python"]
PACKAGE_ONLY = os.environ.get("BACKDROP_PACKAGE_ONLY") == "1"
if PACKAGE_ONLY and not (BUILD / "CMakeCache.txt").exists():
    sys.exit(f"setup.py: BACKDROP_PACKAGE_ONLY=1, but {BUILD} is no CMake build folder")


def run(command):
    print("+", " ".join(str(c) for c in command), flush=True)
    subprocess.run([str(c) for c in command], check=True)


def cmake_python():
    """The CMake option that builds the module for the running interpreter,
    none when it is the default /usr/bin/python3 (a venv of it counts)."""
    base = os.path.realpath(getattr(sys, "_base_executable", None) or sys.executable)
    if os.path.exists("/usr/bin/python3") and base == os.path.realpath("/usr/bin/python3"):
        return []
    return [f"-DPython_EXECUTABLE={base}"]


class BuildWithCMake(build_py):
    """The pure-Python files as setuptools copies them, then CMake's files beside them."""

    def run(self):
        super().run()
        if not PACKAGE_ONLY:
            jobs = os.environ.get("BACKDROP_JOBS") or str(min(4, os.cpu_count() or 1))
            if not (BUILD / "CMakeCache.txt").exists():
                run(["cmake", "-S", SOURCE, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release"] + cmake_python())
            elif cmake_python():
                run(["cmake", BUILD] + cmake_python())
            run(["cmake", "--build", BUILD, "-j", jobs, "--target"] + TARGETS)
        stage = Path(self.build_lib).resolve().parent / "cmake-install"
        shutil.rmtree(stage, ignore_errors=True)
        run(["cmake", "--install", BUILD, "--prefix", stage])
        package = Path(self.build_lib) / "backdrop"
        lib = stage / "lib" / "backdrop"
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        modules = list((lib / "python" / "backdrop").glob("_backdrop*.so"))
        if not any(m.name.endswith(suffix) for m in modules):
            sys.exit(f"setup.py: {BUILD} holds no module for this Python ({suffix}): "
                     f"{', '.join(m.name for m in modules) or 'none'}")
        for module in modules:
            shutil.copy2(module, package / module.name)
        # Libraries by their run-time names (a wheel keeps no symbolic links).
        for library in lib.glob("*.so*"):
            shutil.copy2(library.resolve(), package / library.name)
        shutil.copytree(lib / "plugins", package / "plugins", dirs_exist_ok=True)
        (package / "bin").mkdir(exist_ok=True)
        shutil.copy2(stage / "bin" / "backdrop", package / "bin" / "backdrop")


class BinaryDistribution(Distribution):
    """A wheel for this platform and Python, not a pure-Python one."""

    def has_ext_modules(self):
        return True


def project_version():
    """The one version of the project: project(... VERSION x.y.z ...) in CMakeLists.txt."""
    found = re.search(r"^project\(Backdrop VERSION ([0-9.]+)", (SOURCE / "CMakeLists.txt").read_text(), re.M)
    if not found:
        sys.exit("setup.py: CMakeLists.txt names no project version")
    return found.group(1)


wheel_build = BUILD / "python-wheel"
(wheel_build / "egg-info").mkdir(parents=True, exist_ok=True)
setup(
    version=project_version(),
    packages=["backdrop"],
    package_dir={"backdrop": "python/backdrop"},
    cmdclass={"build_py": BuildWithCMake},
    distclass=BinaryDistribution,
    options={"build": {"build_base": str(wheel_build)}, "egg_info": {"egg_base": str(wheel_build / "egg-info")}},
    zip_safe=False,
)
