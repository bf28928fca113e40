#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh [plain|asan] [TARGET...]
# (all targets when none is named).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-plain}
shift || true
case "$kind" in
  plain) dir=build;      flags=() ;;
  asan)  dir=build-asan; flags=(-DTERVANE_SANITIZE=ON) ;;
  *) echo "usage: $0 [plain|asan] [TARGET...]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
