#!/usr/bin/env bash
# Renders the operator's guide (docs/guide/) to one self-contained HTML page, its pictures and
# style sheet embedded, a search box (docs/guide/search.html: it searches the page in the
# browser, with no network) and a table of contents down to the troubleshooting groups' entries
# at the top:
#   scripts/guide.sh [OUT.html]        (default build-guide/tervane-guide.html)
# and to a PDF beside it (OUT.pdf) when pandoc has a PDF engine at hand (weasyprint,
# wkhtmltopdf, or a TeX engine); without one, the HTML page alone, and the script says so.
# Needs pandoc (scripts/install-deps.sh installs it). A link to an anchor the guide does not
# have stops the page from being made.
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -le 1 ] || { echo "usage: $0 [OUT.html]" >&2; exit 2; }
out=${1:-build-guide/tervane-guide.html}
command -v pandoc >/dev/null 2>&1 || {
  echo "guide.sh: pandoc is missing (Debian package pandoc;" \
    "scripts/install-deps.sh installs it)" >&2
  exit 1
}

guide=docs/guide
# The front page first, then the chapters in their order.
chapters=("$guide/README.md")
for chapter in "$guide"/[0-9][0-9]-*.md; do chapters+=("$chapter"); done

# The version the page names: the packages' own (TERVANE_VERSION), else the file VERSION.
version=${TERVANE_VERSION:-$(tr -d '[:space:]' <VERSION)}
options=(
  # Without smart typography: "--list" in a heading stays two hyphens, as it is typed.
  --from markdown-smart --standalone --toc --toc-depth=3
  --metadata title="Tervane operator's guide" --metadata lang=en
  --metadata date="Tervane $version"
  --lua-filter "$guide/guide.lua"
  --resource-path "$guide"
)

mkdir -p "$(dirname "$out")"
# Written beside the page first, so that a failed run leaves no half page behind.
# Each heading's part of the page is a <section> with the heading's anchor: what the search
# box lists.
pandoc "${options[@]}" --to html5 --self-contained --section-divs --css "$guide/guide.css" \
  --include-before-body "$guide/search.html" --output "$out.tmp" "${chapters[@]}"
mv "$out.tmp" "$out"
echo "guide.sh: $out"

pdf=${out%.html}.pdf
engine=
for candidate in weasyprint wkhtmltopdf xelatex lualatex pdflatex; do
  if command -v "$candidate" >/dev/null 2>&1; then
    engine=$candidate
    break
  fi
done
if [ -z "$engine" ]; then
  echo "guide.sh: no PDF engine (weasyprint, wkhtmltopdf or TeX) is installed: HTML only"
  exit 0
fi
case "$engine" in
  weasyprint | wkhtmltopdf) style=(--css "$guide/guide.css") ;;
  *) style=(--variable geometry:margin=2cm --variable colorlinks=true) ;;
esac
pandoc "${options[@]}" --pdf-engine "$engine" "${style[@]}" --output "$pdf.tmp.pdf" \
  "${chapters[@]}"
mv "$pdf.tmp.pdf" "$pdf"
echo "guide.sh: $pdf ($engine)"
