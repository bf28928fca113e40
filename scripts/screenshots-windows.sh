#!/usr/bin/env bash
# Screenshots of the Windows programs' dialogs under Xvfb and Wine, for people to look at (not a
# test):  scripts/screenshots-windows.sh [output folder]   (default: docs/screenshots/windows)
# Each run starts TervaneUpdate.exe (or Korvel-Imvera-Quelar-Update.exe) with
# TERVANE_SCREENSHOT_DIR set: the program saves every window that comes up as a bitmap once it
# is on screen, closes it as the operator would, and ends by itself. The bitmaps become PNGs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TERVANE_BUILD_DIR:-build-windows}
linux=${TERVANE_LINUX_BUILD_DIR:-build-release}
out=$(realpath -m "${1:-docs/screenshots/windows}")

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" >/dev/null
targets=(TervaneUpdate)
grep -q '^Korvel-Imvera-Quelar-Update:' <(cmake --build "$build" --target help 2>/dev/null | sed 's/^\.\.\. //;s/$/:/') &&
  targets+=(Korvel-Imvera-Quelar-Update)
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null
updater=$(realpath "$build/frontends/win32/TervaneUpdate.exe")

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out" "$WINEPREFIX"
rm -f "$out"/*.png

# One X server and one wineserver for all runs. Without a window manager Wine draws the frames.
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; cleanup' EXIT
export DISPLAY=$display
wineserver -p
wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

# A serial image, so that Start gets as far as the port choice, when the Linux image tool is
# built.
if [[ -x "$linux/tools/tervane-image" ]]; then
  python3 - "$work/firmware.bin" <<'PY'
import sys
with open(sys.argv[1], "wb") as f:
    f.write(bytes((i * 7 + 3) & 0xFF for i in range(256)))
PY
  objcopy -I binary -O ihex --change-addresses 0x0800 "$work/firmware.bin" "$work/firmware.hex"
  "$linux/tools/tervane-image" pack -o "$work/sample.eec" --protocol 1310 --device-id 674 \
    --start 0800 --end 7FFF --name PIC24F-SAMPLE --reboot ':01BOOT' --probe 'VER' \
    --error-reply '?' --enable 'ENABLE' "$work/firmware.hex" >/dev/null 2>&1
fi
# Two COM ports in the machine's serial port map.
wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\Serial2' /d COM3 /f >/dev/null 2>&1
wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\Serial4' /d COM5 /f >/dev/null 2>&1

shoot() {  # shoot NAME PROGRAM [environment assignments...] -- [arguments...]
  local name=$1 program=$2
  shift 2
  local -a env=()
  while [[ $# -gt 0 && $1 != -- ]]; do
    env+=("$1")
    shift
  done
  [[ $# -gt 0 ]] && shift
  local shots=$work/shots/$name
  mkdir -p "$shots"
  local status=0
  (cd "$work" && env TERVANE_SCREENSHOT_DIR="$(winepath -w "$shots")" "${env[@]}" \
    timeout 60 wine "$program" "$@") || status=$?
  [[ $status -eq 0 ]] || echo "  $name: $(basename "$program") ended with status $status"
  local bmp
  for bmp in "$shots"/*.bmp; do
    [[ -e $bmp ]] || continue
    python3 - "$bmp" "$out/$name-$(basename "${bmp%.bmp}").png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
offset, = struct.unpack_from("<I", data, 10)
width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
stride = (width * 3 + 3) // 4 * 4
rows = []
for y in range(abs(height)):
    start = offset + (abs(height) - 1 - y if height > 0 else y) * stride
    row = data[start:start + width * 3]
    # BGR to RGB, behind the row's filter byte (none).
    rgb = bytearray(len(row))
    rgb[0::3], rgb[1::3], rgb[2::3] = row[2::3], row[1::3], row[0::3]
    rows.append(b"\0" + bytes(rgb))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, abs(height), 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
PY
    echo "  $(basename "$out")/$name-$(basename "${bmp%.bmp}").png"
  done
}

echo "Screenshots in $out:"
shoot idle "$updater" --
shoot about "$updater" TERVANE_SCREENSHOT_ABOUT=1 --
shoot no-image "$updater" -- COM3 missing.eec
if [[ -e "$work/sample.eec" ]]; then
  shoot port-choice "$updater" -- sample.eec
fi
shoot usage "$updater" -- '?'
# The setup assistant with a simulated Q7B on COM3 (the Linux simulator on a pty that the
# prefix's COM3 leads to): its window and About box. Start is not pressed: it would run the
# updater. Without a light source: the box that asks for one.
if [[ " ${targets[*]} " == *" Korvel-Imvera-Quelar-Update "* ]]; then
  setup=$(realpath "$build/frontends/win32/Korvel-Imvera-Quelar-Update.exe")
  sim=$linux/sim/tervane-sim
  if [[ -x $sim ]]; then
    mkdir -p "$work/light"
    coproc LIGHT { exec "$sim" --light Q7B --com 3 --com-dir "$work/light"; }
    read -r _ <&"${LIGHT[0]}"  # the pty's path: the unit is on COM3
    ln -sfn "$(readlink -f "$work/light/COM3")" "$WINEPREFIX/dosdevices/com3"
    shoot setup "$setup" --
    shoot setup-about "$setup" TERVANE_SCREENSHOT_ABOUT=1 --
    kill "$LIGHT_PID"
    rm -f "$WINEPREFIX/dosdevices/com3"
  fi
  shoot setup-no-unit "$setup" --
fi
