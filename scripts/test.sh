#!/usr/bin/env bash
# Installs what is missing, builds the plain and the sanitizer trees, and runs every test in both;
# then checks that a packager's Release build compiles (GCC's -O3 warnings differ from -O2's).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
status=0
for kind in plain asan; do
  scripts/build.sh "$kind"
  dir=build; [ "$kind" = asan ] && dir=build-asan
  echo "== tests ($kind) =="
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" || status=1
done
echo "== release build =="
scripts/build.sh release >/dev/null || status=1
exit $status
