#!/usr/bin/env bash
# The station's page in the middle of a shift, for people to look at (docs/screenshots):
#   scripts/screenshots/station.sh [BUILD_DIR] [OUT.png]
# Simulated units (tervane-sim) on ptys appear one after another as slots of a watched folder:
# one passes, one fails its verification, two are in the middle of their updates, one has just
# arrived, and one slot is empty. The page is taken by headless Chromium once the third unit is
# programming. Needs tervane-station, tervane-update, tervane-sim and tervane-image in BUILD_DIR
# (default build-release) and Debian's chromium.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build-release}" && pwd)
out=${2:-$top/docs/screenshots/station-page.png}
sim=$build/sim/tervane-sim
work=$(mktemp -d)
units=()
source "$top/scripts/sample-unit.sh"
trap stop_station_and_units EXIT

# A 30 KiB image for a 1310 unit: long enough to watch.
make_station_image 7FFF PIC18-LED

mkdir "$work/by-path"
arrive() {  # arrive SLOT [tervane-sim options]
  local slot=$1
  shift
  station_unit "$slot" "$@"
  ln -s "$pty" "$work/by-path/$slot"
}

port=18760
TERVANE_UPDATE=$build/frontends/terminal/tervane-update "$build/station/tervane-station" \
  --image "$work/fw.eec" --watch "$work/by-path" --db "$work/records.sqlite" --yes \
  --listen 127.0.0.1:$port --station line-2 \
  --slot "usb-0:1.1=Slot 1" --slot "usb-0:1.2=Slot 2" --slot "usb-0:1.3=Slot 3" \
  --slot "usb-0:1.4=Slot 4" --slot "usb-0:2.1=Slot 5" --slot "usb-0:2.2=Slot 6" \
  2>"$work/station.err" &
station_pid=$!
sleep 1

state() { curl -s "http://127.0.0.1:$port/api/state"; }
# wait_for PYTHON-CONDITION-ON-slots: polls the state until the condition holds (60 s at most).
wait_for() {
  for _ in $(seq 600); do
    if state | python3 -c "
import json, sys
slots = {s['slot']: s for s in json.load(sys.stdin)['slots']}
sys.exit(0 if ($1) else 1)" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  echo "$0: the units did not get there: $1" >&2
  cat "$work/station.err" >&2
  exit 1
}

arrive usb-0:1.1
arrive usb-0:1.2 --fault verify-flip=1000
wait_for "slots['usb-0:1.1']['state'] in ('passed', 'failed') and slots['usb-0:1.2']['state'] == 'failed'"
echo "SN-20417" | python3 -c "
import json, sys, urllib.request
request = urllib.request.Request('http://127.0.0.1:$port/api/slots/usb-0%3A1.3/serial',
  data=json.dumps({'serial': sys.stdin.read().strip()}).encode(),
  headers={'Content-Type': 'application/json'})
urllib.request.urlopen(request)"
arrive usb-0:1.3
sleep 2
arrive usb-0:1.4
wait_for "slots['usb-0:1.3']['percent'] >= 40 and slots['usb-0:1.4']['percent'] >= 5"
arrive usb-0:2.2

mkdir -p "$(dirname "$out")"
chromium --headless=old --no-sandbox --disable-gpu --disable-background-networking \
  --disable-component-update --disable-sync --no-first-run --user-data-dir="$work/chromium" \
  --hide-scrollbars --window-size=1400,900 --timeout=8000 --screenshot="$out" \
  "http://127.0.0.1:$port/" 2>/dev/null
echo "$out"
