#!/usr/bin/env bash
# Updates several units at once from one image, each on its own port by its own tervane-update
# process, and prints a summary table (port, result, seconds, exit status) once all have ended.
#   tools/update-many/update-many.sh [--yes | --no] [--fast] [--logs DIR] IMAGE PORT...
# PORT is what tervane-update takes as its port: COMx (or a device path where it takes one).
# Nothing is asked: the updaters' stdin is not the terminal, so each question box takes the
# answer of --yes or --no, or without them its default (OK, or No, or Cancel). --fast is passed
# on: each updater runs its data phases at the fast pace.
# Each unit's output is kept in DIR (default: update-many-DATE-TIME in the current folder),
# named by its port: PORT.out (the updater's stdout: its JSON events with --json, else its log),
# PORT.err (its stderr, where --json puts the log's text) and PORT.log (its --log record, where
# the updater has that option).
# Exit status: 0 when every unit completed, 1 when one did not, 2 for a command line that
# cannot be used, 130 when stopped by Ctrl-C or SIGTERM (passed on to every updater as Ctrl-C).
# TERVANE_UPDATE names the tervane-update to run; by default the one of build-release/, else
# of build/, else the one on PATH.
set -euo pipefail

usage() {
  echo "usage: $0 [--yes | --no] [--fast] [--logs DIR] IMAGE PORT..." >&2
  exit 2
}

answer=()
fast=()
logs=
while [ $# -gt 0 ]; do
  case "$1" in
    --yes | --no)
      [ ${#answer[@]} -eq 0 ] || { echo "$0: --yes and --no are one choice" >&2; exit 2; }
      answer=("$1")
      shift
      ;;
    --fast)
      fast=(--fast)
      shift
      ;;
    --logs)
      [ $# -ge 2 ] || usage
      logs=$2
      shift 2
      ;;
    --help | -h)
      sed -n '2,17s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    --) shift; break ;;
    -*) echo "$0: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || usage
image=$1
shift
ports=("$@")

here=$(cd "$(dirname "$0")/../.." && pwd)
program=${TERVANE_UPDATE:-}
if [ -z "$program" ]; then
  for candidate in "$here/build-release" "$here/build"; do
    if [ -x "$candidate/frontends/terminal/tervane-update" ]; then
      program=$candidate/frontends/terminal/tervane-update
      break
    fi
  done
fi
[ -n "$program" ] || program=$(command -v tervane-update || true)
if [ -z "$program" ] || [ ! -x "$program" ]; then
  echo "$0: no tervane-update found (build it, or name it in TERVANE_UPDATE)" >&2
  exit 2
fi
for tool in python3 setsid; do
  command -v "$tool" > /dev/null || { echo "$0: $tool is needed" >&2; exit 2; }
done

# A port's file name: its characters outside [A-Za-z0-9._-] become '_', and none begins with
# a dot ("/dev/ttyUSB0" is "dev_ttyUSB0"), so that a port never names a path of its own.
file_name() {
  local name=${1#/}
  name=${name//[^A-Za-z0-9._-]/_}
  [ "${name:0:1}" = . ] && name=_${name:1}
  printf '%s' "$name"
}

# Two updaters on one port would take turns at one unit: each port once.
declare -A seen=()
names=()
for port in "${ports[@]}"; do
  [ -n "$port" ] || { echo "$0: an empty port name" >&2; exit 2; }
  [ "${port:0:1}" != - ] || { echo "$0: options go before IMAGE: $port" >&2; exit 2; }
  name=$(file_name "$port")
  # COM names in any case are one port; device paths are the file system's own.
  key=$name
  [[ ${name^^} =~ ^COM[0-9]+$ ]] && key=${name^^}
  if [ -n "${seen[$key]:-}" ]; then
    echo "$0: $port is named twice (as ${seen[$key]})" >&2
    exit 2
  fi
  seen[$key]=$port
  names+=("$name")
done

if [ -z "$logs" ]; then
  logs=update-many-$(date +%Y%m%d-%H%M%S)
fi
mkdir -p "$logs" || { echo "$0: cannot make the folder $logs" >&2; exit 2; }
logs=$(cd "$logs" && pwd)
# PORT.out and PORT.err are written anew; PORT.log, a service record, is appended to.
for name in "${names[@]}"; do
  rm -f "$logs/$name".{status,pid}
done

# The updater's options beside the answer: its JSON events and its log file where it has them
# (the table then comes from the end events; else from exit statuses and wall time).
help_text=$("$program" --help 2>&1 || true)
json=0
grep -q -- '--json' <<< "$help_text" && json=1
log_option=0
grep -qE -- '--log[ =]' <<< "$help_text" && log_option=1

# run_one PORT NAME: one updater; writes NAME.pid while it runs and NAME.status ("EXIT START
# END", times in seconds) as it ends. The updater runs in a session of its own, where the
# terminal's Ctrl-C does not reach it: the script passes each Ctrl-C on once (a second one would
# end it at once).
run_one() {
  local port=$1 name=$2
  local options=("${answer[@]}" "${fast[@]}")
  [ "$json" = 1 ] && options+=(--json)
  [ "$log_option" = 1 ] && options+=(--log "$logs/$name.log")
  local start=$EPOCHREALTIME status=0
  # Not a group leader here, so setsid runs the updater in this very process: $! is its own.
  setsid "$program" "${options[@]}" -- "$port" "$image" \
    < /dev/null > "$logs/$name.out" 2> "$logs/$name.err" &
  local child=$!
  echo "$child" > "$logs/$name.pid"
  wait "$child" || status=$?
  rm -f "$logs/$name.pid"
  echo "$status $start $EPOCHREALTIME" > "$logs/$name.status"
}

runners=()
stopped=0
# Ctrl-C and SIGTERM: each updater is stopped as its own Ctrl-C stops it (the port closed, the
# unit left as the last exchange left it); the table still comes.
# shellcheck disable=SC2317 # run by the trap
stop_all() {
  stopped=1
  local name pid
  for name in "${names[@]}"; do
    pid=$(cat "$logs/$name.pid" 2> /dev/null || true)
    if [ -n "$pid" ]; then kill -INT "$pid" 2> /dev/null || true; fi
  done
}
trap stop_all INT TERM

for i in "${!ports[@]}"; do
  run_one "${ports[$i]}" "${names[$i]}" &
  runners+=($!)
done
for runner in "${runners[@]}"; do
  # A signal ends a wait early: wait again until the runner has ended.
  while kill -0 "$runner" 2> /dev/null; do
    wait "$runner" 2> /dev/null || true
  done
done
trap - INT TERM

# The table: one row a port, from its end event when there is one. A unit counts as completed
# only when its end event says "complete" and the process returned 0.
status=0
python3 - "$logs" "$json" "${ports[@]}" -- "${names[@]}" <<'PY' || status=$?
import json
import sys

logs, with_json = sys.argv[1], sys.argv[2] == "1"
rest = sys.argv[3:]
cut = rest.index("--")
ports, names = rest[:cut], rest[cut + 1:]


def end_event(path):
    """The last end event of a JSON Lines file, or None."""
    end = None
    try:
        with open(path, encoding="utf-8", errors="replace") as lines:
            for line in lines:
                try:
                    event = json.loads(line)
                except ValueError:
                    continue
                if isinstance(event, dict) and event.get("event") == "end":
                    end = event
    except OSError:
        pass
    return end


rows = []
for port, name in zip(ports, names):
    try:
        with open(f"{logs}/{name}.status") as status_file:
            exit_text, start, finish = status_file.read().split()
        # bash writes its times with the locale's decimal mark.
        start, finish = (float(t.replace(",", ".")) for t in (start, finish))
        status, seconds = int(exit_text), finish - start
    except (OSError, ValueError):
        status, seconds = -1, 0.0
    if status == 0:
        result = "complete"
    elif status == 130:
        result = "stopped"
    else:
        result = "failed"
    end = end_event(f"{logs}/{name}.out") if with_json else None
    if end is not None:
        result = str(end.get("result", result))
        if isinstance(end.get("elapsed_s"), (int, float)):
            seconds = float(end["elapsed_s"])
        # What the process returned wins over what it was about to return.
        if result == "complete" and status != 0:
            result = "failed"
    rows.append((port, result, seconds, status))

width = max([len("PORT")] + [len(port) for port, *_ in rows])
print(f"{'PORT':<{width}}  {'RESULT':<9}  {'SECONDS':>8}  {'EXIT':>4}")
for port, result, seconds, status in rows:
    exit_text = str(status) if status >= 0 else "-"
    print(f"{port:<{width}}  {result:<9}  {seconds:>8.3f}  {exit_text:>4}")
completed = sum(1 for row in rows if row[1] == "complete")
print(f"{completed} of {len(rows)} units completed; their output is in {logs}")
sys.exit(0 if completed == len(rows) else 1)
PY
for name in "${names[@]}"; do rm -f "$logs/$name.status"; done
[ "$stopped" = 1 ] && exit 130
exit "$status"
