#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh [plain|asan|release] [TARGET...]
# (all targets when none is named). release is the packager's -DCMAKE_BUILD_TYPE=Release build;
# windows cross-builds the Windows programs and their tests with MinGW-w64 into build-windows/.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-plain}
shift || true
case "$kind" in
  plain)   dir=build;         type=RelWithDebInfo; flags=() ;;
  # -O1 with line tables: what the sanitizers' reports need, at half the compile time of -O2 -g.
  asan)    dir=build-asan;    type=RelWithDebInfo;
           flags=(-DTERVANE_SANITIZE=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG") ;;
  release) dir=build-release; type=Release;        flags=() ;;
  # The tests in tests/scenarios/wine/ take tervane-sim and tervane-image from the release tree.
  windows) dir=build-windows; type=Release;
           flags=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake"
                  -DTERVANE_LINUX_BUILD_DIR="$PWD/build-release") ;;
  *) echo "usage: $0 [plain|asan|release|windows] [TARGET...]" >&2; exit 2 ;;
esac
# One build at a time in a tree: a second caller waits for the first instead of racing it.
mkdir -p "$dir"
exec 9>"$dir/.build-lock"
flock 9
# A new tree is a Ninja tree: it schedules the several hundred targets without make's per-target
# passes. A tree made earlier keeps its generator.
generator=()
[ -f "$dir/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE="$type" "${flags[@]}" >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
