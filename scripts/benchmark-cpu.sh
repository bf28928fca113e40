#!/usr/bin/env bash
# CPU use of tervane-update during a real-time update of a simulated unit on a pty:
# (user + system CPU time) / wall time. scripts/benchmark-cpu.sh [IMAGE-BYTES] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-8192}
runs=${2:-3}
scripts/build.sh plain tervane-image tervane-sim tervane-update >/dev/null
source scripts/sample-unit.sh

work=$(mktemp -d)
sim_pid=
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT
make_sample_image "$size"

echo "image: $size bytes, protocol 1310, write block 64"
echo "run  wall(s)  user(s)  sys(s)  cpu/wall"
for run in $(seq "$runs"); do
  start_sim
  TIMEFORMAT='%R %U %S'
  { time build/frontends/terminal/tervane-update COM1 "$work/sample.eec" \
      > "$work/update.out" 2>&1; } 2> "$work/time.txt"
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
  unit_holds_image || { echo "run $run: the unit does not hold the image" >&2; exit 1; }
  read -r wall user sys < "$work/time.txt"
  awk -v r="$run" -v w="$wall" -v u="$user" -v s="$sys" \
    'BEGIN { printf "%3d  %7.2f  %7.3f  %6.3f  %7.2f%%\n", r, w, u, s, 100 * (u + s) / w }'
done
