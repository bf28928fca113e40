#!/usr/bin/env bash
# Screenshots of TervaneUpdate's and Korvel-Imvera-Quelar-Update's windows under Xvfb, for people
# to look at (not a test):
#   scripts/screenshots.sh [output folder]      (default: build-qt/screenshots)
# Each run below starts the updater with TERVANE_SCREENSHOT_DIR set: the program saves each of
# its windows as a PNG once it is on screen, closes it as the operator would, and ends by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TERVANE_BUILD_DIR:-build-qt}
out=$(realpath -m "${1:-$build/screenshots}")

cmake -S . -B "$build" -DTERVANE_BUILD_QT=ON >/dev/null
cmake --build "$build" -j2 --target TervaneUpdate tervane-image >/dev/null
app=$(realpath "$build/frontends/qt/TervaneUpdate")
packer=$(realpath "$build/tools/tervane-image")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"

# A small serial image, so that Start gets as far as the port choice.
python3 - "$work/firmware.bin" <<'PY'
import sys
with open(sys.argv[1], "wb") as f:
    f.write(bytes((i * 7 + 3) & 0xFF for i in range(256)))
PY
objcopy -I binary -O ihex --change-addresses 0x0800 "$work/firmware.bin" "$work/firmware.hex"
"$packer" pack -o "$work/sample.eec" --protocol 1310 --device-id 674 --start 0800 --end 7FFF \
  --name PIC24F-SAMPLE --reboot ':01BOOT' --probe 'VER' --error-reply '?' --enable 'ENABLE' \
  "$work/firmware.hex" >/dev/null

# Two COM ports that lead to harmless character devices, and a machine without any.
mkdir -p "$work/com" "$work/no-com"
ln -s /dev/null "$work/com/COM3"
ln -s /dev/zero "$work/com/COM5"

shoot() {  # shoot NAME [environment assignments...] -- [arguments...]
  local name=$1
  shift
  local -a env=()
  while [[ $# -gt 0 && $1 != -- ]]; do
    env+=("$1")
    shift
  done
  [[ $# -gt 0 ]] && shift
  mkdir -p "$out/$name"
  local status=0
  (cd "$work" && env TERVANE_SCREENSHOT_DIR="$out/$name" "${env[@]}" \
    timeout 60 xvfb-run -a -s "-screen 0 1280x1024x24" "$app" "$@") || status=$?
  [[ $status -eq 0 ]] || echo "  $name: $(basename "$app") ended with status $status"
  ls "$out/$name"/*.png 2>/dev/null | sed "s|^$out/|  |"
}

echo "Screenshots in $out:"
shoot idle TERVANE_COM_DIR="$work/com" --
shoot about TERVANE_COM_DIR="$work/com" TERVANE_SCREENSHOT_ABOUT=1 --
shoot port-choice TERVANE_COM_DIR="$work/com" -- sample.eec
shoot no-ports TERVANE_COM_DIR="$work/no-com" -- sample.eec
shoot no-image TERVANE_COM_DIR="$work/com" -- missing.eec
shoot usage -- '?'

# The setup assistant on an empty Wine prefix: its window and About box with a simulated Q7B on
# COM3 (the window opens for the prefix's owner, the user running this script, who made it), and
# the box that asks for a light source. Start is not pressed: it would run the updater.
cmake --build "$build" -j2 --target Korvel-Imvera-Quelar-Update tervane-sim >/dev/null
app=$(realpath "$build/frontends/qt/Korvel-Imvera-Quelar-Update")
mkdir -p "$work/prefix/dosdevices" "$work/light"
coproc LIGHT { exec "$build/sim/tervane-sim" --light Q7B --com 3 --com-dir "$work/light"; }
read -r _ <&"${LIGHT[0]}"  # the pty's path: the unit is on COM3
prefix=WINEPREFIX="$work/prefix"
shoot setup "$prefix" TERVANE_COM_DIR="$work/light" --
shoot setup-about "$prefix" TERVANE_COM_DIR="$work/light" TERVANE_SCREENSHOT_ABOUT=1 --
kill "$LIGHT_PID"
shoot setup-no-unit "$prefix" TERVANE_COM_DIR="$work/no-com" --
