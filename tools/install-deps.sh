#!/bin/sh
# Installs the Debian packages the build needs. As root it installs what is
# missing; otherwise it prints the apt-get line to run.
set -e
PACKAGES="cmake g++ make pkg-config binutils libgtest-dev libgmock-dev libbenchmark-dev \
liblapack-dev liblapack64-dev octave liboctave-dev libcli11-dev libopencv-dev \
python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-distributed python3-opencv \
clang-14 libclang-rt-14-dev"
# The engine's fast precision: vector exp and log.
PACKAGES="$PACKAGES libsleef-dev"
# Results as JSON; the LAPACK C interface; the report's plots (Chart.js, inlined) and
# its browser test; wheels built and installed into a virtual environment.
PACKAGES="$PACKAGES nlohmann-json3-dev liblapacke-dev libjs-chart.js chromium python3-venv python3-setuptools python3-wheel python3-pip"
# Image headers read before a frame is decoded: PNG, JPEG, BMP, PNM; TIFF; WebP.
PACKAGES="$PACKAGES libpng-dev libjpeg-dev libstb-dev libtiff-dev libwebp-dev"
# backdrop baseline: OpenCV's bgsegm subtractors (GSOC, LSBP, CNT, GMG, MOG).
PACKAGES="$PACKAGES libopencv-contrib-dev"
# Windows cross builds, run under wine (32-bit wine from the i386 architecture).
PACKAGES="$PACKAGES python3 googletest g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix \
gfortran-mingw-w64-x86-64-posix gfortran-mingw-w64-i686-posix wine wine64 wine32:i386"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = "0" ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  case "$missing" in
  *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386 ;;
  esac
  apt-get update -q
  apt-get install -y -q --no-install-recommends $missing
else
  echo "Missing Debian packages. Install them with:"
  echo "  sudo apt-get install -y --no-install-recommends$missing"
  exit 1
fi
