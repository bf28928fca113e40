#!/usr/bin/env bash
# Authenticode signing of the Windows packages: tests/packaging/signing.sh WINDOWS_BUILD_DIR
# Builds the MSI and the zip with packaging/windows/build.sh under a throwaway self-signed
# code-signing certificate and checks every .exe, the .dll and the MSI with osslsigncode; a key
# that does not belong to the certificate, or half a configuration, stops the build and leaves
# no package behind; without a configuration nothing is signed.
set -uo pipefail

build_dir=$(realpath -- "${1:?usage: signing.sh WINDOWS_BUILD_DIR}")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
package=$source_dir/packaging/windows/build.sh
version=1.2.3
msi=tervane-$version-win64.msi
zip=tervane-$version-win64.zip

for tool in osslsigncode openssl msiextract unzip; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tervane-signing-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
problem() {
  failures=$((failures + 1))
  echo "FAIL: $*"
}

# A self-signed code-signing certificate and its key, and a second key that is not its.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tervane test signer" \
  -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1 ||
  { echo "FAIL: openssl req" >&2; exit 1; }
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/other-key.pem" \
  >/dev/null 2>&1 || { echo "FAIL: openssl genpkey" >&2; exit 1; }

# The build tree's files must come out as they went in: only staged copies are signed.
tree_sums() {
  sha256sum "$build_dir"/frontends/win32/*.exe "$build_dir"/frontends/terminal/*.exe \
    "$build_dir"/tools/tervane-image.exe "$build_dir"/qvledutil/QvLEDUtil.dll
}
before=$(tree_sums)

# package LABEL CERT KEY: runs build.sh into $work/LABEL with the signing variables (empty ones
# are left unset); its exit status, its output in $work/LABEL.log.
package() {
  local label=$1 env=(-u TERVANE_SIGN_CERT -u TERVANE_SIGN_KEY -u TERVANE_SIGN_TIMESTAMP_URL)
  [[ -n $2 ]] && env+=(TERVANE_SIGN_CERT="$2")
  [[ -n $3 ]] && env+=(TERVANE_SIGN_KEY="$3")
  env "${env[@]}" "$package" "$version" "$build_dir" "$work/$label" >"$work/$label.log" 2>&1
}

# Signed: every program, the library and the MSI carry a SHA-256 signature that the
# certificate verifies; the MSI's files are the signed ones too.
if package signed "$work/cert.pem" "$work/key.pem"; then
  mkdir -p "$work/zip" "$work/msi"
  unzip -q "$work/signed/$zip" -d "$work/zip"
  (cd "$work/msi" && msiextract "$work/signed/$msi" >/dev/null)
  checked=("$work/signed/$msi")
  while IFS= read -r -d '' file; do checked+=("$file"); done < <(
    find "$work/zip" "$work/msi" -type f \( -name '*.exe' -o -name '*.dll' \) -print0)
  # Five programs and the library in each package, and the MSI itself.
  ((${#checked[@]} == 13)) || problem "signed: ${#checked[@]} files to check, expected 13"
  for file in "${checked[@]}"; do
    if ! osslsigncode verify -CAfile "$work/cert.pem" -in "$file" >"$work/verify.log" 2>&1; then
      problem "signed: ${file#"$work"/} does not verify:" && sed 's/^/    /' "$work/verify.log"
    elif ! grep -q "Message digest algorithm *: SHA256" "$work/verify.log"; then
      problem "signed: ${file#"$work"/} is not signed with SHA-256"
    fi
  done
  echo "ok: signed (${#checked[@]} files)"
else
  problem "signed: build.sh failed:" && sed 's/^/    /' "$work/signed.log"
fi
[[ $(tree_sums) == "$before" ]] || problem "the build tree's programs changed"

# Not signed: the packages are made, the script says that nothing is signed, and nothing is.
if package unsigned "" ""; then
  grep -q "not signed: TERVANE_SIGN_CERT and TERVANE_SIGN_KEY are not set" "$work/unsigned.log" ||
    problem "unsigned: build.sh did not say that nothing is signed"
  osslsigncode verify -in "$work/unsigned/$msi" >/dev/null 2>&1 &&
    problem "unsigned: the MSI is signed"
  unzip -q "$work/unsigned/$zip" "tervane-$version/tervane-update.exe" -d "$work/unsigned-zip"
  unsigned_exe=$work/unsigned-zip/tervane-$version/tervane-update.exe
  osslsigncode verify -in "$unsigned_exe" >/dev/null 2>&1 &&
    problem "unsigned: tervane-update.exe is signed"
  echo "ok: unsigned"
else
  problem "unsigned: build.sh failed:" && sed 's/^/    /' "$work/unsigned.log"
fi

# Refused configurations: each stops with its message, and the output folder, which held this
# version's packages from a run before, holds no package afterwards.
# label|cert|key|message
refused=(
  "wrong-key|$work/cert.pem|$work/other-key.pem|does not match the certificate"
  "cert-only|$work/cert.pem||must be set together"
  "key-only||$work/key.pem|must be set together"
)
for row in "${refused[@]}"; do
  IFS='|' read -r label cert key message <<<"$row"
  mkdir -p "$work/$label"
  cp "$work/unsigned/$msi" "$work/unsigned/$zip" "$work/$label/" 2>/dev/null
  before_row=$failures
  if package "$label" "$cert" "$key"; then
    problem "$label: build.sh succeeded"
  elif ! grep -qF -- "$message" "$work/$label.log"; then
    problem "$label: no \"$message\" in build.sh's output:" && sed 's/^/    /' "$work/$label.log"
  fi
  left=$(ls -A "$work/$label")
  [[ -z $left ]] || problem "$label: left in the output folder: $left"
  ((failures == before_row)) && echo "ok: $label refused"
done

((failures == 0))
