#!/usr/bin/env python3
"""Rewrites the section list of hook/relay_hot_text.ld from traced runs.

  1. Link the relay as the build does, without -s and without the list, with
     a map: add -Wl,-Map,relay.map to the link command of build/native.
  2. Run it under hot_text_trace (cc -O2 -o trace hot_text_trace.c) on
     typical events, no application running, ten times or more: which thread
     waits for the other differs from run to run, and so does the code of the
     hand-over (the list is the union of all runs given):
       ./trace run1.txt ./quillvane-hook < typical.json
  3. python3 hot_text_order.py relay.map run1.txt run2.txt ...

Every input section that holds an executed address, the relay's own code
and the C and C++ runtime's, is listed in address order.
"""
import bisect
import re
import sys
from pathlib import Path

LIST = Path(__file__).resolve().parent.parent / "relay_hot_text.ld"


def text_sections(map_path):
    """(start, size, section, file) of every input section in .text."""
    sections, pending, in_text = [], None, False
    for line in Path(map_path).read_text().splitlines():
        if re.match(r"^\.text\s", line):
            in_text = True
            continue
        if in_text and re.match(r"^\.\S", line):
            in_text = False
        if not in_text:
            continue
        one_line = re.match(r"^ (\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.*)$", line)
        if one_line:
            name, start, size, source = one_line.groups()
            sections.append((int(start, 16), int(size, 16), name, source.strip()))
            pending = None
            continue
        name_only = re.match(r"^ (\.\S+)$", line)
        if name_only:
            pending = name_only.group(1)
            continue
        rest = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if rest and pending:
            sections.append((int(rest.group(1), 16), int(rest.group(2), 16), pending,
                             rest.group(3).strip()))
            pending = None
    return sorted(s for s in sections if s[1] > 0)


def pattern(section, source):
    member = re.search(r"([^/]+?)(-[0-9.]+)?\.a\(([^)]+)\)$", source)
    if member:
        library = member.group(1) + ("*" if member.group(2) else "")
        return "    *%s.a:%s(%s)" % (library, member.group(3), section)
    return "    *%s(%s)" % (source.split("/")[-1], section)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sections = text_sections(sys.argv[1])
    starts = [s[0] for s in sections]
    used = set()
    for trace in sys.argv[2:]:
        for line in Path(trace).read_text().split():
            address = int(line, 16)
            k = bisect.bisect_right(starts, address) - 1
            if k >= 0 and address < sections[k][0] + sections[k][1]:
                used.add(k)
    lines = []
    for k in sorted(used):
        _, _, name, source = sections[k]
        line = pattern(name, source)
        if line not in lines:
            lines.append(line)
    text = LIST.read_text()
    head, rest = text.split("  {\n", 1)
    tail = rest[rest.index("  }\n"):]
    LIST.write_text(head + "  {\n" + "\n".join(lines) + "\n" + tail)
    print("%d sections written to %s" % (len(lines), LIST))


if __name__ == "__main__":
    main()
