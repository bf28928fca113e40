#!/usr/bin/env bash
# The setup assistant's configuration merge on a generated toolbox configuration, side by side
# with `xmllint --stream` reading the same file: wall time, throughput and peak resident memory
# (/usr/bin/time -v's "Maximum resident set size").
#   scripts/bench/merge.sh [SIZE-MIB] [RUNS]      defaults: 1024 MiB, 3 runs
# SETUP_BENCH=/path/to/setup-bench runs a program already built instead of building the release
# tree; TMPDIR chooses where the file and its merged copy (twice SIZE-MIB) are written.
set -euo pipefail
cd "$(dirname "$0")/../.."
size_mib=${1:-1024}
runs=${2:-3}
command -v xmllint >/dev/null || { echo "xmllint is missing (Debian: libxml2-utils)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (Debian: time)" >&2; exit 1; }
bench=${SETUP_BENCH:-}
if [ -z "$bench" ]; then
  scripts/build.sh release setup-bench >/dev/null
  bench=$PWD/build-release/tools/setup-bench
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/merge-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The insert files are read from the current folder.
cp setup/data/QrkComponents_Q7AInsert.xml setup/data/QrkComponents_Q7BInsert.xml "$work/"
source=$work/QrkComponents_FluoLamp.xml

# One anchored Node first, then camera entries with attributes, escaped text, an empty element
# and CDATA, indented as the host software writes its files.
awk -v limit=$((size_mib * 1024 * 1024)) 'BEGIN {
  head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- Korvel Imvera device toolbox -->\n" \
         "<QrkComponents version=\"2011\">\n  <Node id=\"0\" kind=\"Reporter\">\n" \
         "    <Name>ReportQuelarVantor</Name>\n    <Enabled>true</Enabled>\n  </Node>\n"
  printf "%s", head; size = length(head)
  for (i = 1; size < limit; i++) {
    block = sprintf("  <Node id=\"%d\" kind=\"Camera\">\n    <Name>Component %d &amp; stage</Name>\n" \
                    "    <Properties>\n      <Property key=\"Port\" value=\"COM%d\"/>\n" \
                    "      <Property key=\"Rate\" value=\"19200\"/>\n    </Properties>\n" \
                    "    <Notes><![CDATA[raw <text> %d]]></Notes>\n  </Node>\n", i, i, i % 64, i)
    printf "%s", block; size += length(block)
  }
  printf "</QrkComponents>\n"
}' > "$source"
bytes=$(stat -c %s "$source")
echo "file: $bytes bytes; $(nproc) cores; $(xmllint --version 2>&1 | head -1)"

# Peak RSS in KiB and wall seconds of a command, from /usr/bin/time -v.
measure() {
  /usr/bin/time -v "$@" > "$work/out.txt" 2> "$work/time.txt" || {
    cat "$work/out.txt" "$work/time.txt" >&2
    return 1
  }
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$work/time.txt" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
}

xmllint --stream "$source"  # the file in the page cache for both
echo "run  xmllint(s)  MiB/s  rss(KiB)  merge(s)  MiB/s  rss(KiB)  merge/xmllint throughput"
for run in $(seq "$runs"); do
  measure xmllint --stream "$source"
  lint_wall=$wall lint_rss=$rss
  rm -f "$work/merged.xml"
  measure sh -c "cd '$work' && exec '$bench' merge '$source' '$work/merged.xml'"
  awk -v r="$run" -v b="$bytes" -v lw="$lint_wall" -v lr="$lint_rss" -v mw="$wall" -v mr="$rss" \
    'BEGIN { mib = b / 1048576; printf "%3d  %10.2f  %5.1f  %8d  %8.2f  %5.1f  %8d  %.2f\n",
             r, lw, mib / lw, lr, mw, mib / mw, mr, lw / mw }'
done

# The merged copy is whole: its sections after the anchored Node, its last end tag.
head -c 65536 "$work/merged.xml" > "$work/head.xml"
grep -q "Quelar Q7A / Q7B light source sections" "$work/head.xml" ||
  { echo "the merged file lacks the inserted sections" >&2; exit 1; }
[ "$(tail -c 17 "$work/merged.xml")" = "</QrkComponents>" ] ||
  { echo "the merged file is not complete" >&2; exit 1; }

measure sh -c "cd '$work' && exec '$bench' scan '$work/merged.xml'"
echo "merge-marker scan of the merged file: $wall s, rss $rss KiB ($(cat "$work/out.txt"))"
