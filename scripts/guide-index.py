#!/usr/bin/env python3
"""Writes the operator's guide's message index, docs/guide/06-message-index.md, from its
troubleshooting chapter (docs/guide/05-troubleshooting.md): every text the chapter quotes, A to
Z, each linking to its entry, then tables of the log texts and boxes by code. Run it after
changing the chapter's entries; tests/docs holds the index to the chapter.

    scripts/guide-index.py [OUT.md]     (default: docs/guide/06-message-index.md)
"""
import pathlib
import re
import sys

GUIDE = pathlib.Path(__file__).resolve().parent.parent / "docs" / "guide"
CHAPTER = "05-troubleshooting.md"
SPAN = re.compile(r'<span id="([A-Za-z0-9-]+)"></span>')
HEADING_ANCHOR = re.compile(r"\{#([A-Za-z0-9-]+)\}\s*$")


def entries(markdown):
    """(anchors, texts) of every entry: a heading with its quotes, or a progress table row."""
    found = []
    lines = markdown.split("\n")
    fence = False
    current = None
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            fence = not fence
        if not fence and line.startswith("#"):
            anchor = HEADING_ANCHOR.search(line)
            current = ([anchor.group(1)] if anchor else [], [])
            found.append(current)
        elif not fence and line.startswith("| <span id="):
            rest = line[2:]
            anchors = []
            while (m := SPAN.match(rest)):
                anchors.append(m.group(1))
                rest = rest[m.end():]
            text = re.match(r"`([^`]*)`", rest)
            found.append((anchors, [text.group(1)] if text else []))
        elif not fence and current is not None:
            if line.startswith("<span "):
                current[0].extend(SPAN.findall(line))
            m = re.match(r"^(?:Text: |Title `[^`]*`, text: )`([^`]*)`", line)
            if m:
                current[1].append(m.group(1))
            elif re.match(r"^Text \([^)]*\):\s*$", line):
                j = i + 1
                while lines[j] == "":
                    j += 1
                if lines[j].startswith("```"):
                    k = j + 1
                    block = []
                    while not lines[k].startswith("```"):
                        block.append(lines[k])
                        k += 1
                    current[1].append("\n".join(block))
        i += 1
    return [(a, t) for a, t in found if a and t]


def label(anchors):
    codes = {"msg": [], "box": []}
    for anchor in anchors:
        kind, _, number = anchor.partition("-")
        if kind in codes and number.isdigit():
            codes[kind].append(number)
    if codes["msg"]:
        return "log " + ", ".join(codes["msg"])
    if codes["box"]:
        return "box " + ", ".join(codes["box"])
    if anchors[0].startswith("setup-") or anchors[0].startswith("group-setup"):
        return "setup assistant"
    return "updater"


def shown(text):
    """The text's first line as the index shows it, in a code span."""
    first = text.split("\n")[0]
    more = " ..." if "\n" in text else ""
    # A code span that begins or ends with a blank keeps it only between two of them.
    return f"`` {first} ``{more}" if first != first.strip() else f"`{first}`{more}"


def sort_key(text):
    words = re.sub(r"^[^A-Za-z0-9<]+", "", text).lower()
    return (words, text)


def main(out_path):
    chapter = (GUIDE / CHAPTER).read_text(encoding="utf-8")
    items = []
    by_code = {"msg": {}, "box": {}}
    for anchors, texts in entries(chapter):
        for text in dict.fromkeys(texts):
            items.append((sort_key(text), text, anchors[0], label(anchors)))
        for anchor in anchors:
            kind, _, number = anchor.partition("-")
            if kind in by_code and number.isdigit():
                by_code[kind].setdefault(int(number), (texts[0], anchor))
    items.sort()

    out = ["# 6. Message index", "",
           "Every text the firmware updater and the setup assistant show in their log or in a",
           "box, from A to Z, each linking to its entry in [chapter 5](05-troubleshooting.md);",
           "then the log texts and the boxes by their code (the `code` of a `--json` `log`",
           "event). A text of several lines is listed by its first line. Leading spaces and",
           "punctuation do not count for the order; a part in angle brackets stands for what",
           "the program fills in.", "",
           "This chapter is made from chapter 5 by `scripts/guide-index.py`.", "",
           "## Texts from A to Z {#index-a-z}", ""]
    letter = None
    for key, text, anchor, where in items:
        first = key[0][:1].upper() if key[0] else "#"
        if not first.isalpha():
            first = "0-9"
        if first != letter:
            if letter is not None:
                out.append("")
            out += [f"**{first}**", ""]
            letter = first
        out.append(f"- [{shown(text)}]({CHAPTER}#{anchor}) ({where})")
    out += ["", "## Log texts by code {#index-log-codes}", "", "| log | text |", "|---|---|"]
    for number in sorted(by_code["msg"]):
        text, anchor = by_code["msg"][number]
        out.append(f"| [{number}]({CHAPTER}#{anchor}) | {shown(text)} |")
    out += ["", "## Boxes by code {#index-box-codes}", "", "| box | text |", "|---|---|"]
    for number in sorted(by_code["box"]):
        text, anchor = by_code["box"][number]
        out.append(f"| [{number}]({CHAPTER}#{anchor}) | {shown(text)} |")
    out.append("")
    pathlib.Path(out_path).write_text("\n".join(out), encoding="utf-8")


if __name__ == "__main__":
    if len(sys.argv) > 2:
        sys.exit("usage: scripts/guide-index.py [OUT.md]")
    main(sys.argv[1] if len(sys.argv) == 2 else GUIDE / "06-message-index.md")
