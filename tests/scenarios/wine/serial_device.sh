#!/usr/bin/env bash
# Win32SerialDevice on a real port under Wine: the prefix's COM9 leads to a pty whose other end
# answers "pong\n" to "ping\n":   serial_device.sh WINDOWS_BUILD_DIR [LINUX_BUILD_DIR]
set -uo pipefail

windows_dir=$(realpath -- "${1:?usage: serial_device.sh WINDOWS_BUILD_DIR [LINUX_BUILD_DIR]}")
test_program=$windows_dir/tests/platform_win32_win32_serial_device_test.exe
# The test program's own limit, in seconds.
limit=60

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -f $test_program ]] || fail "no $test_program"
command -v wine >/dev/null || fail "wine is not installed"
command -v python3 >/dev/null || fail "python3 is not installed"

work=$(mktemp -d /tmp/tervane-serial-device-XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
cleanup() {
  wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null
wineboot -i >/dev/null 2>&1 || fail "wineboot could not make the prefix"

python3 - "$WINEPREFIX/dosdevices/com9" "$test_program" "$limit" <<'PY'
import os, pty, subprocess, sys, threading
link, program, limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
master, slave = pty.openpty()
if os.path.lexists(link):
    os.remove(link)
os.symlink(os.ttyname(slave), link)

def answer():
    received = b""
    while not received.endswith(b"ping\n"):
        try:
            chunk = os.read(master, 64)
        except OSError:
            return
        if not chunk:
            return
        received += chunk
    os.write(master, b"pong\n")

threading.Thread(target=answer, daemon=True).start()
environment = dict(os.environ, TERVANE_TEST_COM="COM9")
# Into a file: a service Wine starts on the way would hold a pipe open past the program's end.
output_path = os.path.join(os.path.dirname(os.path.dirname(link)), "..", "output.txt")
with open(output_path, "wb") as output_file:
    try:
        result = subprocess.run(["wine", program], env=environment, stdin=subprocess.DEVNULL,
                                stdout=output_file, stderr=subprocess.STDOUT, timeout=limit)
    except subprocess.TimeoutExpired:
        print("FAIL: the test program did not end within %d s" % limit)
        sys.exit(1)
output = open(output_path, "rb").read().decode(errors="replace")
print(output)
sys.exit(0 if result.returncode == 0 and "[  SKIPPED ]" not in output else 1)
PY
