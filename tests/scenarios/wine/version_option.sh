#!/usr/bin/env bash
# The command-line .exe programs under Wine answer --version with their name and the build's
# version on one line and exit status 0:
#   version_option.sh WINDOWS_BUILD_DIR [LINUX_BUILD_DIR]
# Runs in the prefix of WINEPREFIX when one is set (scripts/wine-ctest.sh's), else in its own.
set -uo pipefail

windows_dir=$(realpath -- "${1:?usage: version_option.sh WINDOWS_BUILD_DIR [LINUX_BUILD_DIR]}")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

command -v wine >/dev/null || fail "wine is not installed"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$windows_dir/CMakeCache.txt")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no version in $windows_dir/CMakeCache.txt"

source "$(dirname "$0")/../../support/program_test_helpers.sh"
wine_work_folder tervane-version

failures=0
for program in frontends/terminal/tervane-update frontends/terminal/korvel-imvera-quelar-update \
  tools/tervane-image; do
  name=${program##*/}
  [[ -f $windows_dir/$program.exe ]] || fail "no $windows_dir/$program.exe"
  status=0
  # In an empty folder: nothing there for a program that looked further.
  (cd "$work" && timeout 60 wine "$windows_dir/$program.exe" --version >"$work/out" 2>"$work/err" \
    </dev/null) || status=$?
  # Wine writes the console's line ends.
  output=$(tr -d '\r' <"$work/out")
  if ((status == 0)) && [[ $output == "$name $version" ]]; then
    echo "ok: $name.exe --version: $output"
  else
    failures=$((failures + 1))
    echo "FAIL: $name.exe --version: exit status $status, expected 0; output \"$output\"," \
      "expected \"$name $version\"; errors: $(cat "$work/err")"
  fi
done
((failures == 0))
