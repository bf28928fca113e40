# Shell helpers for the tests that drive whole programs, under Wine or against tervane-sim
# (tests/scenarios/wine/, tests/packaging/, scripts/wine-ctest.sh): source this file.

# write_firmware_hex OUT START END MULTIPLIER ADDEND: Intel HEX as objcopy writes it, 16-byte
# records from START up to END (exclusive), byte at address a = (a * MULTIPLIER + ADDEND) & 0xFF.
write_firmware_hex() {
  python3 - "$@" <<'PY'
import sys
out, start, end, multiplier, addend = sys.argv[1], *(int(v, 0) for v in sys.argv[2:6])
lines = []
for at in range(start, end, 16):
    data = [((at + i) * multiplier + addend) & 0xFF for i in range(16)]
    record = [len(data), at >> 8, at & 0xFF, 0] + data
    lines.append(":" + "".join("%02X" % b for b in record) + "%02X" % (-sum(record) & 0xFF))
lines.append(":00000001FF")
open(out, "w").write("\r\n".join(lines) + "\r\n")
PY
}

# pack_1310_image IMAGE_TOOL OUT HEX NAME: a 1310 image of HEX (device 674, 0x0800 to 0x0BFF) with
# the commands tervane-sim's unit answers; the tool's output goes to OUT.txt.
pack_1310_image() {
  "$1" pack -o "$2" --protocol 1310 --device-id 674 --start 0800 --end 0BFF --name "$4" \
    --probe :00GARB6 --enable :00ENADC --reboot :00RSTA7 --error-reply '?' --end-code D "$3" \
    >"$2.txt" 2>&1
}

# memory_holds_firmware FIRMWARE_HEX DUMP_HEX: whether every byte of the firmware is in the unit's
# memory dump at its address; says where they first differ when not.
memory_holds_firmware() {
  python3 - "$1" "$2" <<'PY'
import sys
def memory(path):
    cells, upper = {}, 0
    for line in open(path).read().split():
        raw = bytes.fromhex(line[1:])
        address, kind, data = raw[1] << 8 | raw[2], raw[3], raw[4:4 + raw[0]]
        if kind == 4:
            upper = (data[0] << 24) | (data[1] << 16)
        elif kind == 0:
            for i, b in enumerate(data):
                cells[upper + address + i] = b
    return cells
firmware, unit = memory(sys.argv[1]), memory(sys.argv[2])
missing = sorted(a for a, b in firmware.items() if unit.get(a) != b)
if missing:
    print("differs at %d addresses from %04X" % (len(missing), missing[0]), file=sys.stderr)
    sys.exit(1)
PY
}

# wine_work_folder NAME: a fresh folder /tmp/NAME-XXXXXX in $work for a script that runs Windows
# programs, and the Wine prefix they run in: WINEPREFIX's when it is set (scripts/wine-ctest.sh's),
# else a prefix of its own in the folder ($own_prefix), whose wineserver is ended with the script.
# Wine's debug output is off. The folder is removed when the script exits.
wine_work_folder() {
  work=$(mktemp -d "/tmp/$1-XXXXXX")
  own_prefix=
  if [[ -z ${WINEPREFIX:-} ]]; then
    own_prefix=$work/prefix
    export WINEPREFIX=$own_prefix
  fi
  export WINEDEBUG=-all
  trap wine_work_folder_cleanup EXIT
}

# wine_prefix_up [--windows]: makes WINEPREFIX's prefix with one wineserver for everything the
# script runs in it, so that each program starts in a fraction of a second. With --windows and
# no X display, the prefix takes Wine's null display driver, so that programs can still make
# their windows.
wine_prefix_up() {
  mkdir -p "$WINEPREFIX"
  wineserver -p
  wineboot -i >/dev/null 2>&1
  if [[ ${1:-} == --windows && -z ${DISPLAY:-} ]]; then
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    wineserver -k
    wineserver -w
    wineserver -p
    # The prefix's services start again here, not in the first program, whose output pipe they
    # would keep open.
    wineboot >/dev/null 2>&1
  fi
}

wine_work_folder_cleanup() {
  [[ -n $own_prefix ]] && wineserver -k 2>/dev/null
  rm -rf "$work"
}
