#!/usr/bin/env bash
# CPU use of tervane-update during a real-time update of a simulated unit on a pty (180: on
# 127.0.0.2, in a private network namespace): (user + system CPU time) / wall time.
#   scripts/bench/cpu.sh [--protocol 1310|1094|100|150|8750|180] [IMAGE-BYTES] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
arguments=("$@")
sample_protocol=1310
if [ "${1:-}" = "--protocol" ]; then
  sample_protocol=${2:?--protocol needs a number}
  shift 2
fi
case "$sample_protocol" in
  1310) default_size=8192 ;;
  1094) default_size=4096 ;;
  100 | 150) default_size=16384 ;;
  8750) default_size=16384 ;;
  180) default_size=16384 ;;
  *) echo "usage: $0 [--protocol 1310|1094|100|150|8750|180] [IMAGE-BYTES] [RUNS]" >&2; exit 2 ;;
esac
size=${1:-$default_size}
runs=${2:-3}
source scripts/sample-unit.sh
in_private_network "$PWD/scripts/bench/cpu.sh" "${arguments[@]}"
scripts/build.sh plain tervane-image tervane-sim tervane-update >/dev/null
updater=$PWD/build/frontends/terminal/tervane-update

work=$(mktemp -d)
sim_pid=
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT
make_sample_image "$size"

echo "image: $size bytes, protocol $sample_protocol"
echo "run  wall(s)  user(s)  sys(s)  cpu/wall"
for run in $(seq "$runs"); do
  start_sim
  TIMEFORMAT='%R %U %S'
  # From the scratch folder: a pod's data file is looked for in the current folder.
  # shellcheck disable=SC2046 # the unit's arguments are words
  { time (cd "$work" && "$updater" $(updater_unit_args) "$work/sample.eec" \
            > "$work/update.out" 2>&1); } \
    2> "$work/time.txt"
  stop_sim
  unit_holds_image || { echo "run $run: the unit does not hold the image" >&2; exit 1; }
  read -r wall user sys < "$work/time.txt"
  awk -v r="$run" -v w="$wall" -v u="$user" -v s="$sys" \
    'BEGIN { printf "%3d  %7.2f  %7.3f  %6.3f  %7.2f%%\n", r, w, u, s, 100 * (u + s) / w }'
done
