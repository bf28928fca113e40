#!/usr/bin/env bash
# The station under load: N simulated 1310 units (default 16) arrive at once in its watched
# folder; each attempt's time (from the records) against a lone update of the same unit by
# tervane-update, and the station's own CPU while they run and while it is idle:
#   scripts/bench/station.sh [N] [BUILD_DIR]
# BUILD_DIR (default build-release) holds tervane-station, tervane-update, tervane-sim and
# tervane-image. Figures go to stdout; docs/benchmarks.md keeps them.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
count=${1:-16}
build=$(cd "${2:-$top/build-release}" && pwd)
sim=$build/sim/tervane-sim
updater=$build/frontends/terminal/tervane-update
work=$(mktemp -d)
units=()
source "$top/scripts/sample-unit.sh"
trap stop_station_and_units EXIT

make_station_image 1FFF PIC-BENCH
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
ticks=$(getconf CLK_TCK)

# A lone update, the reference.
station_unit lone
begun=$(date +%s.%N)
"$updater" --json --yes -- "$pty" "$work/fw.eec" >/dev/null 2>"$work/lone.err"
lone=$(python3 -c "print(f'{$(date +%s.%N) - $begun:.2f}')")
echo "lone update: $lone s"

mkdir "$work/by-path"
port=$((20000 + RANDOM % 20000))
TERVANE_UPDATE=$updater "$build/station/tervane-station" --image "$work/fw.eec" \
  --watch "$work/by-path" --db "$work/records.sqlite" --yes --listen "127.0.0.1:$port" \
  2>"$work/station.err" &
station_pid=$!
sleep 2
idle_start=$(cpu_ticks "$station_pid")
sleep 10
idle=$(( $(cpu_ticks "$station_pid") - idle_start ))
echo "station idle: $(python3 -c "print(f'{100 * $idle / $ticks / 10:.2f}')") % of a core"

ptys=()
for i in $(seq "$count"); do
  station_unit "u$i"
  ptys+=("$pty")
done
busy_start=$(cpu_ticks "$station_pid")
started=$(date +%s.%N)
for i in $(seq "$count"); do ln -s "${ptys[$((i - 1))]}" "$work/by-path/slot$i"; done
for _ in $(seq 1200); do
  done_rows=$("$build/station/tervane-station" records --db "$work/records.sqlite" --csv |
    grep -c ',completed,\|,failed,' || true)
  [ "$done_rows" -ge "$count" ] && break
  sleep 0.5
done
ended=$(date +%s.%N)
busy=$(( $(cpu_ticks "$station_pid") - busy_start ))
"$build/station/tervane-station" records --db "$work/records.sqlite" --json |
  python3 -c "
import json, sys
rows = [json.loads(line) for line in sys.stdin]
lone = float('$lone')
seconds = [row['seconds'] for row in rows]
results = [row['result'] for row in rows]
print(f'station: {len(rows)} attempts, {results.count(\"completed\")} completed')
print(f'attempt seconds: min {min(seconds):.2f}, mean {sum(seconds) / len(seconds):.2f}, max {max(seconds):.2f}')
print(f'slowest against the lone update: {100 * (max(seconds) / lone - 1):+.1f} %')
"
wall=$(python3 -c "print($ended - $started)")
echo "station CPU while $count units update: $(python3 -c "print(f'{100 * $busy / $ticks / $wall:.2f}')") % of a core over $(python3 -c "print(f'{$wall:.1f}')") s"
