#!/usr/bin/env bash
# A soak: N whole updates back to back (default 40: two rounds), by tervane-update against units
# simulated by tervane-sim, over every path in turn (framed serial 1310, 851 and 8512, raw-byte
# 1094, control pods 100 and 150, pod 100 again with a slow NVM that holds the sender by XOFF
# for 120 ms a chunk (podx), the 485 upload, USB HID 8750 through a FUSE mount, a network
# unit 180 on 127.0.0.2 in a private network namespace), each path at the tick pace and at the
# fast pace. Every update must end with status 0 and the unit holding the image. The soak stops
# at the first update that does not, prints its log and the unit's, and keeps them in the folder
# it names. At the end: updates, paths, hours, failures.
#
#   scripts/bench/soak.sh [--lanes K] [N]
#
# --lanes K runs K lanes side by side (default 1: one update at a time). The paths are spread over
# the lanes, each path in one lane with its own unit, port folder and files; a lane's updates
# follow one another as they do without lanes while the lanes share the machine (most of an
# update is waiting), and each lane takes its next update from the shared count of N, so lanes
# of quicker paths make more of them (the end lists the updates by path and pace). The first
# failure in any lane stops every lane after its current update.
#
# An update that fails here is a fault to find, not a flake to retry.
set -euo pipefail
# Read whole before it runs: a soak takes hours, and the file may change meanwhile.
{
cd "$(dirname "$0")/../.."
arguments=("$@")
usage() {
  echo "usage: $0 [--lanes K] [N]   (N updates, at least 1, in K lanes, at least 1)" >&2
  exit 2
}
lanes=1
if [ "${1:-}" = --lanes ]; then
  [ $# -ge 2 ] || usage
  lanes=$2
  shift 2
fi
[ $# -le 1 ] || usage
total=${1:-40}
[[ $total =~ ^[0-9]+$ ]] && [ "$total" -gt 0 ] || usage
[[ $lanes =~ ^[0-9]+$ ]] && [ "$lanes" -gt 0 ] || usage
sample_protocol=180
source scripts/sample-unit.sh
in_private_network "$PWD/scripts/bench/soak.sh" "${arguments[@]}"
scripts/build.sh release tervane-image tervane-sim tervane-update > /dev/null
work=$(mktemp -d)
# The soak runs its own copies: a build in the tree while it runs does not change its programs.
tree=$work/bin
mkdir -p "$tree/sim" "$tree/frontends/terminal" "$tree/tools"
cp build-release/sim/tervane-sim "$tree/sim/"
cp build-release/frontends/terminal/tervane-update "$tree/frontends/terminal/"
cp build-release/tools/tervane-image "$tree/tools/"
updater=$tree/frontends/terminal/tervane-update
image_tool=$tree/tools/tervane-image

sim_pid=
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; true' EXIT
paths=(s1310 s851 s8512 s1094 pod100 pod150 podx s485 hid eth)
[ -e /dev/fuse ] || { echo "no /dev/fuse: the USB HID path is left out" >&2; paths=("${paths[@]/hid}"); }
paths=($(printf '%s\n' "${paths[@]}" | grep -v '^$'))

pattern() {
  LC_ALL=C awk -v n="$1" -v s="$3" 'BEGIN { for (i = 0; i < n; i++) printf "%c", (i * 7 + s) % 256 }' > "$2"
}

commands=(--probe ':00GARB6' --enable ':00ENADC' --reboot ':00RSTA7' --error-reply '?' --end-code D)

# make_image PATH: $work/PATH/ with the firmware and unit.eec.
make_image() {
  local dir=$work/$1
  mkdir -p "$dir"
  case "$1" in
    s1310 | s851 | s8512)
      local id=674
      [ "$1" != s1310 ] && id=300
      pattern 2048 "$dir/firmware.bin" 5
      objcopy -I binary -O ihex --change-addresses 0x0800 "$dir/firmware.bin" "$dir/firmware.hex"
      "$image_tool" pack -o "$dir/unit.eec" --protocol "${1#s}" --device-id "$id" --start 0800 \
        --end 0FFF --name PIC-SOAK "${commands[@]}" "$dir/firmware.hex" > /dev/null 2>&1
      ;;
    s1094)
      # Rows 28 to 35 (byte addresses 0xE00 to 0x11FF): three bytes an instruction and its
      # phantom 0x00.
      LC_ALL=C awk 'BEGIN { for (i = 0; i < 1024; i++) printf "%c", (i % 4 == 3) ? 0 : (i * 7 + 3) % 256 }' \
        > "$dir/firmware.bin"
      objcopy -I binary -O ihex --change-addresses 0x0E00 "$dir/firmware.bin" "$dir/firmware.hex"
      "$image_tool" pack -o "$dir/unit.eec" --protocol 1094 --device-id 9029 --start 0000 \
        --end 7FFF --name DSPIC-SOAK "${commands[@]}" "$dir/firmware.hex" > /dev/null 2>&1
      ;;
    pod100 | pod150 | podx)
      local protocol=${1#pod}
      [ "$1" = podx ] && protocol=100
      pattern 2046 "$dir/firmware.raw" 3
      "$image_tool" nvm --sub-model 1 -o "$dir/firmware.bin" "$dir/firmware.raw" > /dev/null
      "$image_tool" pack -o "$dir/unit.eec" --protocol "$protocol" --device-id 0 --start 0 \
        --end 0 --name firmware.bin "${commands[@]}" > /dev/null
      ;;
    s485)
      awk 'BEGIN { for (i = 1; i <= 40; i++) printf "SET P%d=%d\n", i, (i * 37) % 1000 }' \
        > "$dir/commands.txt"
      "$image_tool" pack -o "$dir/unit.eec" --protocol 485 --device-id 0 --start 0 --end 0 \
        "${commands[@]}" "$dir/commands.txt" > /dev/null
      ;;
    hid)
      pattern 4096 "$dir/firmware.bin" 9
      objcopy -I binary -O ihex --change-addresses 0x1000 "$dir/firmware.bin" "$dir/firmware.hex"
      "$image_tool" pack -o "$dir/unit.eec" --protocol 8750 --device-id 0 --start 1000 \
        --end 1FFF --name QV-HID-SOAK "${commands[@]}" "$dir/firmware.hex" > /dev/null 2>&1
      ;;
    eth)
      pattern 16384 "$dir/firmware.bin" 1
      "$image_tool" pack -o "$dir/unit.eec" --protocol 180 --device-id 0 --start 0 --end 0 \
        --name firmware.bin --enable ':01PWD=123456' --reboot ':01REBOOT' > /dev/null
      ;;
  esac
}

# start_unit PATH: the unit, fresh; the updater's arguments for it in $dir/args.
start_unit() {
  local dir=$work/$1
  rm -rf "${dir:?}/com" "${dir:?}/sysfs" "${dir:?}/dev" "$dir"/unit.hex "$dir"/unit.out \
    "$dir/unit.lines" "$dir/sim.out" "$dir/sim.err"
  if [ "$1" = eth ]; then
    "$tree/sim/tervane-sim" --image "$dir/unit.eec" --ip "$sample_unit_ip" \
      --tag "$sample_unit_tag" --dump "$dir/unit.out" > "$dir/sim.out" 2> "$dir/sim.err" &
    sim_pid=$!
    for _ in $(seq 50); do [ -s "$dir/sim.out" ] && break; sleep 0.1; done
    echo "--yes --target $sample_unit_tag" > "$dir/args"
    return
  fi
  mkdir -p "$dir/com"
  local options=(--dump "$dir/unit.out")
  case "$1" in
    hid) mkdir -p "$dir/sysfs" "$dir/dev"
         options+=(--hid-sysfs "$dir/sysfs" --hid-dev "$dir/dev") ;;
    podx) options+=(--sub-model 1 --chunk-ms 120) ;;
    pod*) options+=(--sub-model 1) ;;
    s485) options=(--lines "$dir/unit.lines") ;;
  esac
  "$tree/sim/tervane-sim" --image "$dir/unit.eec" --com 1 --com-dir "$dir/com" \
    "${options[@]}" > "$dir/sim.out" 2> "$dir/sim.err" &
  sim_pid=$!
  for _ in $(seq 50); do [ -e "$dir/com/COM1" ] && break; sleep 0.1; done
  export TERVANE_COM_DIR=$dir/com
  if [ "$1" = hid ]; then
    export TERVANE_HID_SYSFS=$dir/sysfs TERVANE_HID_DEV=$dir/dev
  else
    unset TERVANE_HID_SYSFS TERVANE_HID_DEV
  fi
  echo "--yes COM1" > "$dir/args"
}

stop_unit() {
  kill -TERM "$sim_pid" 2> /dev/null || true
  wait "$sim_pid" 2> /dev/null || true
  sim_pid=
}

# holds_image PATH: whether the unit holds the image.
holds_image() {
  local dir=$work/$1
  case "$1" in
    eth | pod*) cmp -s "$dir/firmware.bin" "$dir/unit.out" ;;
    s485) sed -e 's/^:01//' -e 's/..$//' "$dir/unit.lines" | cmp -s - "$dir/commands.txt" ;;
    # The dump holds the bytes written, from the lowest address up (1094: rows 28 to 35, as
    # row 0, which the image leaves alone, is not written).
    *)
      objcopy -I ihex -O binary "$dir/unit.out" "$dir/unit.bin" 2> /dev/null &&
        cmp -s "$dir/firmware.bin" "$dir/unit.bin"
      ;;
  esac
}

for path in "${paths[@]}"; do make_image "$path"; done
combinations=$((${#paths[@]} * 2))
[ "$lanes" -gt "${#paths[@]}" ] && lanes=${#paths[@]}
echo "soak: $total updates over ${#paths[@]} paths (${paths[*]}), at the tick and the fast pace, in $lanes lane(s)"
started=$(date +%s)

# run_lane K: lane K's paths (path index modulo the lane count), in turn, each at both paces,
# until the soak's N updates are all claimed; a lane claims each update from the shared count,
# so lanes whose paths are quicker make more of them. Each update passed is a line "PATH PACE"
# in $work/done.K; a failure writes $work/stop and its report.
run_lane() {
  local lane=$1 j=0 n path pace fast dir status mine=()
  trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; true' EXIT
  trap 'exit 1' TERM
  for ((n = lane; n < ${#paths[@]}; n += lanes)); do mine+=("${paths[$n]}"); done
  : > "$work/done.$lane"
  while :; do
    [ -e "$work/stop" ] && break
    n=$(flock "$work/count" sh -c 'n=$(cat "$0"); echo $((n + 1)) > "$0"; echo "$n"' "$work/count")
    [ "$n" -lt "$total" ] || break
    path=${mine[$(((j / 2) % ${#mine[@]}))]}
    pace=tick
    fast=()
    if [ $((j % 2)) -eq 1 ]; then
      pace=fast
      fast=(--fast)
    fi
    j=$((j + 1))
    dir=$work/$path
    start_unit "$path"
    status=0
    # shellcheck disable=SC2046
    (cd "$dir" && "$updater" "${fast[@]}" $(cat "$dir/args") "$dir/unit.eec") \
      > "$dir/update.log" 2>&1 || status=$?
    stop_unit
    if [ "$status" -ne 0 ] || ! holds_image "$path"; then
      {
        echo "update $((n + 1)) ($path, $pace pace) FAILED: status $status"
        echo "--- tervane-update:"
        cat "$dir/update.log"
        echo "--- tervane-sim:"
        cat "$dir/sim.err"
        echo "kept in $work"
      } > "$work/failed.$lane"
      touch "$work/stop"
      break
    fi
    echo "$path $pace" >> "$work/done.$lane"
    printf 'update %d/%d: %s %s ok (lane %d)\n' $((n + 1)) "$total" "$path" "$pace" "$lane"
  done
}

echo 0 > "$work/count"
lane_pids=()
trap 'for pid in "${lane_pids[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT
for ((lane = 0; lane < lanes; lane++)); do
  run_lane "$lane" &
  lane_pids+=($!)
done
wait
failures=0
if [ -e "$work/stop" ]; then
  failures=1
  cat "$work"/failed.* >&2
fi
elapsed=$(($(date +%s) - started))
done_updates=$(cat "$work"/done.* | wc -l)
# Updates passed by path and pace.
cat "$work"/done.* | sort | uniq -c | awk '{ printf "  %s %s: %d\n", $2, $3, $1 }'
printf 'soak: %d updates, %d paths x 2 paces (%d combinations), %d lane(s), %.2f hours, %d failures\n' \
  "$done_updates" "${#paths[@]}" "$combinations" "$lanes" "$(awk -v s="$elapsed" 'BEGIN { print s / 3600 }')" "$failures"
[ "$failures" -eq 0 ] && rm -rf "$work"
exit "$failures"
}
