#!/usr/bin/env bash
# Installs what is missing, then builds and tests: the packager's Release tree, the sanitizer
# tree (AddressSanitizer + UndefinedBehaviorSanitizer), the Windows programs (MinGW-w64,
# tested under Wine), the packages made from those trees (the MSI installed, upgraded and
# removed under Wine, the .deb checked by lintian and run from its unpacked tree) and a short
# run of every fuzz target (scripts/fuzz.sh all 20).
# `scripts/test.sh --all` also builds and tests the plain RelWithDebInfo tree.
set -euo pipefail
cd "$(dirname "$0")/.."
kinds=(release asan windows packages fuzz)
if [ "${1:-}" = "--all" ]; then
  kinds=(plain release asan windows packages fuzz)
elif [ $# -gt 0 ]; then
  echo "usage: $0 [--all]" >&2
  exit 2
fi
scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
status=0
# Each part says how long it took, so that CI's time can be followed part by part.
took() { echo "-- $1: $(( SECONDS - $2 )) s"; }
# The packages from the trees just tested (the Windows tree is built once for both), an older
# MSI to upgrade from, and the scripts in tests/packaging/ that check them.
run_package_tests() {
  local older=build-packages-older result=0 test
  rm -rf dist "$older"
  TERVANE_VERSION=0.9.0 scripts/package.sh windows "$older" || return 1
  scripts/package.sh all dist || return 1
  for test in tests/packaging/*.sh; do
    echo "-- $test"
    case "$(basename "$test")" in
      deb.sh) "$test" dist build-release ;;
      msi.sh) "$test" dist build-release "$older/tervane-0.9.0-win64.msi" ;;
      signing.sh) "$test" build-windows ;;
      *) "$test" dist build-release build-windows ;;
    esac || { echo "FAIL: $test"; result=1; }
  done
  return $result
}
for kind in "${kinds[@]}"; do
  started=$SECONDS
  if [ "$kind" = fuzz ]; then
    echo "== fuzz targets, 20 s each =="
    scripts/fuzz.sh all 20 || status=1
    took fuzz "$started"
    continue
  fi
  if [ "$kind" = packages ]; then
    echo "== packages =="
    run_package_tests || status=1
    took packages "$started"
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
