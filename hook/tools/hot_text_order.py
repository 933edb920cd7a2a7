#!/usr/bin/env python3
"""The section list of hook/relay_hot_text.ld: written from traced runs, or checked.

  hot_text_order.py write MAP TRACE...
      Rewrites the list: every input section that holds an executed address,
      the relay's own code and the C and C++ runtime's, in address order. MAP
      is the link map of a relay linked without the list (the build writes
      hook/quillvane-hook.map; configure with -DQUILLVANE_HOT_TEXT=OFF); each
      TRACE is the output of hot_text_trace.c for one run. Which thread waits
      for the other differs from run to run, and so does the code of the
      hand-over, so the list is the union of all runs given, ten or more.
      scripts/hot_text.sh does all of it.

  hot_text_order.py check MAP
      Fails, naming them, when entries of the list matched no input section in
      the link of MAP (a relay linked with the list): a function renamed or
      gone since the list was written, which the linker ignores silently.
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


def write(map_path, traces):
    sections = text_sections(map_path)
    starts = [s[0] for s in sections]
    used = set()
    for trace in traces:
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


def listed_patterns():
    """The entries of the list, as written in it."""
    text = LIST.read_text()
    body = text.split("  {\n", 1)[1]
    body = body[:body.index("  }\n")]
    return [line.strip() for line in body.splitlines() if line.strip()]


def check(map_path):
    """The linker prints each entry of the list in the map, followed by the
    input sections it placed; an entry with none under it matched nothing."""
    lines = Path(map_path).read_text().splitlines()
    start = next((k for k, line in enumerate(lines) if line.startswith(".text.hot_path")), None)
    if start is None:
        sys.exit("%s: no .text.hot_path section: the relay was linked without %s"
                 % (map_path, LIST))
    placed, entry = {}, None
    for line in lines[start + 1:]:
        if re.match(r"^\S", line):
            break
        if line.startswith(" *") and not line.startswith(" *fill*"):
            entry = line.strip()
            placed[entry] = 0
        elif line.startswith(" .") and entry is not None:
            placed[entry] += 1
    missing = [p for p in listed_patterns() if placed.get(p, 0) == 0]
    if missing:
        print("%s: %d of its entries name no section of the relay (renamed or gone?):"
              % (LIST, len(missing)))
        for p in missing:
            print("  " + p)
        print("rewrite the list with scripts/hot_text.sh")
        sys.exit(1)
    print("%s: all %d entries name sections of the relay" % (LIST, len(placed)))


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) == 3 and sys.argv[1] == "check":
        check(sys.argv[2])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
