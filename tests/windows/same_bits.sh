#!/bin/sh
# Runs plugin_bits of the Linux build and of this Windows build (under wine)
# on the same plug-ins and fails unless every output has the same bits.
#   same_bits.sh LINUX_PLUGIN_BITS WINE_RUN WINDOWS_PLUGIN_BITS PLUGIN...
linux=$1 wine=$2 windows=$3
shift 3
if [ ! -x "$linux" ]; then
  echo "skipped: no $linux (build the Linux build first: make build)"
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$linux" "$@" > "$dir/linux" || { echo "$linux failed"; exit 1; }
"$wine" "$windows" "$@" | tr -d '\r' > "$dir/windows" || { echo "$windows failed"; exit 1; }
if [ ! -s "$dir/linux" ]; then
  echo "no output from $linux"
  exit 1
fi
if ! diff "$dir/linux" "$dir/windows"; then
  echo "outputs differ (< Linux, > Windows)"
  exit 1
fi
echo "$(wc -l < "$dir/linux") outputs of $* with the same bits on Linux and Windows"
