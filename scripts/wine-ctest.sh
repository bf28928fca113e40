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
# One wineserver for the whole run, so that each test program starts in a fraction of a second.
wineserver -p
wineboot -i >/dev/null 2>&1
# Without an X display, windows (the dialogs' tests make real ones) need Wine's null display
# driver, which the prefix's desktop takes up when the server starts again.
if [[ -z ${DISPLAY:-} ]]; then
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  wineserver -k
  wineserver -w
  wineserver -p
  # The prefix's services start again here, not in the first test, whose output pipe they would
  # keep open (ctest would wait for it to the time-out).
  wineboot >/dev/null 2>&1
fi
# The services that tests reach (plug and play for device notifications, RpcSs for COM) start
# here, their output away from ctest's: started by a test program, they would hold its output
# pipe open and ctest would wait for them until the run's time-out.
wine net start plugplay >/dev/null 2>&1 || true
wine net start rpcss >/dev/null 2>&1 || true
status=0
ctest --test-dir "$dir" "$@" || status=$?
exit $status
