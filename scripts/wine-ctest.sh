#!/usr/bin/env bash
# Runs ctest in a Windows build tree under Wine, in a fresh Wine prefix of its own that goes
# afterwards: scripts/wine-ctest.sh BUILD_DIR [CTEST_OPTION...]
set -euo pipefail
dir=$1
shift
prefix=$(mktemp -d /tmp/tervane-wine-XXXXXX)
export WINEPREFIX=$prefix WINEDEBUG=-all
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
# One wineserver for the whole run, and Wine's null display driver without an X display: the
# dialogs' tests make real windows.
source "$(dirname "$0")/../tests/support/program_test_helpers.sh"
wine_prefix_up --windows
# The services that tests reach (plug and play for device notifications, RpcSs for COM) start
# here, their output away from ctest's: started by a test program, they would hold its output
# pipe open and ctest would wait for them until the run's time-out.
wine net start plugplay >/dev/null 2>&1 || true
wine net start rpcss >/dev/null 2>&1 || true
status=0
ctest --test-dir "$dir" "$@" || status=$?
exit $status
