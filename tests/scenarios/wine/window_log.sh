#!/usr/bin/env bash
# The Windows window programs' --log FILE under Wine, their windows closed by the screenshot
# mode (TERVANE_SCREENSHOT_DIR): TervaneUpdate.exe (an image that is missing, which needs no
# unit) and Korvel-Imvera-Quelar-Update.exe (no light source) each append their block to one
# service log; a log that cannot be written is refused in a box, with status 1, before the
# window opens:
#   window_log.sh WINDOWS_BUILD_DIR [LINUX_BUILD_DIR]
# Runs in the prefix of WINEPREFIX when one is set (scripts/wine-ctest.sh's), else in its own.
set -uo pipefail

windows_dir=$(realpath -- "${1:?usage: window_log.sh WINDOWS_BUILD_DIR [LINUX_BUILD_DIR]}")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

command -v wine >/dev/null || fail "wine is not installed"
updater=$windows_dir/frontends/win32/TervaneUpdate.exe
setup=$windows_dir/frontends/win32/Korvel-Imvera-Quelar-Update.exe
[[ -f $updater ]] || fail "no $updater"
[[ -f $setup ]] || fail "no $setup"

source "$(dirname "$0")/../../support/program_test_helpers.sh"
wine_work_folder tervane-window-log
[[ -n $own_prefix ]] && wine_prefix_up --windows

# run EXPECTED-STATUS EXPECTED-WINDOWS PROGRAM ARGUMENT...: the windows are the screenshots' names.
run() {
  local expected=$1 windows=$2 program=$3
  shift 3
  rm -rf "$work/shots"
  mkdir -p "$work/shots"
  local status=0
  (cd "$work" && TERVANE_SCREENSHOT_DIR=$(winepath -w "$work/shots") \
    timeout 60 wine "$program" "$@" </dev/null >/dev/null 2>&1) || status=$?
  local shown
  shown=$(cd "$work/shots" && ls | tr '\n' ' ')
  [[ $status == "$expected" ]] ||
    fail "$(basename "$program") $*: exit status $status, not $expected"
  [[ $shown == "$windows " ]] ||
    fail "$(basename "$program") $*: windows '$shown', not '$windows'"
}

run 0 1-Tervane-Firmware-Updater.bmp "$updater" --log service.log missing.eec
run 0 1-Error.bmp "$setup" --log=service.log
# The error box alone: neither window, which is what reaches a unit or the machine, opened.
run 1 1-Error.bmp "$updater" --log no-folder/service.log COM3 fw
run 1 1-Error.bmp "$setup" --log no-folder/service.log
[[ ! -e $work/no-folder ]] || fail "a folder was made for the log that cannot be written"

python3 - "$work/service.log" <<'PY' || fail "service log: $(cat "$work/service.log")"
import re, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
head = r"=== \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d %s \d+\.\d+\.\d+ on \S+$"
time = r"\[ *\d+\.\d{3}\] "
expected = [
    head % "TervaneUpdate",
    re.escape("image: missing.eec (no header read)") + "$",
    time + "Cannot open the data file!",
    "result: refused, exit status 0, ",
    head % "Korvel-Imvera-Quelar-Update",
    time + r"box \[Error\] .* must be connected",
    "version: not read$",
    "result: refused, exit status 0, ",
]
assert len(lines) == len(expected), lines
for line, pattern in zip(lines, expected):
    assert re.match(pattern, line), (pattern, line)
PY
echo "window programs' --log under Wine: two blocks appended, an unwritable log refused (status 1)"
