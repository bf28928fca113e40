#!/usr/bin/env bash
# Makes the Windows packages from a built Windows tree:
#   packaging/windows/build.sh VERSION WINDOWS_BUILD_DIR OUT_DIR
# writes OUT_DIR/tervane-VERSION-win64.msi (wixl, from tervane.wxs beside this script) and
# OUT_DIR/tervane-VERSION-win64.zip (one folder tervane-VERSION/ with the same files). Both carry
# the operator's guide as rendered by scripts/guide.sh: TERVANE_GUIDE_HTML, by default
# build-guide/tervane-guide.html at the top of the tree.
#
# Signing: with TERVANE_SIGN_CERT and TERVANE_SIGN_KEY (PEM files) set, every .exe and the .dll
# are signed (Authenticode, SHA-256) before they go into the MSI and the zip, and the MSI after
# it is built; TERVANE_SIGN_TIMESTAMP_URL adds an RFC 3161 timestamp from that server. The build
# tree's files are never signed in place: everything is staged in a temporary folder, and the
# packages reach OUT_DIR only when all of them are finished.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

fail() {
  echo "packaging/windows/build.sh: $*" >&2
  exit 1
}

(($# == 3)) || fail "usage: packaging/windows/build.sh VERSION WINDOWS_BUILD_DIR OUT_DIR"
version=$1
build_dir=$2
out_dir=$3

. "$(dirname "$0")/../version.sh"
version_is_xyz "$version" && version_fits_msi "$version" ||
  fail "the version '$version' is not X.Y.Z (digits, X and Y at most 255, Z at most 65535)"

need_tool() {
  command -v "$1" >/dev/null ||
    fail "$1 is not installed (Debian package $2; scripts/install-deps.sh installs it)"
}
need_tool wixl wixl
need_tool zip zip

# The files of both packages, as they are installed, and where they come from. Windows does not
# tell file names apart by case: the setup assistant's console program, which the build names
# as the window program in lower case, is installed as korvel-imvera-quelar-update-console.exe
# beside it (in one folder under both names, one program would replace the other).
windows=$build_dir/frontends/win32
terminal=$build_dir/frontends/terminal
declare -A sources=(
  [TervaneUpdate.exe]=$windows/TervaneUpdate.exe
  [Korvel-Imvera-Quelar-Update.exe]=$windows/Korvel-Imvera-Quelar-Update.exe
  [tervane-update.exe]=$terminal/tervane-update.exe
  [tervane-image.exe]=$build_dir/tools/tervane-image.exe
  [korvel-imvera-quelar-update-console.exe]=$terminal/korvel-imvera-quelar-update.exe
  [QvLEDUtil.dll]=$build_dir/qvledutil/QvLEDUtil.dll
  [QrkComponents_Q7AInsert.xml]=$source_dir/setup/data/QrkComponents_Q7AInsert.xml
  [QrkComponents_Q7BInsert.xml]=$source_dir/setup/data/QrkComponents_Q7BInsert.xml
  [README.md]=$source_dir/README.md
  [tervane-guide.html]=${TERVANE_GUIDE_HTML:-$source_dir/build-guide/tervane-guide.html}
)
for name in "${!sources[@]}"; do
  [[ $name != tervane-guide.html || -f ${sources[$name]} ]] ||
    fail "no ${sources[$name]} (render the guide first: scripts/guide.sh)"
  [[ -f ${sources[$name]} ]] ||
    fail "no ${sources[$name]} (build the Windows tree first: scripts/build.sh windows)"
done

msi_name=tervane-$version-win64.msi
zip_name=tervane-$version-win64.zip
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
# Packages of this version from an earlier run go first: after a failed run OUT_DIR holds none
# that could be taken for this run's.
rm -f "$out_dir/$msi_name" "$out_dir/$zip_name"

cert=${TERVANE_SIGN_CERT:-}
key=${TERVANE_SIGN_KEY:-}
timestamp_url=${TERVANE_SIGN_TIMESTAMP_URL:-}
signing=false
if [[ -n $cert && -n $key ]]; then
  signing=true
elif [[ -n $cert || -n $key ]]; then
  # Half a signing configuration is a mistake, not a request for unsigned packages.
  fail "TERVANE_SIGN_CERT and TERVANE_SIGN_KEY must be set together (only one of them is set)"
fi

if $signing; then
  need_tool osslsigncode osslsigncode
  need_tool openssl openssl
  [[ -f $cert ]] || fail "the signing certificate TERVANE_SIGN_CERT='$cert' is not a file"
  [[ -f $key ]] || fail "the signing key TERVANE_SIGN_KEY='$key' is not a file"
  cert_public=$(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null) ||
    fail "TERVANE_SIGN_CERT='$cert' is not a PEM certificate"
  key_public=$(openssl pkey -in "$key" -pubout 2>/dev/null </dev/null) ||
    fail "TERVANE_SIGN_KEY='$key' is not a PEM private key (or it needs a passphrase)"
  [[ $cert_public == "$key_public" ]] ||
    fail "the signing key TERVANE_SIGN_KEY='$key' does not match the certificate" \
      "TERVANE_SIGN_CERT='$cert' (their public keys differ): nothing was signed or packaged"
  echo "signing with the certificate $(openssl x509 -in "$cert" -noout -subject)"
else
  echo "not signed: TERVANE_SIGN_CERT and TERVANE_SIGN_KEY are not set"
fi

stage=$(mktemp -d "${TMPDIR:-/tmp}/tervane-windows-package-XXXXXX")
cleanup() {
  rm -rf "$stage"
  rm -f "$out_dir/.$msi_name.part" "$out_dir/.$zip_name.part"
}
trap cleanup EXIT
files=$stage/tervane-$version
mkdir -p "$files" "$stage/out"
for name in "${!sources[@]}"; do
  cp -- "${sources[$name]}" "$files/$name"
done
cp -- "$source_dir/frontends/win32/tervane.ico" "$stage/tervane.ico"

# sign FILE: Authenticode signature, SHA-256, in place (FILE is a staged copy).
sign() {
  local options=(-certs "$cert" -key "$key" -h sha256 -n Tervane)
  [[ -n $timestamp_url ]] && options+=(-ts "$timestamp_url")
  osslsigncode sign "${options[@]}" -in "$1" -out "$1.signed" >"$stage/sign.log" 2>&1 ||
    fail "osslsigncode could not sign $(basename "$1"): $(cat "$stage/sign.log")"
  mv -- "$1.signed" "$1"
}

if $signing; then
  for name in "${!sources[@]}"; do
    if [[ $name == *.exe || $name == *.dll ]]; then
      sign "$files/$name"
    fi
  done
fi

# The ProductCode follows from the version: each version has its own, the same in every build
# of that version.
upgrade_code=$(sed -n 's/.*UpgradeCode="\([0-9A-F-]*\)".*/\1/p' "$here/tervane.wxs")
[[ -n $upgrade_code ]] || fail "no UpgradeCode in $here/tervane.wxs"
hash=$(printf 'Tervane ProductCode %s %s' "$upgrade_code" "$version" | sha1sum | tr a-f A-F)
variant=$(printf '%X' $((0x${hash:16:1} & 0x3 | 0x8)))
product_code=${hash:0:8}-${hash:8:4}-5${hash:13:3}-$variant${hash:17:3}-${hash:20:12}

# wixl takes the files' paths relative to the current folder.
(cd "$stage" && wixl -a x64 -D Version="$version" -D ProductCode="$product_code" \
  -D StageDir="tervane-$version" -D IconFile=tervane.ico -o "out/$msi_name" \
  "$here/tervane.wxs" >wixl.log 2>&1) ||
  fail "wixl could not build the MSI: $(cat "$stage/wixl.log")"
if $signing; then
  sign "$stage/out/$msi_name"
fi

(cd "$stage" && zip -q -r -X "out/$zip_name" "tervane-$version") ||
  fail "zip could not write $zip_name"

# Copies next to their final names first, then renames, so that OUT_DIR never holds a partly
# written package under a package's name.
for name in "$msi_name" "$zip_name"; do
  cp -- "$stage/out/$name" "$out_dir/.$name.part"
done
for name in "$msi_name" "$zip_name"; do
  mv -- "$out_dir/.$name.part" "$out_dir/$name"
done
echo "wrote $out_dir/$msi_name"
echo "wrote $out_dir/$zip_name"
