#!/usr/bin/env bash
# Screenshots of TervaneUpdate's and Korvel-Imvera-Quelar-Update's windows under Xvfb, for people
# to look at (not a test):
#   scripts/screenshots/linux.sh [output folder]      (default: build-qt/screenshots)
# Each run below starts the updater with TERVANE_SCREENSHOT_DIR set: the program saves each of
# its windows as a PNG once it is on screen, closes it as the operator would, and ends by itself.
# The pictures are <run>-<window>.png. The runs in the middle of an update (TERVANE_SCREENSHOT_WHEN)
# update simulated units: on a pty, and on the network inside a network namespace of the
# script's own (the script runs itself again in it), where the units' broadcasts stay.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/sample-unit.sh
sample_protocol=180 in_private_network "$PWD/scripts/screenshots/linux.sh" "$@"
build=${TERVANE_BUILD_DIR:-build-qt}
out=$(realpath -m "${1:-$build/screenshots}")

# Under the tree's build lock, as scripts/build.sh takes it.
mkdir -p "$build"
(
  flock 9
  cmake -S . -B "$build" -DTERVANE_BUILD_QT=ON >/dev/null
  cmake --build "$build" -j2 --target TervaneUpdate Korvel-Imvera-Quelar-Update tervane-image \
    tervane-sim >/dev/null
) 9>"$build/.build-lock"
app=$(realpath "$build/frontends/qt/TervaneUpdate")
packer=$(realpath "$build/tools/tervane-image")
sim=$(realpath "$build/sim/tervane-sim")

work=$(mktemp -d)
units=()
cleanup() {
  [[ ${#units[@]} -gt 0 ]] && kill "${units[@]}" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out"
rm -f "$out"/*.png

# sample_bytes FILE SIZE: SIZE bytes of sample firmware.
sample_bytes() {
  python3 - "$1" "$2" <<'PY'
import sys
with open(sys.argv[1], "wb") as f:
    f.write(bytes((i * 7 + 3) & 0xFF for i in range(int(sys.argv[2]))))
PY
}

# A small serial image, so that Start gets as far as the port choice.
sample_bytes "$work/firmware.bin" 256
objcopy -I binary -O ihex --change-addresses 0x0800 "$work/firmware.bin" "$work/firmware.hex"
"$packer" pack -o "$work/sample.eec" --protocol 1310 --device-id 674 --start 0800 --end 7FFF \
  --name PIC24F-SAMPLE --reboot ':01BOOT' --probe 'VER' --error-reply '?' --enable 'ENABLE' \
  "$work/firmware.hex" >/dev/null

# Images that simulated units take: serial (1310), USB HID (8750) and network (180, whose update
# file the updater finds beside it by the name in its header).
commands=(--probe ':00GARB6' --enable ':00ENADC' --reboot ':00RSTA7' --error-reply '?'
          --end-code D)
sample_bytes "$work/serial.bin" 8192
objcopy -I binary -O ihex --change-addresses 0x0800 "$work/serial.bin" "$work/serial.hex"
"$packer" pack -o "$work/serial.eec" --protocol 1310 --device-id 674 --start 0800 --end 27FF \
  --name PIC24FJ-SAMPLE "${commands[@]}" "$work/serial.hex" >/dev/null
sample_bytes "$work/hid.bin" 4096
objcopy -I binary -O ihex --change-addresses 0x1000 "$work/hid.bin" "$work/hid.hex"
"$packer" pack -o "$work/hid.eec" --protocol 8750 --device-id 0 --start 1000 --end 1FFF \
  --name QV-HID-SAMPLE "${commands[@]}" "$work/hid.hex" >/dev/null
sample_bytes "$work/network.bin" 65536
"$packer" pack -o "$work/network.eec" --protocol 180 --device-id 0 --start 0 --end 0 \
  --name network.bin --enable ':01PWD=123456' --reboot ':01REBOOT' >/dev/null

# COM ports as a PC has them: its own first serial port (where the machine has one; only listed,
# never opened) and a unit's port (a simulated unit's pty); and a machine without any.
mkdir -p "$work/com" "$work/no-com"
[[ -c /dev/ttyS0 ]] && ln -s /dev/ttyS0 "$work/com/COM1"

shoot() {  # shoot NAME [environment assignments...] -- [arguments...]
  local name=$1
  shift
  local -a env=()
  while [[ $# -gt 0 && $1 != -- ]]; do
    env+=("$1")
    shift
  done
  [[ $# -gt 0 ]] && shift
  local shots=$work/shots/$name
  mkdir -p "$shots"
  local status=0
  # Under a window manager when there is one, so that the windows have their title bars.
  local -a wm=()
  # The program starts once openbox has taken the screen (its --startup command has run):
  # windows mapped before that would go without their frame.
  command -v openbox >/dev/null && wm=(env TERVANE_SCREENSHOT_FRAMED=1 sh -c 'ready=$(mktemp -u); trap "rm -f $ready" EXIT
    openbox --startup "touch $ready" >/dev/null 2>&1 &
    for _ in $(seq 100); do [ -e "$ready" ] && break; sleep 0.1; done
    "$0" "$@"')
  (cd "$work" && env TERVANE_SCREENSHOT_DIR="$shots" "${env[@]}" \
    timeout 60 xvfb-run -a -s "-screen 0 1280x1024x24" "${wm[@]}" "$app" "$@") || status=$?
  [[ $status -eq 0 ]] || echo "  $name: $(basename "$app") ended with status $status"
  local png
  for png in "$shots"/*.png; do
    [[ -e $png ]] || continue
    mv "$png" "$out/$name-$(basename "$png")"
    echo "  $(basename "$out")/$name-$(basename "$png")"
  done
}


echo "Screenshots in $out:"
unit port-unit --image "$work/sample.eec" --com 3 --com-dir "$work/com"
shoot idle TERVANE_COM_DIR="$work/com" --
shoot about TERVANE_COM_DIR="$work/com" TERVANE_SCREENSHOT_ABOUT=1 --
shoot port-choice TERVANE_COM_DIR="$work/com" -- sample.eec
shoot no-ports TERVANE_COM_DIR="$work/no-com" -- sample.eec
shoot no-image TERVANE_COM_DIR="$work/com" -- missing.eec
shoot usage -- '?'

# In the middle of updates: a serial unit on COM1 once the bar has passed 40 percent; a USB HID
# unit whose bootloader takes its time to appear, while the window waits for it; two network
# units in the Ethernet dialog (the first one is confirmed and updated).
mkdir -p "$work/serial-com" "$work/hid-com" "$work/sysfs" "$work/dev"
unit serial --image "$work/serial.eec" --com 1 --com-dir "$work/serial-com"
shoot in-update TERVANE_COM_DIR="$work/serial-com" TERVANE_SCREENSHOT_WHEN=progress:40 \
  -- COM1 serial.eec
unit hid --image "$work/hid.eec" --com 1 --com-dir "$work/hid-com" --hid-sysfs "$work/sysfs" \
  --hid-dev "$work/dev" --restart-ms 600000
shoot hid-wait TERVANE_COM_DIR="$work/hid-com" TERVANE_HID_SYSFS="$work/sysfs" \
  TERVANE_HID_DEV="$work/dev" "TERVANE_SCREENSHOT_WHEN=log:Waiting for HID Driver" -- COM1 hid.eec
unit network-1 --image "$work/network.eec" --ip 127.0.0.2 --tag T001
unit network-2 --image "$work/network.eec" --ip 127.0.0.3 --tag T002 --mac 00-04-A3-10-20-31
shoot ethernet TERVANE_COM_DIR="$work/no-com" TERVANE_SCREENSHOT_WHEN=progress:40 -- network.eec

# The setup assistant on an empty Wine prefix: its window and About box with a simulated Q7B on
# COM3 (the window opens for the prefix's owner, the user running this script, who made it), and
# the box that asks for a light source. Start is not pressed: it would run the updater.
app=$(realpath "$build/frontends/qt/Korvel-Imvera-Quelar-Update")
mkdir -p "$work/prefix/dosdevices" "$work/light"
coproc LIGHT { exec "$sim" --light Q7B --com 3 --com-dir "$work/light"; }
read -r _ <&"${LIGHT[0]}"  # the pty's path: the unit is on COM3
prefix=WINEPREFIX="$work/prefix"
shoot setup "$prefix" TERVANE_COM_DIR="$work/light" --
shoot setup-about "$prefix" TERVANE_COM_DIR="$work/light" TERVANE_SCREENSHOT_ABOUT=1 --
kill "$LIGHT_PID"
shoot setup-no-unit "$prefix" TERVANE_COM_DIR="$work/no-com" --
