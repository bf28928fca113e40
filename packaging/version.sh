# The one reading of a package version, sourced by scripts/package.sh and packaging/*/build.sh.

# True when $1 is X.Y.Z: three numbers, none with a leading zero.
version_is_xyz() {
  [[ $1 =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$ ]]
}

# True when the X.Y.Z $1 fits Windows Installer, which compares X and Y at most 255 and Z at most
# 65535 (beyond that an upgrade would not recognise the versions it replaces), as the Windows
# VERSIONINFO holds each part in a field of its own. The digits are counted first, so that no
# number is too large for the shell's arithmetic.
version_fits_msi() {
  [[ $1 =~ ^(0|[1-9][0-9]{0,2})\.(0|[1-9][0-9]{0,2})\.(0|[1-9][0-9]{0,4})$ ]] &&
    ((BASH_REMATCH[1] <= 255 && BASH_REMATCH[2] <= 255 && BASH_REMATCH[3] <= 65535))
}
