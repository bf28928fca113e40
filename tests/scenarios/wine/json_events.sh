#!/usr/bin/env bash
# tervane-update.exe --json under Wine: stdout holds JSON Lines only, from a start event to one
# end event whose exit status is the program's, and --log FILE holds the block. The case is an
# image file that cannot be read, which needs no unit:
#   json_events.sh WINDOWS_BUILD_DIR [LINUX_BUILD_DIR]
# Runs in the prefix of WINEPREFIX when one is set (scripts/wine-ctest.sh's), else in its own.
set -uo pipefail

windows_dir=$(realpath -- "${1:?usage: json_events.sh WINDOWS_BUILD_DIR [LINUX_BUILD_DIR]}")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

command -v wine >/dev/null || fail "wine is not installed"
program=$windows_dir/frontends/terminal/tervane-update.exe
[[ -f $program ]] || fail "no $program"

source "$(dirname "$0")/../../support/program_test_helpers.sh"
wine_work_folder tervane-json

printf 'not an image\r\n' >"$work/bad.eec"
status=0
(cd "$work" && timeout 60 wine "$program" --json --no --log service.log COM9 bad.eec \
  >"$work/out" 2>"$work/err" </dev/null) || status=$?
[[ $status == 1 ]] || fail "exit status $status, not 1: $(cat "$work/err")"

python3 - "$work/out" "$status" <<'PY' || fail "stdout: $(cat "$work/out")"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
assert events[0]["event"] == "start" and events[0]["port"] == "COM9", events[0]
assert [e["event"] for e in events].count("end") == 1 and events[-1]["event"] == "end"
assert events[-1]["result"] == "refused" and events[-1]["exit_status"] == int(sys.argv[2])
assert any(e["event"] == "log" and e.get("code") == 6 for e in events), events
# The guide's page beside the program, at the group that explains an image it cannot read.
assert events[-1]["guide"].endswith("\\tervane-guide.html#msg-6"), events[-1]
PY
grep -q '^See: ' "$work/err" && fail "a See line with --json: $(cat "$work/err")"

grep -q '^result: refused, exit status 1, ' "$work/service.log" ||
  fail "service log: $(cat "$work/service.log")"
# Without --json the same place is the last line on stderr.
guide=$(python3 -c 'import json, sys; print(json.loads(sys.stdin.readlines()[-1])["guide"])' \
  <"$work/out")
status=0
(cd "$work" && timeout 60 wine "$program" --no COM9 bad.eec >"$work/plain" 2>"$work/err" \
  </dev/null) || status=$?
[[ $status == 1 ]] || fail "without --json: exit status $status, not 1: $(cat "$work/err")"
[[ $(tr -d '\r' <"$work/err" | tail -n 1) == "See: $guide" ]] ||
  fail "no \"See: $guide\" last on stderr: $(cat "$work/err")"
echo "tervane-update.exe --json: $(wc -l <"$work/out") JSON lines, result refused, status 1"
