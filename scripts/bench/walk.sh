#!/usr/bin/env bash
# The setup assistant's search of a fixed drive over a generated tree, side by side with `find`
# over the same tree, both from the page cache: wall time of each run and the ratio.
#   scripts/bench/walk.sh [ENTRIES] [RUNS]      defaults: 1000000 entries, 5 runs
# SETUP_BENCH=/path/to/setup-bench runs a program already built instead of building the release
# tree; TMPDIR chooses where the tree is made.
set -euo pipefail
cd "$(dirname "$0")/../.."
entries=${1:-1000000}
runs=${2:-5}
bench=${SETUP_BENCH:-}
if [ -z "$bench" ]; then
  scripts/build.sh release setup-bench >/dev/null
  bench=$PWD/build-release/tools/setup-bench
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/walk-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
drive=$work/drive_c
mkdir -p "$work/prefix/dosdevices" "$drive"
ln -s "$drive" "$work/prefix/dosdevices/c:"

# 1000 folders below "Program Files" (each a folder entry), each holding files up to the count,
# and a toolbox folder whose configuration is already merged, so the walk finds it and reads it.
folders=1000
per_folder=$(((entries - folders) / folders))
for f in $(seq -w 1 "$folders"); do
  dir="$drive/Program Files/Vendor $f"
  mkdir -p "$dir"
  (cd "$dir" && seq -f "component-%06g.dat" 1 "$per_folder" | xargs touch)
done
mkdir -p "$drive/Program Files/Qrk2011/Toolbox"
printf '<?xml version="1.0"?>\n<Components>\n  <!-- Quelar Q7A sections -->\n</Components>\n' \
  > "$drive/Program Files/Qrk2011/Toolbox/QrkComponents_FluoLamp.xml"
count=$(find "$drive" -mindepth 1 | wc -l)
echo "tree: $count entries below $drive; $(nproc) cores"

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

find "$drive" > /dev/null  # the tree in the cache for both
WINEPREFIX=$work/prefix "$bench" walk C: | grep -q "File already modified" ||
  { echo "the walk did not find the toolbox configuration" >&2; exit 1; }
echo "run  find(s)  walk(s)  walk/find"
for run in $(seq "$runs"); do
  f=$(seconds find "$drive")
  w=$(seconds env WINEPREFIX="$work/prefix" "$bench" walk C:)
  awk -v r="$run" -v f="$f" -v w="$w" 'BEGIN { printf "%3d  %7.3f  %7.3f  %.2f\n", r, f, w, w / f }'
done
