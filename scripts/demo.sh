#!/usr/bin/env bash
# The main job: installs what is missing, builds, and updates a simulated 1310 unit on a pty
# from a sample image made with tervane-image. The Qt window is used when a display is there,
# the terminal front-end otherwise (or with --terminal).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
programs=(tervane-image tervane-sim tervane-update)
pkg-config --exists Qt6Widgets 2>/dev/null && programs+=(TervaneUpdate)
scripts/build.sh plain "${programs[@]}" >/dev/null
source scripts/sample-unit.sh

use_window=0
if [ "${1:-}" != "--terminal" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] &&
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
echo "Simulated unit on $(head -n 1 "$work/sim.out") as COM1"
echo

status=0
if [ "$use_window" = 1 ]; then
  build/frontends/qt/TervaneUpdate COM1 "$work/sample.eec" || status=$?
else
  build/frontends/terminal/tervane-update COM1 "$work/sample.eec" || status=$?
fi
wait "$sim_pid" 2>/dev/null || true
sim_pid=

echo
if unit_holds_image; then
  echo "The unit's memory holds the image, byte for byte."
else
  echo "The unit's memory does not hold the image."
  [ "$status" = 0 ] && status=1
fi
exit "$status"
