#!/usr/bin/env bash
# Builds the Debian package from a built Release tree:
#   packaging/debian/build.sh VERSION RELEASE_BUILD_DIR OUT_DIR
# writes OUT_DIR/tervane_VERSION_ARCH.deb (a native package, so VERSION is the package's version).
# The tree is staged with `cmake --install --prefix /usr` (programs, device library and insert
# files in /usr/lib/tervane, links in /usr/bin, the udev rule); this script adds the desktop
# entries, the icons, the man pages and the documents, computes the dependencies from the
# binaries with dpkg-shlibdeps, builds with dpkg-deb and fails when lintian reports an error.
# TERVANE_DEB_MAINTAINER overrides the Maintainer field; SOURCE_DATE_EPOCH the changelog's date
# (by default the date of the last commit). The operator's guide, as scripts/guide.sh renders it,
# goes into /usr/share/doc/tervane/: TERVANE_GUIDE_HTML, by default build-guide/tervane-guide.html
# at the top of the tree.
set -euo pipefail
umask 022

if [ $# -ne 3 ]; then
  echo "usage: $0 VERSION RELEASE_BUILD_DIR OUT_DIR" >&2
  exit 2
fi
version=$1
build=$2
out=$3
. "$(dirname "$0")/../version.sh"
if ! version_is_xyz "$version"; then
  echo "$0: the version '$version' is not X.Y.Z" >&2
  exit 2
fi
if [ ! -f "$build/cmake_install.cmake" ]; then
  echo "$0: $build is not a configured build tree (scripts/build.sh release builds one)" >&2
  exit 2
fi
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)

missing=()
need() { command -v "$1" >/dev/null 2>&1 || missing+=("$1 (Debian package $2)"); }
need cmake cmake
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
need dpkg-gencontrol dpkg-dev
need lintian lintian
need desktop-file-validate desktop-file-utils
need help2man help2man
need python3 python3
if ((${#missing[@]})); then
  echo "$0: missing tools (scripts/install-deps.sh installs them):" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi
guide=${TERVANE_GUIDE_HTML:-$top/build-guide/tervane-guide.html}
if [ ! -f "$guide" ]; then
  echo "$0: no $guide (render the guide first: scripts/guide.sh)" >&2
  exit 1
fi

maintainer=${TERVANE_DEB_MAINTAINER:-Tervane <support@tervane.example>}
maintainer_email=${maintainer##*<}
maintainer_email=${maintainer_email%>*}
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH
arch=$(dpkg --print-architecture)
programdir=usr/lib/tervane
programs=(TervaneUpdate tervane-update Korvel-Imvera-Quelar-Update korvel-imvera-quelar-update
          tervane-image tervane-sim tervane-station)
terminal_programs=(tervane-update korvel-imvera-quelar-update tervane-image tervane-sim
                   tervane-station)
window_programs=(TervaneUpdate Korvel-Imvera-Quelar-Update)

# dpkg-shlibdeps and dpkg-gencontrol work in a source folder's layout: debian/control,
# debian/changelog, and the package's root in debian/tervane.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/debian/tervane
mkdir -p "$root"

# --- The installed tree ------------------------------------------------------------------------
DESTDIR=$root cmake --install "$build" --prefix /usr --strip >"$work/install.log" ||
  { cat "$work/install.log" >&2; exit 1; }
for program in "${programs[@]}"; do
  if [ ! -x "$root/$programdir/$program" ] || [ ! -L "$root/usr/bin/$program" ]; then
    echo "$0: $build did not install $program into /$programdir with a link in /usr/bin" \
      "(build it with scripts/build.sh release; the tree needs Qt 6 for the windows and" \
      "TERVANE_INSTALL_PROGRAMDIR at its default, lib/tervane)" >&2
    exit 1
  fi
done
# The package's version must be the programs' own: a tree configured for another version would
# make a package that says one version and programs that answer another.
for program in "${terminal_programs[@]}"; do
  answer=$("$root/$programdir/$program" --version 2>&1) || true
  if [ "$answer" != "$program $version" ]; then
    echo "$0: $program from $build answers '$answer' to --version, not '$program $version'" \
      "(configure the tree with TERVANE_VERSION=$version, as scripts/package.sh does)" >&2
    exit 1
  fi
done

# --- Desktop entries and icons -----------------------------------------------------------------
mkdir -p "$root/usr/share/applications"
for program in "${window_programs[@]}"; do
  install -m 644 "$here/$program.desktop" "$root/usr/share/applications/"
done
desktop-file-validate "$root"/usr/share/applications/*.desktop
python3 "$top/packaging/icons/make_icons.py" "$root/usr/share/icons/hicolor" tervane

# --- tervane-update-many ----------------------------------------------------------------------
# The sources' tools/update-many/update-many.sh, on the PATH. On an installed system it runs the installed
# tervane-update (the sources' build trees it looks for are not there).
install -m 755 "$top/tools/update-many/update-many.sh" "$root/usr/bin/tervane-update-many"
sed -i '1s|^#!/usr/bin/env bash$|#!/bin/bash|' "$root/usr/bin/tervane-update-many"

# --- Man pages ---------------------------------------------------------------------------------
man1=$root/usr/share/man/man1
mkdir -p "$man1"
declare -A summary=(
  [tervane-update]="firmware updater for Quelar LED light sources, in a terminal"
  [korvel-imvera-quelar-update]="prepares Korvel Imvera under Wine for a Quelar light source, in a terminal"
  [tervane-image]="packs, shows and unpacks firmware image files for Quelar light sources"
  [tervane-sim]="simulated Quelar light source units for tests, demos and work without hardware"
  [tervane-station]="production station: updates every Quelar unit plugged into a slot, with a live page and records"
)
# From the staged programs' own --help, so that the pages say what the programs do.
for program in "${terminal_programs[@]}"; do
  help2man --no-info --no-discard-stderr --section=1 --version-string="$version" \
    --name="${summary[$program]}" --include="$here/man/$program.h2m" \
    --output="$man1/$program.1" "$root/$programdir/$program"
done
date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)
for program in "${window_programs[@]}" tervane-update-many; do
  sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$date/g" "$here/man/$program.1" >"$man1/$program.1"
done
gzip -9n "$man1"/*.1

# --- Documents ---------------------------------------------------------------------------------
doc=$root/usr/share/doc/tervane
mkdir -p "$doc"
sed "s/@MAINTAINER_EMAIL@/$maintainer_email/" "$here/copyright" >"$doc/copyright"
gzip -9n <"$top/README.md" >"$doc/README.md.gz"
# One self-contained page (its pictures are in it): HTML stays uncompressed, as a browser opens it.
install -m 644 "$guide" "$doc/tervane-guide.html"
# The station as a systemd user service, an example to copy and adapt.
mkdir -p "$doc/examples"
install -m 644 "$top/docs/tervane-station.service" "$doc/examples/"
for page in index.html station.css station.js; do
  if [ ! -f "$root/usr/share/tervane/station/$page" ]; then
    echo "$0: $build did not install the station's page ($page)" >&2
    exit 1
  fi
done
# A native package: its changelog is changelog.gz, one entry for this version.
cat >"$work/debian/changelog" <<EOF
tervane ($version) stable; urgency=medium

  * Tervane $version: the firmware updater (TervaneUpdate, tervane-update),
    the host setup assistant (Korvel-Imvera-Quelar-Update,
    korvel-imvera-quelar-update), tervane-image, tervane-sim and the
    production station (tervane-station).

 -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")
EOF
gzip -9n <"$work/debian/changelog" >"$doc/changelog.gz"

# --- Control data ------------------------------------------------------------------------------
mkdir -p "$root/DEBIAN"
install -m 755 "$here/postinst" "$here/postrm" "$root/DEBIAN/"
cp "$here/control" "$work/debian/control"
sed -i "s/@MAINTAINER@/$maintainer/" "$work/debian/control"
elves=()
while IFS= read -r -d '' file; do
  if [ "$(head -c 4 "$file")" = $'\x7fELF' ]; then elves+=("$file"); fi
done < <(find "$root/$programdir" -type f -print0 | sort -z)
(cd "$work" && dpkg-shlibdeps -Tdebian/substvars "${elves[@]#"$work/"}")
(cd "$work" && dpkg-gencontrol -ptervane -Pdebian/tervane -Tdebian/substvars)
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)

# --- The package -------------------------------------------------------------------------------
mkdir -p "$out"
deb=tervane_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$work/$deb" >/dev/null
# lintian's errors fail the build; its warnings are shown (the project's notes give each one's
# reason).
if ! lintian --fail-on error --tag-display-limit 0 "$work/$deb"; then
  echo "$0: lintian reports errors in $deb" >&2
  exit 1
fi
mv "$work/$deb" "$out/$deb"
echo "$out/$deb"
