#!/usr/bin/env bash
# The fast pace against the default one: whole real-time updates by tervane-update of units
# simulated by tervane-sim at their default limits (USB HID 8750 through a FUSE mount, a network
# unit 180 on 127.0.0.2 in a private network namespace, serial 1310 and 485 on ptys), RUNS times
# at each pace. Per case and pace: the median of the runs' wall times, of their data phases
# (from the log line that starts programming to the one that ends verification, or programming
# for the network unit, which is not read back; for 485 from the start of the upload to
# "Update Complete!", as tervane-update --json stamps them) and of
# the CPU time (user + system) per wall second; then the ratios of the default pace to the fast
# one. For 1310 also the floor that 19,200 baud sets for the bytes of the data phases' frames
# (10 bits a byte, every request and reply counted as it goes on the line), for the HID unit
# the floor of USB full speed (one 64-byte report a millisecond each way). After every run the
# unit must hold the image. Not part of CI: it runs for about half an hour.
#   scripts/bench/fast.sh [RUNS] [CASE...]      (3 runs; cases hid16 hid128 eth16 eth128
#                                                    s1310 s485, all by default)
set -euo pipefail
cd "$(dirname "$0")/../.."
arguments=("$@")
runs=${1:-3}
[ $# -gt 0 ] && shift
cases=("$@")
[ ${#cases[@]} -eq 0 ] && cases=(hid16 hid128 eth16 eth128 s1310 s485)
# One private network namespace for the whole run: the network unit needs it, the rest do not
# mind it.
sample_protocol=180
source scripts/sample-unit.sh
in_private_network "$PWD/scripts/bench/fast.sh" "${arguments[@]}"
scripts/build.sh release tervane-image tervane-sim tervane-update > /dev/null
tree=$PWD/build-release
updater=$tree/frontends/terminal/tervane-update
if [[ "$("$updater" --help)" != *--fast* ]]; then
  echo "$updater has no --fast" >&2
  exit 1
fi

work=$(mktemp -d)
sim_pid=
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT

# pattern SIZE FILE: SIZE bytes of a pattern.
pattern() {
  LC_ALL=C awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "%c", (i * 7 + 3) % 256 }' > "$2"
}

# make_image CASE: $work/CASE/ with the firmware (or command list) and sample.eec.
make_image() {
  local dir=$work/$1 commands=(--probe ':00GARB6' --enable ':00ENADC' --reboot ':00RSTA7'
                              --error-reply '?' --end-code D)
  mkdir -p "$dir"
  case "$1" in
    hid16 | hid128)
      local size=$((${1#hid} * 1024))
      pattern "$size" "$dir/firmware.bin"
      objcopy -I binary -O ihex --change-addresses 0x1000 "$dir/firmware.bin" "$dir/firmware.hex"
      "$tree/tools/tervane-image" pack -o "$dir/sample.eec" --protocol 8750 --device-id 0 \
        --start 1000 --end "$(printf '%X' $((0x1000 + size - 1)))" --name QV-HID-DEMO \
        "${commands[@]}" "$dir/firmware.hex" > /dev/null 2>&1
      ;;
    eth16 | eth128)
      pattern $((${1#eth} * 1024)) "$dir/firmware.bin"
      "$tree/tools/tervane-image" pack -o "$dir/sample.eec" --protocol 180 --device-id 0 \
        --start 0 --end 0 --name firmware.bin --enable ':01PWD=123456' --reboot ':01REBOOT' \
        > /dev/null 2>&1
      ;;
    s1310)
      pattern 8192 "$dir/firmware.bin"
      objcopy -I binary -O ihex --change-addresses 0x0800 "$dir/firmware.bin" "$dir/firmware.hex"
      "$tree/tools/tervane-image" pack -o "$dir/sample.eec" --protocol 1310 --device-id 674 \
        --start 0800 --end 27FF --name PIC24FJ-DEMO "${commands[@]}" "$dir/firmware.hex" \
        > /dev/null 2>&1
      ;;
    s485)
      # 300 command bodies of 14 to 16 characters.
      awk 'BEGIN { for (i = 1; i <= 300; i++) printf "SET P%d=%d\n", i, (i * 37) % 1000 }' \
        > "$dir/commands.txt"
      "$tree/tools/tervane-image" pack -o "$dir/sample.eec" --protocol 485 --device-id 0 \
        --start 0 --end 0 "${commands[@]}" "$dir/commands.txt" > /dev/null 2>&1
      ;;
    *) echo "unknown case $1 (hid16 hid128 eth16 eth128 s1310 s485)" >&2; exit 2 ;;
  esac
}

# start_unit CASE: the unit, at its default limits; its memory goes to $dir/unit.* when it
# leaves (stop_unit). The updater's arguments for it go to $dir/args.
start_unit() {
  local dir=$work/$1
  rm -rf "${dir:?}/com" "${dir:?}/sysfs" "${dir:?}/dev" "$dir"/unit.* "$dir/sim.out" "$dir/sim.err"
  if [ "${1#eth}" != "$1" ]; then
    "$tree/sim/tervane-sim" --image "$dir/sample.eec" --ip "$sample_unit_ip" \
      --tag "$sample_unit_tag" --dump "$dir/unit.bin" > "$dir/sim.out" 2> "$dir/sim.err" &
    sim_pid=$!
    for _ in $(seq 50); do [ -s "$dir/sim.out" ] && break; sleep 0.1; done
    echo "--yes --target $sample_unit_tag" > "$dir/args"
    return
  fi
  mkdir -p "$dir/com"
  local options=(--dump "$dir/unit.hex")
  case "$1" in
    # --verbose: the frames and reports it took, for the floors.
    hid*) mkdir -p "$dir/sysfs" "$dir/dev"
          options+=(--hid-sysfs "$dir/sysfs" --hid-dev "$dir/dev" --verbose) ;;
    s1310) options+=(--verbose) ;;
    s485) options=(--lines "$dir/unit.lines") ;;
  esac
  "$tree/sim/tervane-sim" --image "$dir/sample.eec" --com 1 --com-dir "$dir/com" \
    "${options[@]}" > "$dir/sim.out" 2> "$dir/sim.err" &
  sim_pid=$!
  for _ in $(seq 50); do [ -e "$dir/com/COM1" ] && break; sleep 0.1; done
  export TERVANE_COM_DIR=$dir/com
  if [ "${1#hid}" != "$1" ]; then
    export TERVANE_HID_SYSFS=$dir/sysfs TERVANE_HID_DEV=$dir/dev
  else
    unset TERVANE_HID_SYSFS TERVANE_HID_DEV
  fi
  echo COM1 > "$dir/args"
}

stop_unit() {
  kill -TERM "$sim_pid" 2> /dev/null || true
  wait "$sim_pid" 2> /dev/null || true
  sim_pid=
}

# holds_image CASE: whether the unit's memory (a 485 unit: the bodies of the lines it took)
# equals the image's.
holds_image() {
  local dir=$work/$1
  case "$1" in
    eth*) cmp -s "$dir/firmware.bin" "$dir/unit.bin" ;;
    s485)
      # Taken as ":01" BODY CHECKSUM.
      sed -e 's/^:01//' -e 's/..$//' "$dir/unit.lines" | cmp -s - "$dir/commands.txt"
      ;;
    *)
      objcopy -I ihex -O binary "$dir/unit.hex" "$dir/unit.bin" 2> /dev/null &&
        cmp -s "$dir/firmware.bin" "$dir/unit.bin"
      ;;
  esac
}

# data_phase EVENTS CASE: seconds from the first data phase's start to the last one's end.
data_phase() {
  local from=42 to=49  # "Programming, Please Wait..." to "Verification Complete!"
  case "$2" in
    eth*) to=43 ;;  # "Programming Complete!": the network unit is not read back
    s485) from=75 to=54 ;;  # "Updating NVM, Please Wait..." to "Update Complete!"
  esac
  awk -v from="$from" -v to="$to" '
    /"event":"log"/ {
      code = $0; sub(/.*"code":/, "", code); sub(/[,}].*/, "", code)
      t = $0; sub(/.*"t":/, "", t); sub(/[,}].*/, "", t)
      if (code == from && start == "") start = t
      if (code == to) end = t
    }
    END { if (start == "" || end == "") exit 1; printf "%.3f\n", end - start }' "$1"
}

# line_floor SIM-ERR: seconds the 1310 data phases' frames take on a 19,200-baud line. The
# simulator's --verbose lists each request frame unescaped between STX and ETX ("frame:", the
# CRC kept: on the line one STX, the bytes with a DLE before each 0F, 04 and 05, one ETX) and
# each reply as it went out ("reply:"), which belongs to the request before it. Write (04) and
# read (01) requests and their replies count.
line_floor() {
  awk '
    /^frame: / {
      command = $2; n = 2
      for (i = 2; i <= NF; i++) { n++; if ($i == "0F" || $i == "04" || $i == "05") n++ }
      if (command == "04" || command == "01") bytes += n
    }
    /^reply: / { if (command == "04" || command == "01") bytes += NF - 1 }
    END { printf "%.3f %d\n", bytes * 10 / 19200, bytes }' "$1"
}

# usb_floor SIM-ERR: seconds USB full speed needs for the HID data phases' reports: the
# updater's write blocks, its write end and its read blocks go out, the unit answers each read;
# each way carries one report a millisecond, so the reports out set the floor.
usb_floor() {
  awk '/^hid: report (05|06|07) / { out++ } /^hid: report 07 / { back++ }
    END { n = out > back ? out : back; printf "%.3f %d\n", n / 1000, n }' "$1"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "tervane-update against tervane-sim at its default limits; median of $runs runs"
echo "load average before: $(cut -d ' ' -f 1-3 /proc/loadavg)"
printf '%-7s %-7s %8s %8s %8s\n' case pace wall_s data_s cpu/wall
results=$work/results.txt
: > "$results"
for name in "${cases[@]}"; do
  make_image "$name"
  dir=$work/$name
  for pace in default fast; do
    flags=()
    [ "$pace" = fast ] && flags=(--fast)
    : > "$dir/$pace.runs"
    for run in $(seq "$runs"); do
      start_unit "$name"
      unit_args=$(cat "$dir/args")
      TIMEFORMAT='%R %U %S'
      # shellcheck disable=SC2086 # the unit's arguments are words
      { time (cd "$dir" && "$updater" --json "${flags[@]}" $unit_args "$dir/sample.eec" \
                > "$dir/events.jsonl" 2> "$dir/update.err"); } 2> "$dir/time.txt" ||
        { echo "$name $pace run $run: the update failed" >&2; tail -5 "$dir/update.err" >&2
          tail -5 "$dir/sim.err" >&2; exit 1; }
      stop_unit
      holds_image "$name" ||
        { echo "$name $pace run $run: the unit does not hold the image" >&2; exit 1; }
      read -r wall user sys < "$dir/time.txt"
      data=$(data_phase "$dir/events.jsonl" "$name") ||
        { echo "$name $pace run $run: no data phase in the events" >&2
          grep '"event":"log"' "$dir/events.jsonl" >&2; exit 1; }
      echo "$wall $data $(awk -v u="$user" -v s="$sys" -v w="$wall" 'BEGIN { print (u + s) / w }')" \
        >> "$dir/$pace.runs"
      if [ "$pace" = fast ]; then
        case "$name" in
          s1310) line_floor "$dir/sim.err" > "$dir/floor.txt" ;;
          hid*) usb_floor "$dir/sim.err" > "$dir/floor.txt" ;;
        esac
      fi
    done
    wall=$(cut -d ' ' -f 1 "$dir/$pace.runs" | median)
    data=$(cut -d ' ' -f 2 "$dir/$pace.runs" | median)
    cpu=$(cut -d ' ' -f 3 "$dir/$pace.runs" | median)
    printf '%-7s %-7s %8.2f %8.2f %7.2f%%\n' "$name" "$pace" "$wall" "$data" \
      "$(awk -v c="$cpu" 'BEGIN { print 100 * c }')"
    echo "$name $pace $wall $data $cpu" >> "$results"
  done
done
echo "load average after: $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo
echo "| case | wall default (s) | wall fast (s) | wall ratio | data default (s) | data fast (s) | data ratio | CPU/wall fast | limit (s) | fast data / limit |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for name in "${cases[@]}"; do
  read -r _ _ wd dd _ < <(grep "^$name default " "$results")
  read -r _ _ wf df cf < <(grep "^$name fast " "$results")
  limit=-
  [ -f "$work/$name/floor.txt" ] && read -r limit _ < "$work/$name/floor.txt"
  awk -v n="$name" -v wd="$wd" -v wf="$wf" -v dd="$dd" -v df="$df" -v cf="$cf" -v l="$limit" '
    BEGIN {
      over = (l == "-") ? "-" : sprintf("%.2f", df / l)
      printf "| %s | %.2f | %.2f | %.1fx | %.2f | %.2f | %.1fx | %.2f%% | %s | %s |\n",
        n, wd, wf, wd / wf, dd, df, dd / df, 100 * cf, l, over
    }'
done
