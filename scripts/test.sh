#!/usr/bin/env bash
# Installs what is missing, then builds and tests: the packager's Release tree, the sanitizer
# tree (AddressSanitizer + UndefinedBehaviorSanitizer), the Windows programs (MinGW-w64,
# tested under Wine) and a short run of every fuzz target (scripts/fuzz.sh all 20).
# `scripts/test.sh --all` also builds and tests the plain RelWithDebInfo tree.
set -euo pipefail
cd "$(dirname "$0")/.."
kinds=(release asan windows fuzz)
if [ "${1:-}" = "--all" ]; then
  kinds=(plain release asan windows fuzz)
elif [ $# -gt 0 ]; then
  echo "usage: $0 [--all]" >&2
  exit 2
fi
scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
status=0
# Each part says how long it took, so that CI's time can be followed part by part.
took() { echo "-- $1: $(( SECONDS - $2 )) s"; }
for kind in "${kinds[@]}"; do
  started=$SECONDS
  if [ "$kind" = fuzz ]; then
    echo "== fuzz targets, 20 s each =="
    scripts/fuzz.sh all 20 || status=1
    took fuzz "$started"
    continue
  fi
  case "$kind" in
    plain) dir=build ;;
    *) dir=build-$kind ;;
  esac
  echo "== build ($kind) =="
  if ! scripts/build.sh "$kind"; then
    status=1
    took "$kind" "$started"
    continue
  fi
  echo "== tests ($kind) =="
  if [ "$kind" = windows ]; then
    scripts/wine-ctest.sh "$dir" --output-on-failure -j"$(nproc)" || status=1
  else
    ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" || status=1
  fi
  took "$kind" "$started"
done
exit $status
