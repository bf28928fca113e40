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

use_window=0
if [ "${1:-}" != "--terminal" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] &&
   [ -x build/frontends/qt/TervaneUpdate ]; then
  use_window=1
fi

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A 4 KiB sample firmware at 0x0800, written as Intel HEX the way objcopy writes it.
LC_ALL=C awk 'BEGIN { for (i = 0; i < 4096; i++) printf "%c", (i * 7 + 3) % 256 }' \
  > "$work/firmware.bin"
objcopy -I binary -O ihex --change-addresses 0x0800 "$work/firmware.bin" "$work/firmware.hex"

# The unit's commands as command lines: ':' address body checksum.
build/tools/tervane-image pack -o "$work/sample.eec" \
  --protocol 1310 --device-id 674 --start 0800 --end 17FF --name PIC24FJ-DEMO \
  --probe ':00GARB6' --enable ':00ENADC' --reboot ':00RSTA7' --error-reply '?' --end-code D \
  "$work/firmware.hex" 2>/dev/null
echo "Sample image:"
build/tools/tervane-image info "$work/sample.eec" | sed 's/^/  /'

# The simulated unit on a pty, listed as COM1 in a COM map folder of our own.
mkdir "$work/com"
build/sim/tervane-sim --image "$work/sample.eec" --com 1 --com-dir "$work/com" \
  --dump "$work/unit.hex" --exit-after-run > "$work/sim.out" &
sim_pid=$!
for _ in $(seq 50); do [ -e "$work/com/COM1" ] && break; sleep 0.1; done
echo "Simulated unit on $(head -n 1 "$work/sim.out") as COM1"
echo

export TERVANE_COM_DIR="$work/com"
status=0
if [ "$use_window" = 1 ]; then
  build/frontends/qt/TervaneUpdate COM1 "$work/sample.eec" || status=$?
else
  build/frontends/terminal/tervane-update COM1 "$work/sample.eec" || status=$?
fi

wait "$sim_pid" 2>/dev/null || true
sim_pid=
echo
if [ "$status" = 0 ] || [ "$use_window" = 1 ]; then
  objcopy -I ihex -O binary "$work/unit.hex" "$work/unit.bin" 2>/dev/null || true
  if cmp -s "$work/firmware.bin" "$work/unit.bin"; then
    echo "The unit's memory holds the image, byte for byte."
  else
    echo "The unit's memory does not hold the image."
    [ "$status" = 0 ] && status=1
  fi
fi
exit "$status"
