#!/usr/bin/env bash
# tervane-update.exe under Wine against tervane-sim on a pty, which the prefix's COM9 leads to:
#   serial_update_e2e.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
# The Linux build dir provides tervane-sim and tervane-image.
set -uo pipefail

windows_dir=$(realpath -- "${1:?usage: serial_update_e2e.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR}")
linux_dir=${2:+$(realpath -- "$2")}
updater=$windows_dir/frontends/terminal/tervane-update.exe
sim=$linux_dir/sim/tervane-sim
image_tool=$linux_dir/tools/tervane-image

# Limits in seconds: the update as the Linux end-to-end tests allow it, the simulator's start and
# its leaving after a completed update (the simulator's whole life is bounded by the last two).
update_limit=120
sim_start_limit=5
sim_exit_limit=10

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
source "$(dirname "$0")/../../support/program_test_helpers.sh"

[[ -n $linux_dir && -x $sim && -x $image_tool ]] ||
  fail "no tervane-sim and tervane-image in the Linux build dir '${linux_dir}' (configure the" \
    "Windows build with -DTERVANE_LINUX_BUILD_DIR=DIR and build tervane-sim and tervane-image there)"
[[ -f $updater ]] || fail "no $updater"
command -v wine >/dev/null || fail "wine is not installed"
command -v python3 >/dev/null || fail "python3 is not installed"

work=$(mktemp -d /tmp/tervane-serial-e2e-XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
sim_pid=
cleanup() {
  [[ -n $sim_pid ]] && kill -TERM "$sim_pid" 2>/dev/null
  wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# 512 bytes at 0x0800, as objcopy writes Intel HEX; the same firmware as the Linux test's.
write_firmware_hex "$work/fw.hex" 0x0800 0x0A00 13 5
pack_1310_image "$image_tool" "$work/unit.eec" "$work/fw.hex" PIC-E2E ||
  fail "tervane-image: $(cat "$work/unit.eec.txt")"

# One wineserver for both cases, so that each program starts in a fraction of a second. The
# prefix's COM9 is a link that each case points at its own unit's pty; Wine's SERIALCOMM map
# lists the machine's serial ports (COM1), which is enough for the updater to start, and opens
# \\.\COM9 through the link.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null
wineboot -i >/dev/null 2>&1 || fail "wineboot could not make the prefix"

# Waits for the simulator, which `timeout` ends at the latest when its limit has passed; its
# exit status.
wait_sim() {
  local status=0
  wait "$sim_pid" || status=$?
  sim_pid=
  return $status
}

failures=0
# Options given to the updater before its port and image.
updater_options=()
# run_case LABEL FAULT EXPECTED_STATUS EXPECTED_LINE...
run_case() {
  local label=$1 fault=$2 expected=$3
  shift 3
  local dir=$work/$label
  mkdir -p "$dir/com"
  local fault_args=()
  [[ -n $fault ]] && fault_args=(--fault "$fault")
  # The simulator prints its pty's path first.
  mkfifo "$dir/sim-output"
  timeout -s TERM "$((update_limit + sim_exit_limit))" "$sim" --image "$work/unit.eec" --com 9 --com-dir "$dir/com" --dump "$dir/dump.hex" \
    --exit-after-run "${fault_args[@]}" >"$dir/sim-output" 2>"$dir/sim-errors.txt" &
  sim_pid=$!
  local pty=
  read -r -t "$sim_start_limit" pty <"$dir/sim-output"
  [[ $pty == /dev/* ]] || fail "$label: tervane-sim did not start: $(cat "$dir/sim-errors.txt")"
  ln -sfn "$pty" "$WINEPREFIX/dosdevices/com9"

  local status=0
  (trap - EXIT && cd "$dir" && timeout "$update_limit" wine "$updater" "${updater_options[@]}" COM9 ../unit.eec \
    >"$dir/output.txt" 2>&1 </dev/null) || status=$?
  # Wine writes the console's line ends; the lines are compared without them.
  tr -d '\r' <"$dir/output.txt" >"$dir/lines.txt"

  local problems=()
  ((status == expected)) || problems+=("exit status $status, expected $expected")
  local line
  for line in "$@"; do
    grep -qxF -- "$line" "$dir/lines.txt" || problems+=("no line \"$line\"")
  done
  if ((expected == 0)); then
    wait_sim || problems+=("tervane-sim did not leave after the update")
    memory_holds_firmware "$work/fw.hex" "$dir/dump.hex" ||
      problems+=("the unit's memory is not the image")
  else
    grep -qF "Update Complete!" "$dir/lines.txt" && problems+=("\"Update Complete!\" after a failure")
    kill -TERM "$sim_pid" 2>/dev/null
    wait_sim
  fi

  if ((${#problems[@]} == 0)); then
    echo "ok: $label"
  else
    failures=$((failures + 1))
    echo "FAIL: $label:"
    printf '  %s\n' "${problems[@]}"
    echo "  output of tervane-update.exe:"
    sed 's/^/    /' "$dir/lines.txt"
  fi
}

run_case completed "" 0 \
  "Processor Found: PIC-E2E Revision: 20" "Verification Complete!" "Update Complete!"
run_case silent-bootloader silent-boot 1 \
  "Rebooting System!" "Boot Loader Firmware did not respond to Version request!"
updater_options=(--fast)
run_case completed-fast "" 0 \
  "Erasing Complete!" "Programming Complete!" "Verification Complete!" "Update Complete!"

((failures == 0))
