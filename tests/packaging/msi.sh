#!/usr/bin/env bash
# The Windows installer under Wine, as an IT department runs it:
#   tests/packaging/msi.sh DIST_DIR RELEASE_BUILD_DIR [OLDER_MSI]
# In a fresh prefix: with OLDER_MSI (a build of an older version), that version first and then
# DIST_DIR's MSI over it (one product, the newer files), and the older one again, which is
# refused; without it, DIST_DIR's MSI alone. The installed tervane-update.exe then updates a
# simulated 1310 unit on the prefix's COM9 (tervane-sim and tervane-image from
# RELEASE_BUILD_DIR), and silent removal leaves nothing of what was installed.
set -uo pipefail

usage="usage: msi.sh DIST_DIR RELEASE_BUILD_DIR [OLDER_MSI]"
dist_dir=$(realpath -- "${1:?$usage}")
linux_dir=$(realpath -- "${2:?$usage}")
older_msi=${3:+$(realpath -- "$3")}
sim=$linux_dir/sim/tervane-sim
image_tool=$linux_dir/tools/tervane-image

# Limits in seconds: msiexec's run, the update, the simulator's start and its leaving.
msiexec_limit=120
update_limit=120
sim_start_limit=5
sim_exit_limit=10

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
source "$(dirname "$0")/../support/program_test_helpers.sh"
for tool in wine wineserver msiinfo msiextract python3; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[[ -x $sim && -x $image_tool ]] || fail "no tervane-sim and tervane-image in '$linux_dir'"

# DIST_DIR's MSI: the newest version there besides OLDER_MSI.
msi=
while IFS= read -r candidate; do
  [[ $candidate == "$older_msi" ]] || msi=$candidate
done < <(find "$dist_dir" -maxdepth 1 -name 'tervane-*-win64.msi' | sort -V)
[[ -n $msi ]] || fail "no tervane-VERSION-win64.msi in $dist_dir"
[[ -z $older_msi || -f $older_msi ]] || fail "no older MSI $older_msi"

# property MSI NAME: a property of the package's Property table.
property() {
  msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v name="$2" '$1 == name { print $2 }'
}
version=$(property "$msi" ProductVersion)
product_code=$(property "$msi" ProductCode)
[[ -n $version && -n $product_code ]] || fail "no ProductVersion or ProductCode in $msi"
if [[ -n $older_msi ]]; then
  older_version=$(property "$older_msi" ProductVersion)
  older_code=$(property "$older_msi" ProductCode)
  [[ $older_code != "$product_code" ]] || fail "$older_msi has the ProductCode of $msi"
fi

work=$(mktemp -d /tmp/tervane-msi-XXXXXX)
# winemenubuilder would copy the Start menu into the desktop's menus outside the prefix.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
sim_pid=
cleanup() {
  [[ -n $sim_pid ]] && kill -TERM "$sim_pid" 2>/dev/null
  wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
problem() {
  failures=$((failures + 1))
  echo "FAIL: $*"
}

# One wineserver for the whole test, so that each program starts in a fraction of a second.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null
wineboot -i >/dev/null 2>&1 || fail "wineboot could not make the prefix"
drive_c=$WINEPREFIX/drive_c
install_dir=$drive_c/"Program Files/Tervane"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
(cd "$drive_c" && find . | sort) >"$work/before.txt"

# The package's files as msiextract unpacks them (Tervane/NAME).
mkdir -p "$work/package"
(cd "$work/package" && msiextract "$msi" >/dev/null) || fail "msiextract could not unpack $msi"

# msiexec ARGUMENT...: its exit status (Wine's is Windows' status modulo 256).
msiexec() {
  timeout "$msiexec_limit" wine msiexec "$@" >>"$work/msiexec.txt" 2>&1 </dev/null
}

# products: "PRODUCT_CODE VERSION" for each uninstall entry named Tervane.
products() {
  wine reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | awk '
    function entry() { if (name == "Tervane") print key, shown }
    /^HKEY/ { entry(); key = $0; sub(/.*\\/, "", key); name = ""; shown = "" }
    $1 == "DisplayName" { name = $3 }
    $1 == "DisplayVersion" { shown = $3 }
    END { entry() }'
}

# file_version FILE: the file version of its VERSIONINFO resource (X.Y.Z.W), or nothing.
file_version() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(struct.pack("<I", 0xFEEF04BD))  # VS_FIXEDFILEINFO's signature
if at >= 0:
    ms, ls = struct.unpack_from("<2I", data, at + 8)
    print("%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF))
PY
}

# check_installed LABEL: the newer version is the one installed product, with its files.
check_installed() {
  local label=$1
  local expected="$product_code $version" found
  found=$(products)
  [[ $found == "$expected" ]] ||
    problem "$label: uninstall entries '${found//$'\n'/; }', expected '$expected'"
  local names expected_names
  names=$(ls -A "$install_dir" 2>/dev/null)
  expected_names=$(ls -A "$work/package/Tervane")
  [[ $names == "$expected_names" ]] ||
    problem "$label: Program Files\\Tervane holds '${names//$'\n'/ }'," \
      "expected '${expected_names//$'\n'/ }'"
  local name
  for name in $expected_names; do
    cmp -s "$work/package/Tervane/$name" "$install_dir/$name" ||
      problem "$label: $name is not the package's"
  done
  local shown
  shown=$(file_version "$install_dir/tervane-update.exe")
  [[ $shown == "$version.0" ]] ||
    problem "$label: tervane-update.exe's file version is '$shown', expected $version.0"
}

# The operator's guide: one page with its pictures in it, which the Start menu opens.
guide=$work/package/Tervane/tervane-guide.html
grep -q 'id="msg-8"' "$guide" 2>/dev/null && grep -q '<img src="data:image/png' "$guide" ||
  problem "the package has no guide page with its anchors and pictures (tervane-guide.html)"

if [[ -n $older_msi ]]; then
  msiexec /i "$older_msi" /qn || problem "the older MSI did not install (status $?)"
  [[ $(products) == "$older_code $older_version" ]] ||
    problem "the older MSI: no uninstall entry for $older_version"
fi
msiexec /i "$msi" /qn || problem "msiexec /i did not install $msi (status $?)"
check_installed install

# The shortcuts: each window program, and the setup assistant starts in the install folder,
# where it reads its insert files and image files.
# Windows puts a per-machine package's shortcuts into the common Start menu; Wine's installer
# takes the user's.
menu_dirs() {
  local dir
  for dir in "$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tervane" \
    "$drive_c"/users/*/AppData/Roaming/Microsoft/Windows/"Start Menu/Programs/Tervane"; do
    [[ -e $dir ]] && echo "$dir"
  done
}
menu=$(menu_dirs)
if [[ -z $menu || $menu == *$'\n'* ]]; then
  problem "not one Start menu folder Tervane: '${menu//$'\n'/, }'"
else
  found=$(ls -A "$menu")
  shortcuts=$'Quelar Update for Korvel Imvera.lnk\nTervane Firmware Updater.lnk\nTervane Guide.lnk'
  [[ $found == "$shortcuts" ]] ||
    problem "the Start menu folder holds '${found//$'\n'/, }'"
  python3 - "$menu" >"$work/shortcuts.txt" <<'PY' || problem "the shortcuts could not be read"
import os, struct, sys
def shortcut(path):
    """The target's path and the working folder of a shell link."""
    data = open(path, "rb").read()
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at, target, strings = 0x4C, "", {}
    if flags & 0x1:  # the item id list
        at += 2 + struct.unpack_from("<H", data, at)[0]
    if flags & 0x2:  # link info: the local base path
        size, _, info_flags, _, base = struct.unpack_from("<5I", data, at)
        if info_flags & 0x1:
            target = data[at + base:data.index(b"\0", at + base)].decode("latin-1")
        at += size
    for bit, name in ((0x4, "name"), (0x8, "path"), (0x10, "dir"), (0x20, "args"), (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, at)[0]
            width = 2 if flags & 0x80 else 1
            raw = data[at + 2:at + 2 + count * width]
            strings[name] = raw.decode("utf-16-le" if width == 2 else "latin-1").rstrip("\0")
            at += 2 + count * width
    return target, strings.get("dir", "")
for name in sorted(os.listdir(sys.argv[1])):
    target, folder = shortcut(os.path.join(sys.argv[1], name))
    print("%s|%s|%s" % (name, target.lower(), folder.lower().rstrip("\\")))
PY
  folder='c:\program files\tervane'
  for expected in \
    "Quelar Update for Korvel Imvera.lnk|$folder\\korvel-imvera-quelar-update.exe|$folder" \
    "Tervane Firmware Updater.lnk|$folder\\tervaneupdate.exe|" \
    "Tervane Guide.lnk|$folder\\tervane-guide.html|$folder"; do
    name=${expected%%|*}
    line=$(grep -F "$name|" "$work/shortcuts.txt")
    if [[ $name == Tervane* ]]; then
      # The updater's working folder is not prescribed.
      line=${line%|*}
      expected=${expected%|*}
    fi
    [[ $line == "$expected" ]] || problem "shortcut '$line', expected '$expected'"
  done
fi

if [[ -n $older_msi ]]; then
  # A downgrade is refused, with the message the package gives, and the newer version stays.
  msiexec /i "$older_msi" /qn && problem "the older MSI installed over the newer one"
  msiinfo export "$older_msi" LaunchCondition |
    grep -q "^NOT WIX_DOWNGRADE_DETECTED"$'\t'"A newer version of Tervane is already installed" ||
    problem "the older MSI has no message for a downgrade"
  check_installed downgrade
fi

# The installed updater updates a simulated unit: 512 bytes at 0x0800, as objcopy writes Intel
# HEX, packed into an image.
write_firmware_hex "$work/fw.hex" 0x0800 0x0A00 13 5
pack_1310_image "$image_tool" "$work/unit.eec" "$work/fw.hex" PIC-E2E ||
  fail "tervane-image: $(cat "$work/unit.eec.txt")"
mkfifo "$work/sim-output"
mkdir -p "$work/com"
timeout -s TERM "$((update_limit + sim_exit_limit))" "$sim" --image "$work/unit.eec" --com 9 \
  --com-dir "$work/com" --dump "$work/dump.hex" --exit-after-run >"$work/sim-output" \
  2>"$work/sim-errors.txt" &
sim_pid=$!
pty=
read -r -t "$sim_start_limit" pty <"$work/sim-output"
[[ $pty == /dev/* ]] || fail "tervane-sim did not start: $(cat "$work/sim-errors.txt")"
ln -sfn "$pty" "$WINEPREFIX/dosdevices/com9"
status=0
(cd "$work" && timeout "$update_limit" wine 'C:\Program Files\Tervane\tervane-update.exe' COM9 \
  unit.eec >"$work/update.txt" 2>&1 </dev/null) || status=$?
tr -d '\r' <"$work/update.txt" >"$work/update-lines.txt"
if ((status != 0)) || ! grep -qxF "Update Complete!" "$work/update-lines.txt"; then
  problem "the installed tervane-update.exe did not update the unit (status $status):" &&
    sed 's/^/    /' "$work/update-lines.txt"
fi
wait "$sim_pid" || problem "tervane-sim did not leave after the update"
sim_pid=
memory_holds_firmware "$work/fw.hex" "$work/dump.hex" || problem "the unit's memory is not the image"

# The installed image tool reads the same image: the guide sends Windows readers to its info.
(cd "$work" && timeout "$update_limit" wine 'C:\Program Files\Tervane\tervane-image.exe' info \
  unit.eec >"$work/info.txt" 2>&1 </dev/null) ||
  problem "tervane-image.exe info failed: $(cat "$work/info.txt")"
tr -d '\r' <"$work/info.txt" | grep -qx 'protocol: 1310' ||
  problem "tervane-image.exe info does not show the image's protocol: $(cat "$work/info.txt")"

# Silent removal: no files, shortcuts, uninstall entry or registry key of the package remain;
# the only new path in the prefix is Windows Installer's own (empty) cache folder.
msiexec /x "$msi" /qn || problem "msiexec /x did not remove the package (status $?)"
[[ -z $(products) ]] || problem "an uninstall entry remains: $(products)"
wine reg query 'HKLM\Software\Tervane' >/dev/null 2>&1 && problem "HKLM\\Software\\Tervane remains"
(cd "$drive_c" && find . | sort) >"$work/after.txt"
left=$(comm -13 "$work/before.txt" "$work/after.txt" | grep -vxF ./windows/Installer |
  grep -v -e '^\./windows/temp/' -e '^\./users/[^/]*/AppData/Local/Temp/')
[[ -z $left ]] || problem "left after removal: ${left//$'\n'/, }"

if ((failures == 0)); then
  upgrade=
  [[ -n $older_msi ]] && upgrade=" (upgraded from $(basename "$older_msi"), downgrade refused)"
  echo "ok: $(basename "$msi")$upgrade"
  echo "ok: installed, shortcuts, the installed updater updated a simulated unit, removed"
fi
((failures == 0))
