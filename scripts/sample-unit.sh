# Sourced by the demo, the benchmarks, the soak and the screenshots: sample images and simulated units.
# Needs: build/ with tervane-image and tervane-sim; $work, a scratch folder.
# sample_protocol: 1310 (framed bootloader, the default), 1094 (raw-byte bootloader), 100 or
# 150 (control pod, sub-model 2), 8750 (USB HID bootloader, served through a FUSE mount), 180
# (network unit on 127.0.0.2, inside a private network namespace: in_private_network).
sample_protocol=${sample_protocol:-1310}

# The network unit's address and the tag the updater confirms it by.
sample_unit_ip=127.0.0.2
sample_unit_tag=T001

# in_private_network COMMAND...: for protocol 180, runs COMMAND (the calling script with its
# arguments) again inside a network namespace of its own, where the unit's broadcasts and group
# datagrams cannot leave the machine: loopback up, and routes for 224.0.0.0/4 and
# 255.255.255.255 on lo with source 127.0.0.1. Returns at once inside it, or for the others.
in_private_network() {
  [ "$sample_protocol" = 180 ] || return 0
  if [ -z "${TERVANE_PRIVATE_NETWORK:-}" ]; then
    local unshare=(unshare --net)
    # Without root, as root of a user namespace of one's own.
    [ "$(id -u)" -ne 0 ] && unshare=(unshare --map-root-user --net)
    TERVANE_PRIVATE_NETWORK=1 exec "${unshare[@]}" "$@"
  fi
  local ip=(env PATH="$PATH:/usr/sbin:/sbin" ip)
  "${ip[@]}" link set lo up
  "${ip[@]}" route replace 224.0.0.0/4 dev lo src 127.0.0.1
  "${ip[@]}" route replace 255.255.255.255/32 dev lo src 127.0.0.1
}

# unit NAME ARGUMENTS...: tervane-sim ($sim) with ARGUMENTS in the background until the calling
# script ends (its pid joins the array `units`, which the caller's clean-up stops); waits for the
# first line it prints into $work/NAME.out (its pty or its address), which says it is ready.
unit() {
  local name=$1
  shift
  "$sim" "$@" >"$work/$name.out" &
  units+=($!)
  for _ in $(seq 50); do
    [[ -s $work/$name.out ]] && return
    sleep 0.1
  done
  echo "  the simulated unit $name did not start" >&2
}

# updater_unit_args: how tervane-update is told the unit: COM1, or the network unit's tag (and
# --yes for the question whether the program may pass the firewall: this machine has no
# firewall manager to ask).
updater_unit_args() {
  case "$sample_protocol" in
    180) echo "--yes --target $sample_unit_tag" ;;
    *) echo COM1 ;;
  esac
}

# make_sample_image SIZE: $work/firmware.bin (SIZE bytes) and $work/sample.eec for
# $sample_protocol. 1310: the bytes at 0x0800. 1094: at 0x1000, above the bootloader's own
# memory, each fourth byte 0 (the unused top byte of a 24-bit instruction); SIZE a multiple of
# 128, so that the rows sent hold nothing but the sample. 100, 150: the pod's
# data file $work/pod.bin made by tervane-image nvm; the updater finds it in $work. 8750: at
# device address 0x1000, one byte per address. 180: the update file $work/firmware.bin itself,
# which the updater finds in $work by the header's name.
make_sample_image() {
  local size=$1
  # The unit's commands are command lines: ':' address body checksum.
  local commands=(--probe ':00GARB6' --enable ':00ENADC' --reboot ':00RSTA7' --error-reply '?'
                  --end-code D)
  case "$sample_protocol" in
    1094)
      LC_ALL=C awk -v n="$size" \
        'BEGIN { for (i = 0; i < n; i++) printf "%c", (i % 4 == 3) ? 0 : (i * 7 + 3) % 256 }' \
        > "$work/firmware.bin"
      objcopy -I binary -O ihex --change-addresses 0x1000 "$work/firmware.bin" "$work/firmware.hex"
      # Program addresses: two to a 16-bit word of the HEX file.
      build/tools/tervane-image pack -o "$work/sample.eec" --protocol 1094 --device-id 1094 \
        --start 0800 --end "$(printf '%X' $(((0x1000 + size) / 2 - 1)))" --name DSPIC-DEMO \
        "${commands[@]}" "$work/firmware.hex" 2>/dev/null
      ;;
    100 | 150)
      LC_ALL=C awk -v n="$size" 'BEGIN { for (i = 0; i < n; i++) printf "%c", (i * 7 + 3) % 256 }' \
        > "$work/firmware.bin"
      build/tools/tervane-image nvm --sub-model 2 -o "$work/pod.bin" "$work/firmware.bin"
      build/tools/tervane-image pack -o "$work/sample.eec" --protocol "$sample_protocol" \
        --device-id 0 --start 0 --end 0 --name pod.bin "${commands[@]}"
      ;;
    180)
      LC_ALL=C awk -v n="$size" 'BEGIN { for (i = 0; i < n; i++) printf "%c", (i * 7 + 3) % 256 }' \
        > "$work/firmware.bin"
      # The unit's enable and reboot commands go over TCP as whole lines.
      build/tools/tervane-image pack -o "$work/sample.eec" --protocol 180 --device-id 0 \
        --start 0 --end 0 --name firmware.bin --enable ':01PWD=123456' --reboot ':01REBOOT'
      ;;
    8750)
      LC_ALL=C awk -v n="$size" 'BEGIN { for (i = 0; i < n; i++) printf "%c", (i * 7 + 3) % 256 }' \
        > "$work/firmware.bin"
      objcopy -I binary -O ihex --change-addresses 0x1000 "$work/firmware.bin" "$work/firmware.hex"
      build/tools/tervane-image pack -o "$work/sample.eec" \
        --protocol 8750 --device-id 0 --start 1000 --end "$(printf '%X' $((0x1000 + size - 1)))" \
        --name QV-HID-DEMO "${commands[@]}" "$work/firmware.hex" 2>/dev/null
      ;;
    *)
      LC_ALL=C awk -v n="$size" 'BEGIN { for (i = 0; i < n; i++) printf "%c", (i * 7 + 3) % 256 }' \
        > "$work/firmware.bin"
      objcopy -I binary -O ihex --change-addresses 0x0800 "$work/firmware.bin" "$work/firmware.hex"
      build/tools/tervane-image pack -o "$work/sample.eec" \
        --protocol 1310 --device-id 674 --start 0800 --end "$(printf '%X' $((0x0800 + size - 1)))" \
        --name PIC24FJ-DEMO "${commands[@]}" "$work/firmware.hex" 2>/dev/null
      ;;
  esac
}

# start_sim: the unit on a pty, listed as COM1 in $work/com; sets sim_pid and
# TERVANE_COM_DIR (for 8750 also TERVANE_HID_SYSFS and TERVANE_HID_DEV, the folders where its
# bootloader appears). Its memory goes to $work/unit.hex (a pod's NVM, a network unit's
# received file, to $work/unit.bin) when it leaves: stop_sim. 180: the unit on
# $sample_unit_ip (call in_private_network first).
start_sim() {
  if [ "$sample_protocol" = 180 ]; then
    : > "$work/sim.out"
    build/sim/tervane-sim --image "$work/sample.eec" --ip "$sample_unit_ip" \
      --tag "$sample_unit_tag" --dump "$work/unit.bin" > "$work/sim.out" &
    sim_pid=$!
    # It prints its address once its sockets are open.
    for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
    return
  fi
  mkdir -p "$work/com"
  local options=(--dump "$work/unit.hex")
  case "$sample_protocol" in
    100 | 150) options=(--sub-model 2 --dump "$work/unit.bin") ;;
    8750)
      mkdir -p "$work/sysfs" "$work/dev"
      options+=(--hid-sysfs "$work/sysfs" --hid-dev "$work/dev")
      export TERVANE_HID_SYSFS="$work/sysfs" TERVANE_HID_DEV="$work/dev"
      ;;
  esac
  build/sim/tervane-sim --image "$work/sample.eec" --com 1 --com-dir "$work/com" \
    "${options[@]}" > "$work/sim.out" &
  sim_pid=$!
  for _ in $(seq 50); do [ -e "$work/com/COM1" ] && break; sleep 0.1; done
  export TERVANE_COM_DIR="$work/com"
}

# stop_sim: ends the unit, which writes its memory as it leaves.
stop_sim() {
  kill -TERM "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
}

# unit_holds_image: whether the unit's memory equals the sample firmware.
unit_holds_image() {
  case "$sample_protocol" in
    100 | 150)
      # The NVM holds the data file from its first byte, the valid code included.
      cmp -s -n "$(stat -c %s "$work/pod.bin")" "$work/pod.bin" "$work/unit.bin"
      ;;
    180) cmp -s "$work/firmware.bin" "$work/unit.bin" ;;
    *)
      objcopy -I ihex -O binary "$work/unit.hex" "$work/unit.bin" 2>/dev/null &&
        cmp -s "$work/firmware.bin" "$work/unit.bin"
      ;;
  esac
}

# The station's scripts (scripts/bench/station.sh, scripts/screenshots/station.sh): units that
# arrive one after another in a watched folder, and the station that updates them. They set
# $build (a build tree), $sim and $work, keep the units' pids in `units` and the station's in
# station_pid, and call stop_station_and_units as they leave.
station_pid=

# make_station_image END NAME: $work/fw.eec, a 1310 image of a fixed pattern from 0x0800 to END
# (hexadecimal), and its Intel HEX source $work/fw.hex.
make_station_image() {
  local end=$1 name=$2
  python3 - "$work/fw.hex" "$end" <<'PY'
import sys
lines = []
for address in range(0x0800, int(sys.argv[2], 16) + 1, 16):
    data = [(a * 13 + 5) & 0xFF for a in range(address, address + 16)]
    record = [16, address >> 8, address & 0xFF, 0] + data
    lines.append(":" + "".join("%02X" % b for b in record) + "%02X" % (-sum(record) & 0xFF))
lines.append(":00000001FF")
open(sys.argv[1], "w").write("\r\n".join(lines) + "\r\n")
PY
  "$build/tools/tervane-image" pack -o "$work/fw.eec" --protocol 1310 --device-id 674 \
    --start 0800 --end "$end" --name "$name" --probe ":00GARB6" --enable ":00ENADC" \
    --reboot ":00RSTA7" --error-reply "?" --end-code D "$work/fw.hex"
}

# station_unit NAME [tervane-sim options]: a unit for $work/fw.eec that ends after its update
# run, its memory to $work/NAME.hex; its pty's path in `pty` once it is up. (Called in the
# script's own shell, not in a command substitution, so that its pid stays in `units`.)
station_unit() {
  local name=$1
  shift
  unit "$name" --image "$work/fw.eec" --dump "$work/$name.hex" --exit-after-run "$@" 2>/dev/null
  pty=$(head -1 "$work/$name.out")
}

stop_station_and_units() {
  [ -n "$station_pid" ] && kill "$station_pid" 2>/dev/null && wait "$station_pid" 2>/dev/null
  for pid in "${units[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
