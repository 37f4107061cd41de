#!/bin/sh
# backdrop from an install tree: cmake --install into a fresh prefix, then a
# scene through the installed binary, which finds its installed plug-ins.
set -e
build="$1"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/lib/backdrop/plugins/Veltrano.mexa64"
"$prefix/bin/backdrop" synth "$prefix/scene" --category shadow --frames 30 --first-scored 16 >/dev/null
"$prefix/bin/backdrop" run "$prefix/scene" -o "$prefix/out" --train 15 >"$prefix/log"
grep -q "F-measure" "$prefix/log"
test -f "$prefix/out/bin000030.png"
test -f "$prefix/out/contact.png"
# run-dataset on a Dask cluster runs the installed Python package; a package folder left
# empty (or without its extension module) is named, not run. A build
# without the Python package installs none.
if [ "$2" != "no-python" ]; then
  "$prefix/bin/backdrop" run-dataset --help | grep -q "run-dataset"
  rm "$prefix"/lib/backdrop/python/backdrop/_backdrop*.so
  if "$prefix/bin/backdrop" run-dataset "$prefix/scene" -o "$prefix/ds" --scheduler tcp://127.0.0.1:1 2>"$prefix/err"; then
    echo "run-dataset ran without the Python module"; exit 1
  fi
  grep -q "run-dataset needs the Python package (make python, or pip install .); /usr/bin/python3 cannot import it" "$prefix/err"
fi
# The plug-ins come from the install tree: without them the binary says so.
rm -r "$prefix/lib/backdrop/plugins"
if "$prefix/bin/backdrop" run "$prefix/scene" -o "$prefix/out2" --train 15 2>"$prefix/err"; then
  echo "ran without its plug-ins"; exit 1
fi
grep -q "cannot find the plug-ins (Veltrano.mexa64); looked in:" "$prefix/err"
# An install from a tree where a part is not built stops before it copies
# anything and names the part (here the command, as if never built).
sed 's|/bin/backdrop;|/bin/backdrop-not-built;|' "$build/runner/cmake_install.cmake" >"$prefix/partial.cmake"
if cmake -DCMAKE_INSTALL_PREFIX="$prefix/partial" -P "$prefix/partial.cmake" 2>"$prefix/err" >/dev/null; then
  echo "installed from a tree without the command"; exit 1
fi
# CMake wraps its messages at a width that depends on the paths in them.
tr -s ' \n' '  ' <"$prefix/err" | grep -q "bin/backdrop-not-built is not built: build the command"
test ! -e "$prefix/partial"
echo "installed backdrop runs"
