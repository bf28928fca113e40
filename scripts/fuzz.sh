#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with Debian's clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them:
#   scripts/fuzz.sh TARGET [SECONDS [LIBFUZZER-OPTION...]]   one target, 60 s unless told
#   scripts/fuzz.sh all SECONDS [LIBFUZZER-OPTION...]        every target, one a core at a time
#   scripts/fuzz.sh list                                     the targets' names
# A long run, say: scripts/fuzz.sh image 3600 -runs=10000000 (whichever ends first).
#
# Each run starts from the seeds in fuzz/corpus/TARGET and the inputs of earlier findings in
# fuzz/regressions/TARGET; what it learns goes to build-fuzz/corpus/TARGET (the tree's seeds stay
# as they are). A finding (crash, sanitizer report, an input that runs over 10 s or leaks) is
# written to build-fuzz/findings/TARGET/ and makes the script end with status 1. Every run ends
# with one line: "TARGET: N execs in S s, E edges, no finding" (or "FINDING, see ...").
# TERVANE_FUZZ_DIR picks another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${TERVANE_FUZZ_DIR:-build-fuzz}

usage() {
  echo "usage: $0 TARGET [SECONDS [LIBFUZZER-OPTION...]] | all SECONDS [LIBFUZZER-OPTION...] | list" >&2
  exit 2
}

targets() {
  for source in fuzz/*_fuzz.cpp; do
    basename "$source" _fuzz.cpp
  done
}

build() {
  scripts/install-deps.sh
  local generator=()
  [ -f "$dir/CMakeCache.txt" ] || generator=(-G Ninja)
  CXX=clang++ cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVANE_FUZZ=ON \
    -DTERVANE_BUILD_TESTS=OFF -DTERVANE_BUILD_QT=OFF >/dev/null
  local build_targets=()
  for name in "$@"; do build_targets+=(--target "${name}_fuzz"); done
  cmake --build "$dir" -j"$(nproc)" "${build_targets[@]}"
}

# run NAME SECONDS [OPTION...]: one target, already built.
run() {
  local name=$1 seconds=$2
  shift 2
  local work="$dir/corpus/$name" findings="$dir/findings/$name" log="$dir/logs/$name.log"
  mkdir -p "$work" "$findings" "$dir/logs" "fuzz/corpus/$name" "fuzz/regressions/$name"
  local options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
                 -artifact_prefix="$findings/")
  [ -f "fuzz/$name.dict" ] && options+=(-dict="fuzz/$name.dict")
  [ -f "fuzz/$name.options" ] && read -r -a more < "fuzz/$name.options" && options+=("${more[@]}")
  local started status=0
  started=$(date +%s)
  "$dir/fuzz/${name}_fuzz" "${options[@]}" "$@" "$work" "fuzz/corpus/$name" \
    "fuzz/regressions/$name" >"$log" 2>&1 || status=$?
  local took=$(( $(date +%s) - started ))
  local execs edges
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  if [ "$status" -eq 0 ]; then
    echo "$name: ${execs:-0} execs in $took s, ${edges:-0} edges, no finding"
  else
    echo "$name: FINDING after ${execs:-?} execs in $took s, see $log and $findings/"
    tail -n 40 "$log"
  fi
  return "$status"
}

[ $# -ge 1 ] || usage
case "$1" in
  list)
    targets ;;
  all)
    [ $# -ge 2 ] || usage
    seconds=$2
    shift 2
    mapfile -t names < <(targets)
    build "${names[@]}"
    # One target per core at a time; the script's status is 1 when any of them found something.
    export -f run
    export dir
    printf '%s\n' "${names[@]}" |
      xargs -P "$(nproc)" -I{} bash -c 'run "$@"' _ {} "$seconds" "$@" ||
      { echo "a fuzz target found something: see $dir/logs/" >&2; exit 1; } ;;
  *)
    name=$1
    seconds=${2:-60}
    shift $(( $# >= 2 ? 2 : 1 ))
    [ -f "fuzz/${name}_fuzz.cpp" ] || { echo "no fuzz target '$name' (scripts/fuzz.sh list)" >&2; exit 2; }
    build "$name"
    run "$name" "$seconds" "$@" ;;
esac
