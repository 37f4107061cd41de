#!/bin/sh
# Downloads the source of Debian's lapack package into DIR (default
# build-lapack-source), for the Windows builds of Veltrano and Mirosk, which
# compile the LAPACK routines they need from it. Needs source entries
# (deb-src) in apt's lists: as root it adds them, mirroring the binary
# entries already configured. Without the source the Windows builds make
# Quellant alone, and this script says so and exits 0.
set -e
dir=${1:-build-lapack-source}
if ls "$dir"/lapack_*.orig.tar.* >/dev/null 2>&1; then
  exit 0
fi

has_sources() { apt-get source --download-only --print-uris lapack >/dev/null 2>&1; }

if ! has_sources && [ "$(id -u)" = "0" ]; then
  echo "Adding source entries to apt's lists"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      > /etc/apt/sources.list.d/backdrop-deb-src.sources
  fi
  if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > /etc/apt/sources.list.d/backdrop-deb-src.list
  fi
  apt-get update -q >/dev/null
fi
if ! has_sources; then
  echo "No source entries (deb-src) for apt: Windows builds make Quellant alone."
  echo "Add deb-src lines to apt's lists, or run this script as root."
  exit 0
fi
mkdir -p "$dir"
cd "$dir"
apt-get source --download-only -qq lapack >/dev/null 2>&1 || true
ls lapack_*.orig.tar.* >/dev/null
