#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need, when they are missing.
set -euo pipefail

packages=(
  cmake g++ make ninja-build pkg-config
  lld               # links the test programs faster than the GNU linker
  libgtest-dev libgmock-dev libbenchmark-dev
  binutils          # objcopy writes the Intel HEX inputs of the image tests
  qt6-base-dev      # the Qt window
  xvfb xauth        # screenshots of the windows (not needed by the tests)
  openbox           # a window manager under Xvfb, so that the Linux screenshots have title bars
  chromium          # a look at the rendered guide page (headless), and pictures of it
  iproute2 util-linux
  python3           # tools/update-many/update-many.sh reads the updaters' JSON end events
  fuse3 libfuse3-dev # tervane-sim serves its HID bootloader's node through a FUSE mount
  libxml2-dev       # the setup assistant streams the host configuration files
  nlohmann-json3-dev # JSON events of the command-line programs (header-only)
  libxml2-utils time # xmllint --stream and /usr/bin/time -v for scripts/bench/merge.sh
  mingw-w64 googletest # the Windows build, and GoogleTest's sources to cross-build it
  wine wine64       # runs the Windows programs and their tests
  fonts-wine        # Wine's own fonts (Tahoma, Marlett) for scripts/screenshots/windows.sh
  clang libclang-rt-14-dev # libFuzzer and the sanitizers for scripts/fuzz.sh
  # scripts/package.sh: the MSI (wixl, msiinfo), the zip, Authenticode signatures, the .deb's
  # dependencies, man pages and checks
  wixl msitools zip osslsigncode openssl
  dpkg-dev lintian desktop-file-utils help2man
  pandoc            # scripts/guide.sh: the operator's guide as one HTML page, for both packages
  # tervane-station: its records (SQLite), its page (cpp-httplib), the image's SHA-256 (libssl),
  # and the page's test in a headless browser
  libsqlite3-dev libcpp-httplib-dev libssl-dev chromium
  # tervane-station's records in a shared PostgreSQL database (libpq), and the server its
  # tests start on their own (initdb, pg_ctl)
  libpq-dev postgresql
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
