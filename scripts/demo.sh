#!/usr/bin/env bash
# The main job: installs what is missing, builds, packs a sample firmware image with
# tervane-image and shows it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh plain

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 2 KiB sample firmware at 0x0800, written as Intel HEX the way objcopy writes it.
python3 - "$work/firmware.bin" <<'PY' 2>/dev/null || head -c 2048 /dev/urandom > "$work/firmware.bin"
import sys
with open(sys.argv[1], "wb") as f:
    f.write(bytes((i * 7 + 3) & 0xFF for i in range(2048)))
PY
objcopy -I binary -O ihex --change-addresses 0x0800 "$work/firmware.bin" "$work/firmware.hex"

build/tools/tervane-image pack -o "$work/sample.eec" \
  --protocol 1310 --device-id 674 --start 0800 --end 7FFF \
  --name PIC24F-SAMPLE --reboot ':01BOOT' --probe 'VER' --error-reply '?' --enable 'ENABLE' \
  "$work/firmware.hex"
echo "Packed $work/sample.eec:"
build/tools/tervane-image info "$work/sample.eec"
