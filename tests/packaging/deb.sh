#!/usr/bin/env bash
# Checks the Debian package: tests/packaging/deb.sh DIST_DIR RELEASE_BUILD_DIR
# lintian finds no error or warning; the content list holds the programs with their links, the
# device library, the insert files, the udev rule, the desktop entries with their icon, the man
# pages and the documents (the operator's guide among them, one page that needs no other file);
# the maintainer scripts only reload udev's rules, and only when udev runs; unpacked into a
# temporary root, the programs answer --version through the /usr/bin links and the setup
# assistant finds its device library through its link (and nowhere else).
set -uo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 DIST_DIR [RELEASE_BUILD_DIR]" >&2
  exit 2
fi
dist=$1
arch=$(dpkg --print-architecture)
debs=("$dist"/tervane_*_"$arch".deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "FAIL: expected one tervane_VERSION_$arch.deb in $dist, found: ${debs[*]}"
  exit 1
fi
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# --- lintian -----------------------------------------------------------------------------------
# Neither errors nor warnings.
if ! lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
  fail "lintian reports errors or warnings:"
  grep '^[EW]:' "$work/lintian.log"
fi

# --- Content list --------------------------------------------------------------------------------
[[ $(basename "$deb") == "tervane_${version}_$arch.deb" ]] || fail "$deb is not named by its version"
dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' >"$work/content"
programs=(TervaneUpdate tervane-update Korvel-Imvera-Quelar-Update korvel-imvera-quelar-update
          tervane-image tervane-sim tervane-station)
expected=(
  ./usr/share/tervane/station/index.html
  ./usr/share/tervane/station/station.css
  ./usr/share/tervane/station/station.js
  ./usr/share/doc/tervane/examples/tervane-station.service
  ./usr/lib/tervane/libQvLEDUtil.so
  ./usr/lib/tervane/QrkComponents_Q7AInsert.xml
  ./usr/lib/tervane/QrkComponents_Q7BInsert.xml
  ./usr/lib/udev/rules.d/70-tervane-hid-bootloader.rules
  ./usr/share/applications/TervaneUpdate.desktop
  ./usr/share/applications/Korvel-Imvera-Quelar-Update.desktop
  ./usr/share/doc/tervane/copyright
  ./usr/share/doc/tervane/changelog.gz
  ./usr/share/doc/tervane/tervane-guide.html
  ./usr/bin/tervane-update-many
  ./usr/share/man/man1/tervane-update-many.1.gz
)
for program in "${programs[@]}"; do
  expected+=("./usr/lib/tervane/$program" "./usr/bin/$program -> ../lib/tervane/$program"
             "./usr/share/man/man1/$program.1.gz")
done
for size in 16 32 48 256; do
  expected+=("./usr/share/icons/hicolor/${size}x$size/apps/tervane.png")
done
for entry in "${expected[@]}"; do
  grep -qxF -- "$entry" "$work/content" || fail "the package lacks $entry"
done
# The dependencies come from the binaries: the window's Qt, the XML library, FUSE for tervane-sim,
# SQLite, cpp-httplib and libssl for tervane-station.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libxml2 libfuse3-3 libc6 libsqlite3-0 libcpp-httplib0.11 libssl3; do
  [[ $depends =~ (^|, )$library[\ ,] || $depends =~ (^|, )$library$ ]] ||
    fail "Depends lacks $library: $depends"
done

# --- Unpacked ----------------------------------------------------------------------------------
root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"

# The operator's guide: one page that needs nothing beside it (its pictures are in it).
guide=$root/usr/share/doc/tervane/tervane-guide.html
grep -q 'id="msg-8"' "$guide" 2>/dev/null && grep -q '<img src="data:image/png' "$guide" &&
  ! grep -qE '<(img|script|link)[^>]* (src|href)="[^d#]' "$guide" ||
  fail "the guide page lacks its anchors or pictures, or needs files beside it"

# Desktop entries: valid, their icon present, their program started as the user who chose it.
for entry in "$root"/usr/share/applications/*.desktop; do
  name=$(basename "$entry")
  desktop-file-validate "$entry" || fail "$name is not valid"
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -L "$root/usr/bin/${exec_line%% *}" ] || fail "$name starts '$exec_line', not a program in /usr/bin"
  [[ $exec_line =~ (sudo|pkexec|gksu|su\ ) ]] && fail "$name starts its program elevated: $exec_line"
  # The setup assistant reads its insert files and image files from the folder it starts in:
  # its entry starts it in the program folder, as the Windows shortcut does.
  if [ "$name" = Korvel-Imvera-Quelar-Update.desktop ]; then
    grep -qx 'Path=/usr/lib/tervane' "$entry" || fail "$name does not start in /usr/lib/tervane"
  fi
  png=$root/usr/share/icons/hicolor/48x48/apps/$icon.png
  # The PNG signature and a 48 x 48 IHDR.
  [ "$(od -An -tx1 -j0 -N8 "$png" 2>/dev/null | tr -d ' ')" = 89504e470d0a1a0a ] &&
    [ "$(od -An -tx1 -j16 -N8 "$png" | tr -d ' ')" = 0000003000000030 ] ||
    fail "$name's icon $icon has no 48x48 PNG"
done

# Man pages: `man NAME` finds each program's page.
if command -v man >/dev/null; then
  for program in "${programs[@]}"; do
    page=$(man --manpath="$root/usr/share/man" -w "$program" 2>/dev/null)
    [ "$page" = "$root/usr/share/man/man1/$program.1.gz" ] || fail "man $program finds '$page'"
  done
fi

# Maintainer scripts: udevadm control --reload-rules on configure and remove when udev runs
# (/run/udev is there), nothing at all otherwise. Each script runs with a stub udevadm, under a
# /run of its own with and without udev where a mount namespace can be made (root, or a user
# namespace), else under the machine's own /run.
mkdir -p "$work/stub"
cat >"$work/stub/udevadm" <<EOF
#!/bin/sh
echo "\$*" >>"$work/udevadm.calls"
EOF
chmod +x "$work/stub/udevadm"
namespace=()
if unshare -m true 2>/dev/null; then
  namespace=(unshare -m)
elif unshare -r -m true 2>/dev/null; then
  namespace=(unshare -r -m)
fi
run_script() {  # SCRIPT ACTION UDEV(yes|no)
  if ((${#namespace[@]})); then
    local make_udev=""
    [ "$3" = yes ] && make_udev="mkdir /run/udev &&"
    PATH=$work/stub:$PATH "${namespace[@]}" sh -c \
      "mount -t tmpfs tervane-run /run && $make_udev exec sh \"\$0\" \"\$1\"" \
      "$work/control/$1" "$2"
  else
    PATH=$work/stub:$PATH sh "$work/control/$1" "$2"
  fi
}
udev_states=(yes no)
if ((${#namespace[@]} == 0)); then
  echo "note: no mount namespace; the maintainer scripts run under this machine's /run only"
  udev_states=(no)
  [ -d /run/udev ] && udev_states=(yes)
fi
for udev in "${udev_states[@]}"; do
  while read -r script action reloads; do
    rm -f "$work/udevadm.calls"
    run_script "$script" "$action" "$udev" || fail "$script $action exits with $?"
    want=""
    [ "$reloads" = yes ] && [ "$udev" = yes ] && want="control --reload-rules"
    got=$(cat "$work/udevadm.calls" 2>/dev/null)
    [ "$got" = "$want" ] ||
      fail "$script $action (udev running: $udev) ran udevadm '$got', expected '$want'"
  done <<'EOF'
postinst configure yes
postinst abort-upgrade no
postrm remove yes
postrm purge no
postrm upgrade no
EOF
done
extra=$(ls "$work/control" | grep -vxE 'control|md5sums|postinst|postrm')
[ -z "$extra" ] || fail "unexpected maintainer scripts: $extra"

# Each command-line program answers --version through its link; the windows' libraries resolve.
for program in tervane-update korvel-imvera-quelar-update tervane-image tervane-sim \
               tervane-station; do
  answer=$("$root/usr/bin/$program" --version 2>&1)
  status=$?
  [ $status -eq 0 ] && [ "$answer" = "$program $version" ] ||
    fail "$program --version answered '$answer' (status $status), expected '$program $version'"
done
# tervane-update-many runs the installed updater and checks its command line before it starts
# any: the same port twice is refused.
answer=$(cd "$work" && PATH="$root/usr/bin:$PATH" "$root/usr/bin/tervane-update-many" --yes \
  x.eec COM3 COM3 2>&1)
status=$?
[ $status -eq 2 ] && [[ $answer == *"COM3 is named twice"* ]] ||
  fail "tervane-update-many with a port twice answered '$answer' (status $status)"
for program in TervaneUpdate Korvel-Imvera-Quelar-Update; do
  missing=$(ldd "$root/usr/lib/tervane/$program" | grep 'not found')
  [ -z "$missing" ] || fail "$program lacks libraries: $missing"
done

# The setup assistant through its /usr/bin link finds the device library in /usr/lib/tervane and
# stops at the light-source check (an empty COM map, a Wine prefix of the running user's own).
# A copy of it elsewhere must not take the library from its current folder instead.
mkdir -p "$work/prefix" "$work/com" "$work/elsewhere" "$work/cwd"
cp "$root/usr/lib/tervane/korvel-imvera-quelar-update" "$work/elsewhere/"
cp "$root/usr/lib/tervane/libQvLEDUtil.so" "$work/cwd/"
no_library="QvLEDUtil.dll Module not Found!"
no_unit="An Quelar Q7B or Q7A must be connected for this process!"
while read -r program want; do
  case $want in
    unit) expect=$no_unit; refuse=$no_library ;;
    library) expect=$no_library; refuse=$no_unit ;;
  esac
  output=$(cd "$work/cwd" && WINEPREFIX="$work/prefix" TERVANE_COM_DIR="$work/com" \
           "$program" </dev/null 2>&1)
  status=$?
  if [ $status -ne 1 ] || [[ $output != *"$expect"* ]] || [[ $output == *"$refuse"* ]]; then
    fail "$program (status $status) did not stop at '$expect':"
    printf '%s\n' "$output" | sed 's/^/    /'
  fi
done <<EOF
$root/usr/bin/korvel-imvera-quelar-update unit
$work/elsewhere/korvel-imvera-quelar-update library
EOF

if [ $failures -ne 0 ]; then
  echo "$failures check(s) of $(basename "$deb") failed"
  exit 1
fi
echo "$(basename "$deb"): all checks passed"
