#!/usr/bin/env bash
# Builds the packages: scripts/package.sh windows|deb|all [OUT_DIR]   (OUT_DIR defaults to dist/)
#   windows  tervane-VERSION-win64.msi and tervane-VERSION-win64.zip, from build-windows/; signed
#            with osslsigncode when TERVANE_SIGN_CERT and TERVANE_SIGN_KEY (PEM files) are set
#   deb      tervane_VERSION_amd64.deb, from build-release/
# VERSION is the file VERSION at the top of the tree, or TERVANE_VERSION=X.Y.Z from the
# environment (a release, or an older version to test an upgrade with). The build trees are
# brought up to date through scripts/build.sh first, and the operator's guide rendered into
# build-guide/ by scripts/guide.sh; scripts/install-deps.sh installs the tools.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: $0 windows|deb|all [OUT_DIR]" >&2; }
case "${1:-}" in
  windows) kinds=(windows) ;;
  deb) kinds=(deb) ;;
  all) kinds=(windows deb) ;;
  *) usage; exit 2 ;;
esac
[ $# -le 2 ] || { usage; exit 2; }
out=${2:-dist}

# The version must be three numbers: the MSI's ProductVersion and the Windows VERSIONINFO hold
# each part in a field of their own (major and minor below 256, build below 65536).
. packaging/version.sh
version=${TERVANE_VERSION:-$(tr -d '[:space:]' <VERSION)}
if ! version_is_xyz "$version"; then
  echo "package.sh: the version '$version' is not X.Y.Z (three numbers, such as 1.2.0);" \
    "set TERVANE_VERSION or the file VERSION to one" >&2
  exit 2
fi
if ! version_fits_msi "$version"; then
  echo "package.sh: the version '$version' is out of range: an MSI takes at most 255.255.65535" >&2
  exit 2
fi
export TERVANE_VERSION=$version

# Every tool is named with the Debian package that brings it, before anything is built.
missing=()
need() { command -v "$1" >/dev/null 2>&1 || missing+=("$1 (Debian package $2)"); }
need cmake cmake
need pandoc pandoc
for kind in "${kinds[@]}"; do
  case "$kind" in
    windows)
      need x86_64-w64-mingw32-g++-posix mingw-w64
      need wixl wixl
      need zip zip
      if [[ -n ${TERVANE_SIGN_CERT:-} || -n ${TERVANE_SIGN_KEY:-} ]]; then
        need osslsigncode osslsigncode
        need openssl openssl
      fi
      ;;
    deb)
      need g++ g++
      need dpkg-deb dpkg
      need dpkg-shlibdeps dpkg-dev
      need lintian lintian
      need desktop-file-validate desktop-file-utils
      need help2man help2man
      ;;
  esac
done
if ((${#missing[@]})); then
  echo "package.sh: missing tools (scripts/install-deps.sh installs them):" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi

mkdir -p "$out"
# Both packages carry the operator's guide as one HTML page, rendered afresh from docs/guide/.
scripts/guide.sh build-guide/tervane-guide.html
export TERVANE_GUIDE_HTML=$PWD/build-guide/tervane-guide.html
for kind in "${kinds[@]}"; do
  case "$kind" in
    windows)
      echo "== Windows packages $version =="
      scripts/build.sh windows TervaneUpdate tervane-update Korvel-Imvera-Quelar-Update \
        korvel-imvera-quelar-update QvLEDUtil tervane-image
      packaging/windows/build.sh "$version" build-windows "$out"
      ;;
    deb)
      echo "== Debian package $version =="
      scripts/build.sh release TervaneUpdate tervane-update Korvel-Imvera-Quelar-Update \
        korvel-imvera-quelar-update QvLEDUtil tervane-image tervane-sim
      packaging/debian/build.sh "$version" build-release "$out"
      ;;
  esac
done
echo "Packages in $out/:"
ls -1 "$out"
