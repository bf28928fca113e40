#!/usr/bin/env bash
# The main job: installs what is missing, builds, and updates a simulated unit on a pty from a
# sample image made with tervane-image (180: a network unit on 127.0.0.2, in a private network
# namespace). The Qt window is used when a display is there, the terminal front-end otherwise
# (or with --terminal).
#   scripts/demo.sh [--terminal] [--protocol 1310|1094|100|150|8750|180]     (1310 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
arguments=("$@")
scripts/install-deps.sh
programs=(tervane-image tervane-sim tervane-update)
pkg-config --exists Qt6Widgets 2>/dev/null && programs+=(TervaneUpdate)
scripts/build.sh plain "${programs[@]}" >/dev/null
source scripts/sample-unit.sh
window_program=$PWD/build/frontends/qt/TervaneUpdate
terminal_program=$PWD/build/frontends/terminal/tervane-update

terminal=0
sample_protocol=1310
while [ $# -gt 0 ]; do
  case "$1" in
    --terminal) terminal=1; shift ;;
    --protocol) sample_protocol=${2:?--protocol needs a number}; shift 2 ;;
    *) echo "usage: $0 [--terminal] [--protocol 1310|1094|100|150|8750|180]" >&2; exit 2 ;;
  esac
done
case "$sample_protocol" in
  1310 | 1094 | 100 | 150 | 8750 | 180) ;;
  *) echo "$0: the demo has sample units for protocols 1310, 1094, 100, 150, 8750 and 180" >&2
     exit 2 ;;
esac
in_private_network "$PWD/scripts/demo.sh" "${arguments[@]}"
use_window=0
if [ "$terminal" = 0 ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] &&
   [ -x build/frontends/qt/TervaneUpdate ]; then
  use_window=1
fi

work=$(mktemp -d)
sim_pid=
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT

make_sample_image 4096
echo "Sample image:"
build/tools/tervane-image info "$work/sample.eec" | sed 's/^/  /'
start_sim
if [ "$sample_protocol" = 180 ]; then
  echo "Simulated network unit $sample_unit_tag on $(head -n 1 "$work/sim.out")"
else
  echo "Simulated unit on $(head -n 1 "$work/sim.out") as COM1"
fi
echo

status=0
# From the scratch folder: a pod's data file is looked for in the current folder.
program=$terminal_program
[ "$use_window" = 1 ] && program=$window_program
# The window lets the operator pick the unit; the terminal is told its tag.
unit_args=COM1
[ "$sample_protocol" = 180 ] && unit_args=$(updater_unit_args)
[ "$sample_protocol" = 180 ] && [ "$use_window" = 1 ] && unit_args=
# shellcheck disable=SC2086 # the unit's arguments are words
(cd "$work" && "$program" $unit_args "$work/sample.eec") || status=$?
stop_sim

echo
if unit_holds_image; then
  echo "The unit's memory holds the image, byte for byte."
else
  echo "The unit's memory does not hold the image."
  [ "$status" = 0 ] && status=1
fi
exit "$status"
