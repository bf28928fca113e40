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
station_pid=
cleanup() {
  [ -n "$station_pid" ] && kill "$station_pid" 2>/dev/null && wait "$station_pid" 2>/dev/null
  for pid in "${units[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 - "$work/fw.hex" <<'PY'
import sys
lines = []
for address in range(0x0800, 0x2000, 16):
    data = [(a * 13 + 5) & 0xFF for a in range(address, address + 16)]
    record = [16, address >> 8, address & 0xFF, 0] + data
    lines.append(":" + "".join("%02X" % b for b in record) + "%02X" % (-sum(record) & 0xFF))
lines.append(":00000001FF")
open(sys.argv[1], "w").write("\r\n".join(lines) + "\r\n")
PY
"$build/tools/tervane-image" pack -o "$work/fw.eec" --protocol 1310 --device-id 674 \
  --start 0800 --end 1FFF --name PIC-BENCH --probe ":00GARB6" --enable ":00ENADC" \
  --reboot ":00RSTA7" --error-reply "?" --end-code D "$work/fw.hex"

unit() {  # unit NAME: a simulated unit; its pty's path on stdout
  "$sim" --image "$work/fw.eec" --dump "$work/$1.hex" --exit-after-run >"$work/$1.out" 2>/dev/null &
  units+=($!)
  for _ in $(seq 50); do
    [[ -s $work/$1.out ]] && break
    sleep 0.1
  done
  head -1 "$work/$1.out"
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
ticks=$(getconf CLK_TCK)

# A lone update, the reference.
pty=$(unit lone)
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
for i in $(seq "$count"); do ptys+=("$(unit "u$i")"); done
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
