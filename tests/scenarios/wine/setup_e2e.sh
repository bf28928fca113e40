#!/usr/bin/env bash
# korvel-imvera-quelar-update.exe under Wine end to end: QvLEDUtil.dll finds tervane-sim's Q7B
# (version 12) on the prefix's COM3, a pty; the assistant registers the device classes in the
# prefix's HKLM, merges the light sources into a Qrk2011 configuration on C: (keeping its backup),
# starts tervane-update.exe beside it with the Q7B image, which updates the unit, and runs the
# driver script found beside the driver file.
#   setup_e2e.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
# The Linux build dir provides tervane-sim and tervane-image.
set -uo pipefail

windows_dir=${1:?usage: setup_e2e.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR}
linux_dir=${2:-}
programs=$windows_dir/frontends/terminal
setup=$programs/korvel-imvera-quelar-update.exe
sim=$linux_dir/sim/tervane-sim
image_tool=$linux_dir/tools/tervane-image

# Limits in seconds: the whole run as the Linux end-to-end test allows it, the simulator's start
# and its leaving after the update.
run_limit=120
sim_start_limit=5
sim_exit_limit=10

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
source "$(dirname "$0")/../../support/program_test_helpers.sh"

[[ -n $linux_dir && -x $sim && -x $image_tool ]] ||
  fail "no tervane-sim and tervane-image in the Linux build dir '${linux_dir}'"
for file in "$setup" "$programs/QvLEDUtil.dll" "$programs/tervane-update.exe"; do
  [[ -f $file ]] || fail "no $file"
done
command -v wine >/dev/null || fail "wine is not installed"
command -v python3 >/dev/null || fail "python3 is not installed"

work=$(mktemp -d /tmp/tervane-wine-setup-XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
sim_pid=
cleanup() {
  [[ -n $sim_pid ]] && kill -TERM "$sim_pid" 2>/dev/null
  wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The Q7B image: 256 bytes at 0x0800, protocol 1310, as the Linux end-to-end test packs it.
write_firmware_hex "$work/fw.hex" 0x0800 0x0900 7 3
pack_1310_image "$image_tool" "$work/unit.eec" "$work/fw.hex" Q7B ||
  fail "tervane-image: $(cat "$work/unit.eec.txt")"

# The prefix is made first; its COM3 is pointed at the unit's pty below. The first program started
# makes the prefix (its status tells nothing: Wine's 32-bit half may be missing). Z: (the host's
# root) goes: the search walks every fixed drive.
wine cmd /c exit >/dev/null 2>&1 </dev/null
wineserver -k 2>/dev/null
wineserver -w
[[ -d $WINEPREFIX/drive_c/windows ]] || fail "wine could not make the prefix"
rm -f "$WINEPREFIX/dosdevices/z:"
drive_c=$WINEPREFIX/drive_c

configuration='<?xml version="1.0" encoding="utf-8"?>
<Components>
  <Node>
    <Name>ReportQuelarVantor</Name>
  </Node>
</Components>'
qrk="$drive_c/Program Files/Qrk2011"
mkdir -p "$qrk" "$drive_c/Drivers/Imvera Quelar"
printf '%s\n' "$configuration" >"$qrk/QrkComponents_FluoLamp.xml"
: >"$drive_c/Drivers/Imvera Quelar/cdcQ7B_x64.inf"
printf '@echo off\r\ncd > installed.txt\r\n' >"$drive_c/Drivers/Imvera Quelar/install.cmd"

# The programs and the device library in a folder of their own on C: (Z:, where the build
# tree is, is gone), as the installer leaves them.
bin="$drive_c/Program Files/Tervane"
mkdir -p "$bin"
cp "$setup" "$programs/QvLEDUtil.dll" "$programs/tervane-update.exe" "$bin/"
setup="$bin/$(basename "$setup")"

# The start folder: the insert files and the image, as the installer leaves them.
start=$drive_c/Start
mkdir -p "$start"
cp "$programs"/QrkComponents_Q7AInsert.xml "$programs"/QrkComponents_Q7BInsert.xml "$start/"
cp "$work/unit.eec" "$start/kvra-Q7B.eec"

mkdir -p "$work/com"
exec {sim_out}< <(exec "$sim" --image "$work/unit.eec" --light Q7B --version 12 --protocol 1310 \
  --com 3 --com-dir "$work/com" --dump "$work/dump.hex" --exit-after-run 2>"$work/sim-errors.txt")
sim_pid=$!
pty=
read -r -t "$sim_start_limit" -u "$sim_out" pty
[[ $pty == /dev/* ]] || fail "tervane-sim did not start: $(cat "$work/sim-errors.txt")"
# Wine's own way to give a prefix a COM port: a value in its Ports key, from which the prefix makes
# the dosdevices link and the SERIALCOMM entry (the map the device library searches) when it
# starts again.
wine reg add 'HKLM\Software\Wine\Ports' /v COM3 /d "$pty" /f >/dev/null 2>&1 </dev/null ||
  fail "could not give the prefix its COM3"
wineserver -k 2>/dev/null
wineserver -w

(cd "$start" && timeout "$run_limit" wine "$setup") >"$work/output.txt" 2>&1
status=$?
output=$(tr -d '\r' <"$work/output.txt")

problems=()
[[ $status == 0 ]] || problems+=("the assistant ended with status $status")
for line in "Korvel Device Class in Registry Created" "Korvel Control Class in Registry Created" \
  "Quelar LED Devices are Configured in Korvel Qrk" "Quelar Q7B on COM3" \
  "Software Version is: 12" "Quelar Q7B Software Requires Updating" "Update Complete!" \
  "Completed Upgrading Quelar Firmware" "Finished Installing Drivers" "select the COM3 Port."; do
  [[ $output == *"$line"* ]] || problems+=("no \"$line\" in its output")
done

class='HKLM\SYSTEM\CurrentControlSet\Control\Class\{517E2F53-04A2-4376-8B24-1FF588FBCD4E}'
values=$(wine reg query "$class" 2>&1 | tr -d '\r')
[[ $values == *"KorvelCanNode"* ]] || problems+=("no Class value under $class: $values")
[[ $values == *"REG_MULTI_SZ"* ]] || problems+=("no IconPath list under $class: $values")
wine reg query 'HKLM\SYSTEM\CurrentControlSet\Control\DeviceClasses\{40994dfa-45a8-4da7-8b58-acc2d7cea825}' \
  >/dev/null 2>&1 || problems+=("no device interface class key")

[[ $(cat "$qrk/QrkComponents_FluoLamp-orig.xml") == "$configuration" ]] ||
  problems+=("the backup is not the old configuration")
grep -q "Quelar Q7A" "$qrk/QrkComponents_FluoLamp.xml" ||
  problems+=("the configuration holds no Quelar sections")
[[ -f "$drive_c/Drivers/Imvera Quelar/installed.txt" ]] ||
  problems+=("install.cmd did not run in the driver folder")

wait_status=0
(sleep "$sim_exit_limit" && kill -TERM "$sim_pid" 2>/dev/null) &
killer=$!
wait "$sim_pid" || wait_status=$?
kill "$killer" 2>/dev/null
sim_pid=
[[ $wait_status == 0 ]] || problems+=("tervane-sim did not leave after the update ($wait_status)")
memory_holds_firmware "$work/fw.hex" "$work/dump.hex" ||
  problems+=("the unit's memory is not the image")

if ((${#problems[@]})); then
  printf 'FAIL: %s\n' "${problems[@]}" >&2
  echo "--- output:" >&2
  printf '%s\n' "$output" >&2
  exit 1
fi
echo "PASS"
