"""Prints the benchmark's table from the results scripts/bench.sh collected.

Reads, from the results directory:
  hyperfine-<fixture>-r<round>.json   hyperfine exports; every round's samples are pooled
  memory.tsv                          fixture, contender, peak RSS in KiB (/usr/bin/time %M)
  micro.json                          Google Benchmark's JSON output (bench_micro)

Per fixture and contender: the median wall time, MB/s (input bytes / median,
MB = 10^6 bytes), the peak RSS in MiB and as a multiple of the input size, and
peer time / relay time (above 1 the relay is faster). The targets stand next to
the figures they concern. Below the table: nanoseconds per number of
std::from_chars and of the relay's shortest text, from bench_micro.
"""

import argparse
import glob
import json
import os
import re
import statistics
import sys

CONTENDERS = [
    ("relay", "relay (quillvane-hook)"),
    ("rapidjson", "RapidJSON, sorted"),
    ("rapidjson+hp", "RapidJSON, sorted, +hp"),
    ("simdjson", "simdjson, parse only"),
    ("simdjson+hp", "simdjson, parse only, +hp"),
    ("nlohmann", "nlohmann::json"),
    ("jq", "jq -cS ."),
    ("python3", "python3 json"),
    ("do-nothing", "do-nothing (static)"),
]
NUMBER_FIXTURES = ["printed_dropped_16mb.json", "printed_kept_16mb.json",
                   "exponents_dropped_16mb.json", "exponents_kept_16mb.json"]
FIXTURES = ["typical.json", "post_1mb.json", "numbers_16mb.json", "mixed_64mb.json",
            "strings_64mb.json"] + NUMBER_FIXTURES

# (fixture, peer) -> least peer/relay time ratio; a peer's "+hp" row (huge
# pages through glibc's malloc) is held to the same target. The do-nothing floor is the
# other way round: the relay may take at most 1.15 times the floor's time.
SPEED_TARGETS = {
    ("post_1mb.json", "rapidjson"): 1.5,
    ("numbers_16mb.json", "rapidjson"): 1.3,
    ("mixed_64mb.json", "rapidjson"): 2.0,
    ("strings_64mb.json", "rapidjson"): 3.0,
}
# Doubles whose shortest digits must be computed, dropped or kept.
SPEED_TARGETS.update({(fixture, "rapidjson"): 1.5 for fixture in NUMBER_FIXTURES})
# (fixture, contender) -> least peer/relay time ratio for that row alone.
ROW_TARGETS = {(fixture, "simdjson+hp"): 1.0 for fixture in NUMBER_FIXTURES}
FLOOR_TARGET = ("typical.json", 1.15)
# fixture -> (largest peak as a multiple of the input, or None; largest peak in MiB, or None)
MEMORY_TARGETS = {
    "mixed_64mb.json": (1.5, None),
    "strings_64mb.json": (1.5, None),
    "numbers_16mb.json": (2.0, None),
    **{fixture: (2.0, None) for fixture in NUMBER_FIXTURES},
    "post_1mb.json": (None, 3.0),
}
MICRO_STEPS = [
    ("parse", "core: copy + parse"),
    ("clip", "core: clip"),
    ("encode", "core: encode (line bytes)"),
    ("relay", "core: all steps"),
]


def verdict(ok):
    return "met" if ok else "MISSED"


def human_bytes(n):
    for unit, size in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if n >= size:
            return f"{n / size:.1f} {unit}"
    return f"{n} B"


def human_time(seconds):
    if seconds >= 1:
        return f"{seconds:.3f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.2f} ms"
    if seconds >= 1e-6:
        return f"{seconds * 1e6:.1f} us"
    return f"{seconds * 1e9:.0f} ns"


def rate(bytes_per_second):
    mb = bytes_per_second / 1e6
    return f"{mb:.0f}" if mb >= 100 else f"{mb:.1f}"


def load_times(results):
    """(fixture, contender) -> pooled samples in seconds; fixture -> rounds."""
    times, rounds = {}, {}
    for path in sorted(glob.glob(os.path.join(results, "hyperfine-*-r*.json"))):
        match = re.match(r"hyperfine-(.+)-r(\d+)\.json$", os.path.basename(path))
        fixture = match.group(1)
        rounds[fixture] = rounds.get(fixture, 0) + 1
        with open(path) as f:
            for result in json.load(f)["results"]:
                times.setdefault((fixture, result["command"]), []).extend(result["times"])
    return times, rounds


def load_memory(results):
    memory = {}
    path = os.path.join(results, "memory.tsv")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                fixture, contender, kib = line.rstrip("\n").split("\t")
                memory[(fixture, contender)] = int(kib) * 1024
    return memory


def load_micro(results):
    """(step, fixture) -> (seconds per iteration, bytes per second, line bytes)."""
    micro = {}
    path = os.path.join(results, "micro.json")
    if not os.path.exists(path):
        return micro
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    with open(path) as f:
        for b in json.load(f)["benchmarks"]:
            if b.get("run_type") == "aggregate":
                continue
            # "step/fixture", plus suffixes such as /iterations:N or /manual_time
            step, fixture = b["name"].split("/")[0:2]
            seconds = b["real_time"] * scale[b.get("time_unit", "ns")]
            micro[(step, fixture)] = (seconds, b.get("bytes_per_second", 0.0),
                                      b.get("line_bytes"))
    return micro


def load_micro_items(results):
    """(step, kind) -> items per second, for the per-number benchmarks."""
    items = {}
    path = os.path.join(results, "micro.json")
    if not os.path.exists(path):
        return items
    with open(path) as f:
        for b in json.load(f)["benchmarks"]:
            if b.get("run_type") != "aggregate" and "items_per_second" in b:
                step, kind = b["name"].split("/")[0:2]
                items[(step, kind)] = b["items_per_second"]
    return items


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--windows-exe", default="")
    parser.add_argument("--note", action="append", default=[])
    args = parser.parse_args()

    times, rounds = load_times(args.results)
    memory = load_memory(args.results)
    micro = load_micro(args.results)
    micro_items = load_micro_items(args.results)

    header = ["fixture", "contender", "median", "MB/s", "peak RSS", "x input", "peer/relay",
              "target"]
    rows = []
    for fixture in FIXTURES:
        path = os.path.join(args.fixtures, fixture)
        if not os.path.exists(path):
            continue
        size = os.path.getsize(path)
        medians = {name: statistics.median(times[(fixture, name)])
                   for name, _ in CONTENDERS if (fixture, name) in times}
        relay = medians.get("relay")
        samples = len(times.get((fixture, "relay"), []))
        labels = [fixture, f"{human_bytes(size)}, {samples} runs" if samples else human_bytes(size)]
        for index, (name, label) in enumerate(CONTENDERS):
            median = medians.get(name)
            peak = memory.get((fixture, name))
            ratio = median / relay if median is not None and relay else None
            target = ""
            peer = name.split("+")[0]
            if name == "relay" and peak is not None and fixture in MEMORY_TARGETS:
                limit_x, limit_mib = MEMORY_TARGETS[fixture]
                if limit_x is not None:
                    target = f"peak <= {limit_x:g}x input: {verdict(peak <= limit_x * size)}"
                else:
                    target = f"peak < {limit_mib:g} MiB: {verdict(peak < limit_mib * (1 << 20))}"
            elif (fixture, name) in ROW_TARGETS and ratio is not None:
                least = ROW_TARGETS[(fixture, name)]
                target = f">= {least:g}: {verdict(ratio >= least)}"
            elif (fixture, peer) in SPEED_TARGETS and ratio is not None:
                least = SPEED_TARGETS[(fixture, peer)]
                target = f">= {least:g}: {verdict(ratio >= least)}"
            elif name == "do-nothing" and fixture == FLOOR_TARGET[0] and ratio:
                most = FLOOR_TARGET[1]
                target = (f"relay/floor {1 / ratio:.2f} <= {most:g}: "
                          f"{verdict(1 / ratio <= most)}")
            elif peer == "simdjson" and ratio is not None:
                target = "(parsing ceiling)"
            rows.append([
                labels[index] if index < len(labels) else "",
                label,
                human_time(median) if median is not None else "-",
                rate(size / median) if median else "-",
                human_bytes(peak) if peak is not None else "-",
                f"{peak / size:.2f}" if peak is not None else "-",
                "" if name == "relay" else (f"{ratio:.2f}" if ratio is not None else "-"),
                target,
            ])
        for step, label in MICRO_STEPS:
            if (step, fixture) not in micro:
                continue
            seconds, bytes_per_second, line_bytes = micro[(step, fixture)]
            if step == "encode" and line_bytes is not None:
                label = f"{label}, {human_bytes(int(line_bytes))}"
            rows.append(["", label, human_time(seconds), rate(bytes_per_second), "", "", "", ""])
        rows.append(None)

    widths = [max(len(header[i]), *(len(r[i]) for r in rows if r)) for i in range(len(header))]
    right = {2, 3, 4, 5, 6}

    def line(cells):
        out = []
        for i, cell in enumerate(cells):
            out.append(cell.rjust(widths[i]) if i in right else cell.ljust(widths[i]))
        return "  ".join(out).rstrip()

    # Per number (bench_micro on 2^16 doubles of each kind).
    number_rows = []
    for step, label in (("from_chars", "std::from_chars"), ("read", "relay's own reading"),
                        ("format_double", "relay's shortest text"),
                        ("literal", "relay's text of the literal (kept member)")):
        for kind in ("printed", "exponents"):
            entry = micro_items.get((step, kind))
            if entry is not None:
                number_rows.append(f"  {label} of {kind} doubles: {1e9 / entry:.1f} ns per number")

    rule = "-" * len(line(header))
    print(rule)
    print(line(header))
    print(rule)
    for row in rows[:-1]:
        print(line(row) if row else "")
    print(rule)
    if args.windows_exe and os.path.exists(args.windows_exe):
        size = os.path.getsize(args.windows_exe)
        print(f"Windows relay {os.path.relpath(args.windows_exe)}: {size} bytes ({human_bytes(size)})")
    else:
        print("Windows relay: not built (cmake --preset windows && cmake --build --preset windows)")
    if number_rows:
        print("Per number, in process (printed: as languages print them, 15-17 digits; "
              "exponents: the whole range):")
        for row in number_rows:
            print(row)
    for note in args.note:
        print(note)
    return 0


if __name__ == "__main__":
    sys.exit(main())
