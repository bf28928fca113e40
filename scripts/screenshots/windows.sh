#!/usr/bin/env bash
# Screenshots of the Windows programs' dialogs under Xvfb and Wine, for people to look at (not a
# test):  scripts/screenshots/windows.sh [output folder]   (default: docs/screenshots/windows)
# Each run starts TervaneUpdate.exe (or Korvel-Imvera-Quelar-Update.exe) with
# TERVANE_SCREENSHOT_DIR set: the program saves every window that comes up as a bitmap once it
# is on screen, closes it as the operator would, and ends by itself. The bitmaps become PNGs.
# The runs in the middle of an update (TERVANE_SCREENSHOT_WHEN) update the Linux simulator's
# units: on a pty that a COM port of the prefix leads to, and on the network inside a network
# namespace of the script's own (the script runs itself again in it), where the units'
# broadcasts stay.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/sample-unit.sh
sample_protocol=180 in_private_network "$PWD/scripts/screenshots/windows.sh" "$@"
build=${TERVANE_BUILD_DIR:-build-windows}
linux=${TERVANE_LINUX_BUILD_DIR:-build-release}
out=$(realpath -m "${1:-docs/screenshots/windows}")

# Under the tree's build lock, as scripts/build.sh takes it.
mkdir -p "$build"
exec 9>"$build/.build-lock"
flock 9
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" >/dev/null
targets=(TervaneUpdate)
grep -q '^Korvel-Imvera-Quelar-Update:' <(cmake --build "$build" --target help 2>/dev/null | sed 's/^\.\.\. //;s/$/:/') &&
  targets+=(Korvel-Imvera-Quelar-Update)
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null
exec 9>&-
updater=$(realpath "$build/frontends/win32/TervaneUpdate.exe")

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
units=()
cleanup() {
  wineserver -k 2>/dev/null || true
  [[ ${#units[@]} -gt 0 ]] && kill "${units[@]}" 2>/dev/null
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
# Wine's own fonts (fonts-wine) in the prefix's Fonts folder, where Wine finds them: Tahoma for
# the dialogs and Marlett for the title bar buttons, drawn as on Windows instead of as letters.
# The dialogs' "MS Shell Dlg" is MS Sans Serif, as Windows maps it for these templates, rather
# than Wine's wider Tahoma, which would cut their labels.
if [[ -d /usr/share/wine/fonts ]]; then
  cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
    /v 'MS Shell Dlg' /d 'MS Sans Serif' /f >/dev/null 2>&1
else
  echo "fonts-wine is not installed (scripts/install-deps.sh): Wine draws with stand-in fonts"
fi
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

# sample_bytes FILE SIZE: SIZE bytes of sample firmware.
sample_bytes() {
  python3 - "$1" "$2" <<'PY'
import sys
with open(sys.argv[1], "wb") as f:
    f.write(bytes((i * 7 + 3) & 0xFF for i in range(int(sys.argv[2]))))
PY
}

# A serial image, so that Start gets as far as the port choice, when the Linux image tool is
# built; and images that simulated units take: serial (1310), USB HID (8750) and network (180,
# whose update file the updater finds beside it by the name in its header).
packer=$linux/tools/tervane-image
if [[ -x $packer ]]; then
  sample_bytes "$work/firmware.bin" 256
  objcopy -I binary -O ihex --change-addresses 0x0800 "$work/firmware.bin" "$work/firmware.hex"
  "$packer" pack -o "$work/sample.eec" --protocol 1310 --device-id 674 \
    --start 0800 --end 7FFF --name PIC24F-SAMPLE --reboot ':01BOOT' --probe 'VER' \
    --error-reply '?' --enable 'ENABLE' "$work/firmware.hex" >/dev/null 2>&1
  commands=(--probe ':00GARB6' --enable ':00ENADC' --reboot ':00RSTA7' --error-reply '?'
            --end-code D)
  sample_bytes "$work/serial.bin" 8192
  objcopy -I binary -O ihex --change-addresses 0x0800 "$work/serial.bin" "$work/serial.hex"
  "$packer" pack -o "$work/serial.eec" --protocol 1310 --device-id 674 --start 0800 \
    --end 27FF --name PIC24FJ-SAMPLE "${commands[@]}" "$work/serial.hex" >/dev/null 2>&1
  sample_bytes "$work/hid.bin" 4096
  objcopy -I binary -O ihex --change-addresses 0x1000 "$work/hid.bin" "$work/hid.hex"
  "$packer" pack -o "$work/hid.eec" --protocol 8750 --device-id 0 --start 1000 --end 1FFF \
    --name QV-HID-SAMPLE "${commands[@]}" "$work/hid.hex" >/dev/null 2>&1
  sample_bytes "$work/network.bin" 65536
  "$packer" pack -o "$work/network.eec" --protocol 180 --device-id 0 --start 0 --end 0 \
    --name network.bin --enable ':01PWD=123456' --reboot ':01REBOOT' >/dev/null 2>&1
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

sim=$linux/sim/tervane-sim
# In the middle of updates: a serial unit on COM1 once the bar has passed 40 percent; a USB HID
# unit whose bootloader takes its time to appear, while the window waits for it; two network
# units in the Ethernet dialog (the first one is confirmed and updated).
if [[ -x $sim && -e $work/serial.eec ]]; then
  mkdir -p "$work/serial-com" "$work/hid-com" "$work/sysfs" "$work/dev"
  unit serial --image "$work/serial.eec" --com 1 --com-dir "$work/serial-com"
  ln -sfn "$(head -n 1 "$work/serial.out")" "$WINEPREFIX/dosdevices/com1"
  shoot in-update "$updater" TERVANE_SCREENSHOT_WHEN=progress:40 -- COM1 serial.eec
  unit hid --image "$work/hid.eec" --com 1 --com-dir "$work/hid-com" \
    --hid-sysfs "$work/sysfs" --hid-dev "$work/dev" --restart-ms 600000
  ln -sfn "$(head -n 1 "$work/hid.out")" "$WINEPREFIX/dosdevices/com1"
  shoot hid-wait "$updater" "TERVANE_SCREENSHOT_WHEN=log:Waiting for HID Driver" -- COM1 hid.eec
  rm -f "$WINEPREFIX/dosdevices/com1"
  unit network-1 --image "$work/network.eec" --ip 127.0.0.2 --tag T001
  unit network-2 --image "$work/network.eec" --ip 127.0.0.3 --tag T002 --mac 00-04-A3-10-20-31
  shoot ethernet "$updater" TERVANE_SCREENSHOT_WHEN=progress:40 -- network.eec
fi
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
