#!/usr/bin/env python3
"""Prints the benchmark table: each row beside its limit, the ratio, and whether the target holds.

Usage: table.py RESULTS_FOLDER   (the folder bench/run writes)
"""
import json
import pathlib
import sys

folder = pathlib.Path(sys.argv[1])
# The fastest repetition of each row: other load on the machine only ever adds time.
times = {}
for entry in json.loads((folder / "bench.json").read_text())["benchmarks"]:
    if entry.get("run_type") != "iteration":
        continue
    name = entry.get("run_name", entry["name"]).removesuffix("/real_time")
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry["time_unit"]]
    value = entry["real_time"] * scale
    times[name] = min(value, times.get(name, value))

# The most ratio each kind of row may reach; the longest matching prefix decides.
TARGETS = {"Scan": 1.2, "Decode": 1.3, "Decode/UTF-8/16MiB": 0.5, "Decode/GB18030/16MiB": 1.0,
           "Fetch": 1.3, "Fetch/1MiB": None, "Fetch/1MiB vs transfer + bare iconv": 1.1,
           "Memory": 3.5, "Startup": 1.3, "Click": 1.3}


def target(name):
    return TARGETS[max((prefix for prefix in TARGETS if name.startswith(prefix)), key=len)]


def seconds(value):
    for unit, size in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if value >= size:
            return f"{value / size:.3g} {unit}"
    return f"{value / 1e-9:.3g} ns"


rows = []
for name, value in times.items():
    if name.endswith("/limit") or name.endswith("/curl-command"):
        continue
    limit = times.get(name + "/limit")
    if limit:
        rows.append((name, seconds(value), seconds(limit), value / limit, target(name)))
    if name.startswith("Fetch/"):
        size = name.split("/")[1]
        command = times.get(name + "/curl-command")
        if command:
            rows.append((name + " vs the curl command", seconds(value), seconds(command),
                         value / command, None))
        decode = times.get(f"Decode/UTF-8/{size}/declared/limit")
        if limit and decode:
            # The page is decoded too: against the transfer alone a 1 MiB fetch is only shown.
            row = name + " vs transfer + bare iconv"
            rows.append((row, seconds(value), seconds(limit + decode), value / (limit + decode),
                         target(row)))

memory = (folder / "memory.txt").read_text().split()
rows.append(("Memory/16MiB page, peak growth", memory[0] + " MiB", memory[1] + " MiB page",
             float(memory[0]) / float(memory[1]), target("Memory")))
# Time is held against the empty window; memory against the window with one Chinese label, since
# drawing any Chinese text loads the CJK font, which an empty window never does.
for what, index, unit, held in (("time to window", 0, "ms", "minimal"),
                                ("peak memory", 2, "MiB", "labelled")):
    program = float((folder / "vantrel.txt").read_text().split()[index])
    for yardstick, label in (("minimal", ""), ("labelled", " vs a window with one Chinese label")):
        other = float((folder / f"{yardstick}.txt").read_text().split()[index])
        rows.append((f"Startup/{what}{label}", f"{program:.1f} {unit}", f"{other:.1f} {unit}",
                     program / other, target("Startup") if yardstick == held else None))

first, warm, warm_from_cleared, bare = map(float, (folder / "click.txt").read_text().split())
for name, value, with_target in (("Click/warm, click to text", warm, True),
                                 ("Click/warm, from the area cleared to text", warm_from_cleared, False),
                                 ("Click/first of a fresh process", first, False)):
    rows.append((name + " vs two bare fetches", f"{value:.2f} ms", f"{bare:.2f} ms", value / bare,
                 target("Click") if with_target else None))

width = max(len(row[0]) for row in rows)
print(f"{'row':<{width}}  {'measured':>12}  {'limit':>14}  {'ratio':>7}  target")
for name, value, limit, ratio, target in rows:
    verdict = "" if target is None else f"<= {target}  {'holds' if ratio <= target else 'MISSED'}"
    print(f"{name:<{width}}  {value:>12}  {limit:>14}  {ratio:>6.2f}x  {verdict}")
