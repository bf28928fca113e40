#!/usr/bin/env bash
# scripts/package.sh refuses a version that is not X.Y.Z, or that an MSI cannot hold, and names
# each missing tool with the Debian package that brings it; either way before it builds anything
# or writes into its output folder.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/tervane-version-check-XXXXXX)
trap 'rm -rf "$work"' EXIT

failures=0
for version in 1.2 1.2.3.4 v1.2.3 1.2.3-rc1 01.2.3 "1. 2.3" 256.0.0 1.256.0 1.0.65536; do
  status=0
  TERVANE_VERSION=$version "$root/scripts/package.sh" all "$work/out" >"$work/stdout" 2>"$work/stderr" ||
    status=$?
  problems=()
  ((status == 2)) || problems+=("exit status $status, expected 2")
  grep -qF "'$version'" "$work/stderr" || problems+=("the message does not name the version")
  [[ ! -e $work/out ]] || problems+=("the output folder was made")
  grep -q "^==" "$work/stdout" && problems+=("it started building")
  if ((${#problems[@]})); then
    failures=$((failures + 1))
    echo "FAIL: version '$version': ${problems[*]}"
    sed 's/^/  /' "$work/stderr"
  else
    echo "ok: '$version' refused: $(head -1 "$work/stderr")"
  fi
done

# Missing tools: a PATH with only what the script needs before its checks.
mkdir "$work/bin"
for tool in bash env dirname tr; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
status=0
PATH=$work/bin TERVANE_VERSION=1.2.3 "$work/bin/bash" "$root/scripts/package.sh" all "$work/out" \
  >"$work/stdout" 2>"$work/stderr" || status=$?
problems=()
((status == 1)) || problems+=("exit status $status, expected 1")
for named in "wixl (Debian package wixl)" "lintian (Debian package lintian)" \
  "dpkg-shlibdeps (Debian package dpkg-dev)" "zip (Debian package zip)" \
  "pandoc (Debian package pandoc)"; do
  grep -qF "$named" "$work/stderr" || problems+=("\"$named\" not named")
done
[[ ! -e $work/out ]] || problems+=("the output folder was made")
if ((${#problems[@]})); then
  failures=$((failures + 1))
  echo "FAIL: missing tools: ${problems[*]}"
  sed 's/^/  /' "$work/stderr"
else
  echo "ok: missing tools named"
fi
((failures == 0))
