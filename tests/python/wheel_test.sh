#!/bin/sh
# The wheel as a user installs it: built from the source tree with the
# binaries of the build folder BUILD, installed into a fresh virtual
# environment that sees Debian's numpy and OpenCV, then used from a folder
# outside the tree, with no PYTHONPATH: the module, the plug-ins and the
# `backdrop` command all come from the environment.
set -e
source="$1"
build="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset PYTHONPATH
# The other tests run on BUILD meanwhile: the wheel packages it as it stands,
# and builds nothing into it.
BACKDROP_BUILD_DIR="$build" BACKDROP_PACKAGE_ONLY=1 /usr/bin/python3 -m pip wheel --quiet --no-build-isolation --no-deps --no-index \
  --no-cache-dir -w "$work/wheel" "$source" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
/usr/bin/python3 -m venv --system-site-packages "$work/env"
"$work/env/bin/python" -m pip install --quiet --no-index --no-cache-dir "$work"/wheel/backdrop-*.whl
mkdir "$work/elsewhere"
cd "$work/elsewhere"

# The command is installed beside the module and finds its plug-ins there.
"$work/env/bin/backdrop" synth scenes --frames 30 --first-scored 16 >/dev/null
"$work/env/bin/backdrop" run scenes/baseline/street -o one --no-preview >run.log
grep -q "trained on 15" run.log
test -f one/bin000030.png
test -f one/report.html

"$work/env/bin/python" - "$work" <<'PY'
import os, sys
import cv2, numpy
import backdrop, backdrop.dataset

work = os.path.realpath(sys.argv[1])
for where in (backdrop.__file__, backdrop.plugin_dir()):
    assert os.path.realpath(where).startswith(os.path.join(work, "env")), where
frames = [cv2.imread(f"scenes/baseline/street/input/in{t:06d}.jpg") for t in range(1, 31)]
model = backdrop.BackgroundModel(training_frames=15)
model.initialise(numpy.stack(frames[:15]))
masks = [model.apply(f) for f in frames]
# The command's masks of the same run (its clean-up included) equal apply's.
for t, mask in enumerate(masks, 1):
    assert numpy.array_equal(mask, cv2.imread(f"one/bin{t:06d}.png", cv2.IMREAD_GRAYSCALE)), t
assert sum(int(m.any()) for m in masks) > 10
table = backdrop.dataset.run("scenes", "dataset", processes=2, training_frames=15)
assert not table.failed and len(table.videos()) == 7, table
assert os.path.isfile("dataset/metrics.json") and os.path.isfile("dataset/results.csv")
print("overall F-measure", table.overall["F-measure"])
PY

# run-dataset goes to the environment's Python, which imports this package.
"$work/env/bin/backdrop" run-dataset scenes -o dataset2 -j 2 --train 15 >dataset.log 2>&1 \
  || { cat dataset.log; exit 1; }
grep -q "7 videos" dataset.log
echo "wheel installs and runs"
