#!/usr/bin/env bash
# Several units updated at once against one alone: UNITS simulated 1310 units on ptys updated
# together by tools/update-many/update-many.sh, each unit's time (from the script's table) against a lone
# update's, in each of RUNS rounds. Fails when a unit did not complete, does not hold the image,
# or took more than 5% longer than the lone update of its round.
#   scripts/bench/many.sh [UNITS] [IMAGE-BYTES] [RUNS]     (8 units, 8192 bytes, 3 runs)
set -euo pipefail
cd "$(dirname "$0")/../.."
units=${1:-8}
size=${2:-8192}
runs=${3:-3}
limit_percent=5
scripts/build.sh release tervane-image tervane-sim tervane-update > /dev/null
tree=$PWD/build-release
export TERVANE_UPDATE=$tree/frontends/terminal/tervane-update

work=$(mktemp -d)
sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The sample image: SIZE bytes at 0x0800 for the framed bootloader, with the commands the
# simulated unit answers.
LC_ALL=C awk -v n="$size" 'BEGIN { for (i = 0; i < n; i++) printf "%c", (i * 7 + 3) % 256 }' \
  > "$work/firmware.bin"
objcopy -I binary -O ihex --change-addresses 0x0800 "$work/firmware.bin" "$work/firmware.hex"
"$tree/tools/tervane-image" pack -o "$work/sample.eec" --protocol 1310 --device-id 674 \
  --start 0800 --end "$(printf '%X' $((0x0800 + size - 1)))" --name PIC24FJ-DEMO \
  --probe ':00GARB6' --enable ':00ENADC' --reboot ':00RSTA7' --error-reply '?' --end-code D \
  "$work/firmware.hex" > /dev/null 2>&1

# update COUNT: COUNT fresh units as COM1..COMCOUNT, all updated at once; prints "PORT SECONDS"
# for each, and fails when one did not complete or does not hold the image.
update() {
  local count=$1 n
  rm -rf "$work/com" "$work/logs" "$work"/unit*.hex
  mkdir -p "$work/com"
  sims=()
  local ports=()
  for n in $(seq "$count"); do
    "$tree/sim/tervane-sim" --image "$work/sample.eec" --com "$n" --com-dir "$work/com" \
      --dump "$work/unit$n.hex" --exit-after-run > /dev/null &
    sims+=($!)
    ports+=("COM$n")
  done
  for n in $(seq "$count"); do
    for _ in $(seq 50); do [ -e "$work/com/COM$n" ] && break; sleep 0.1; done
  done
  local status=0
  TERVANE_COM_DIR=$work/com tools/update-many/update-many.sh --logs "$work/logs" "$work/sample.eec" \
    "${ports[@]}" > "$work/table.txt" || status=$?
  for pid in "${sims[@]}"; do wait "$pid" 2> /dev/null || true; done
  sims=()
  if [ "$status" != 0 ]; then
    cat "$work/table.txt" >&2
    echo "not every unit completed" >&2
    return 1
  fi
  for n in $(seq "$count"); do
    if ! objcopy -I ihex -O binary "$work/unit$n.hex" "$work/unit$n.bin" 2> /dev/null ||
       ! cmp -s "$work/firmware.bin" "$work/unit$n.bin"; then
      echo "COM$n: the unit does not hold the image" >&2
      return 1
    fi
  done
  awk '$1 ~ /^COM[0-9]+$/ { print $1, $3 }' "$work/table.txt"
}

echo "image: $size bytes, protocol 1310; $units units at once against one alone"
echo "load average before: $(cut -d ' ' -f 1-3 /proc/loadavg)"
worst_all=0
for run in $(seq "$runs"); do
  lone=$(update 1 | awk '{ print $2 }')
  update "$units" > "$work/many.txt"
  read -r slowest fastest < <(awk 'NR == 1 { lo = hi = $2 }
    { if ($2 > hi) hi = $2; if ($2 < lo) lo = $2 } END { print hi, lo }' "$work/many.txt")
  worst=$(awk -v s="$slowest" -v l="$lone" 'BEGIN { printf "%.2f", 100 * (s - l) / l }')
  printf 'run %d: alone %.3f s; at once %.3f to %.3f s; slowest %+.2f%%\n' \
    "$run" "$lone" "$fastest" "$slowest" "$worst"
  worst_all=$(awk -v a="$worst_all" -v b="$worst" 'BEGIN { print (b > a) ? b : a }')
done
echo "load average after: $(cut -d ' ' -f 1-3 /proc/loadavg)"
if awk -v w="$worst_all" -v l="$limit_percent" 'BEGIN { exit !(w > l) }'; then
  echo "a unit took more than $limit_percent% longer than the lone update (${worst_all}%)" >&2
  exit 1
fi
echo "every unit within $limit_percent% of the lone update (at most ${worst_all}% slower)"
