# Sourced by the demo and the benchmark: a sample image and a simulated unit for it.
# Needs: build/ with tervane-image and tervane-sim; $work, a scratch folder.

# make_sample_image SIZE: $work/firmware.bin (SIZE bytes at 0x0800) and $work/sample.eec.
make_sample_image() {
  local size=$1
  local end
  end=$(printf '%X' $((0x0800 + size - 1)))
  LC_ALL=C awk -v n="$size" 'BEGIN { for (i = 0; i < n; i++) printf "%c", (i * 7 + 3) % 256 }' \
    > "$work/firmware.bin"
  objcopy -I binary -O ihex --change-addresses 0x0800 "$work/firmware.bin" "$work/firmware.hex"
  # The unit's commands are command lines: ':' address body checksum.
  build/tools/tervane-image pack -o "$work/sample.eec" \
    --protocol 1310 --device-id 674 --start 0800 --end "$end" --name PIC24FJ-DEMO \
    --probe ':00GARB6' --enable ':00ENADC' --reboot ':00RSTA7' --error-reply '?' \
    --end-code D "$work/firmware.hex" 2>/dev/null
}

# start_sim: the unit on a pty, listed as COM1 in $work/com; sets sim_pid and
# TERVANE_COM_DIR. Its memory goes to $work/unit.hex when it leaves.
start_sim() {
  mkdir -p "$work/com"
  build/sim/tervane-sim --image "$work/sample.eec" --com 1 --com-dir "$work/com" \
    --dump "$work/unit.hex" --exit-after-run > "$work/sim.out" &
  sim_pid=$!
  for _ in $(seq 50); do [ -e "$work/com/COM1" ] && break; sleep 0.1; done
  export TERVANE_COM_DIR="$work/com"
}

# unit_holds_image: whether the unit's memory dump equals the sample firmware.
unit_holds_image() {
  objcopy -I ihex -O binary "$work/unit.hex" "$work/unit.bin" 2>/dev/null &&
    cmp -s "$work/firmware.bin" "$work/unit.bin"
}
