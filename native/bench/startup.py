#!/usr/bin/env python3
"""Start-up time and memory of the shipped crm against the bare window.

    startup.py --build build/bench --fixture 1000=DIR [--fixture 100000=DIR] --runs 10 --out FILE

Method: the clock starts just before the process is started. GTK loads the
probe module (libcrm-probe.so, through GTK_MODULES) into the program; the
module adds a user script that watches the page for a CSS selector and, once
a frame showing it has been drawn, prints the time (CLOCK_MONOTONIC, the
clock of time.monotonic_ns). For crm the selector is a row in the Today
cards ("#todayGrid .trow": the view drawn with data); for the bare window it
is its paragraph once filled with the answer to its one script message.
Memory is the resident set (VmRSS) of the program and every process it
started (the web and network processes), summed, 0.5 s after that frame.
Starts alternate between the two programs, each with fresh, empty
XDG data and cache folders (crm's with a copy of the fixture's crm.db).
Needs DISPLAY and native/tests/e2e on PYTHONPATH (scripts/bench.sh sets it).
"""
import argparse
import json
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from support import APP_ID, end_group, start_group


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo += children.get(p, [])
    return found


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def start_once(binary, selector, probe, db=None, timeout=120, attempts=3):
    """Milliseconds from start to the probe's frame, and KiB resident then.

    A start that draws nothing within the timeout (seen once in a few hundred
    starts on a loaded machine) is reported and tried again."""
    for attempt in range(attempts):
        try:
            return start_attempt(binary, selector, probe, db, timeout)
        except RuntimeError as e:
            if attempt + 1 == attempts:
                raise
            print(f"  {e}; starting again", file=sys.stderr)


def start_attempt(binary, selector, probe, db, timeout):
    home = tempfile.mkdtemp(prefix="crm-bench-start-")
    try:
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), GTK_MODULES=probe, CRM_PROBE_SELECTOR=selector,
                   NO_AT_BRIDGE="1")
        if db:
            os.makedirs(os.path.join(home, "data", APP_ID))
            shutil.copyfile(db, os.path.join(home, "data", APP_ID, "crm.db"))
        start = time.monotonic_ns()
        process = start_group([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        marks = {}
        try:
            deadline = time.monotonic() + timeout
            line = ""
            while not line.startswith("drawn "):
                ready, _, _ = select.select([process.stdout], [], [], max(0, deadline - time.monotonic()))
                line = process.stdout.readline().decode() if ready else ""
                if not line:
                    raise RuntimeError(f"{binary} drew nothing matching {selector} within {timeout} s")
                if line.startswith("mark "):
                    _, name, ns = line.split()
                    marks[name] = (int(ns) - start) / 1e6
            elapsed_ms = (int(line.split()[1]) - start) / 1e6
            if os.environ.get("CRM_BENCH_TRACE"):
                print(f"  {os.path.basename(binary)}: " + ", ".join(f"{k} {v:.0f}" for k, v in marks.items()) +
                      f", drawn {elapsed_ms:.0f} ms", file=sys.stderr)
            time.sleep(0.5)
            memory = sum(rss_kib(p) for p in descendants(process.pid))
        finally:
            end_group(process, wait_for_members=False)
        return elapsed_ms, memory
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--fixture", action="append", default=[], help="SIZE=DIR holding crm.db")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    crm = os.path.join(args.build, "src/shell/gtk/crm")
    bare = os.path.join(args.build, "bench/crm-bare-window")
    probe = os.path.abspath(os.path.join(args.build, "bench/libcrm-probe.so"))
    fixtures = {int(s): os.path.join(d, "crm.db") for s, d in (f.split("=", 1) for f in args.fixture)}
    sizes = sorted(fixtures)
    today = "#todayGrid .trow"
    blank = "#a:not(:empty)"

    times = {"crm": [], "bare": []}
    memory = {"bare": []}
    for run in range(args.runs):
        order = [("crm", crm, today, fixtures[sizes[0]]), ("bare", bare, blank, None)]
        for name, binary, selector, db in order if run % 2 == 0 else reversed(order):
            ms, kib = start_once(binary, selector, probe, db)
            times[name].append(ms)
            memory.setdefault(f"crm@{sizes[0]}" if name == "crm" else "bare", []).append(kib)
            print(f"start {run + 1}/{args.runs} {name}: {ms:.0f} ms, {kib / 1024:.1f} MiB", file=sys.stderr)
    for size in sizes[1:]:
        for run in range(max(1, args.runs // 3)):
            ms, kib = start_once(crm, today, probe, fixtures[size])
            memory.setdefault(f"crm@{size}", []).append(kib)
            print(f"memory {size}: {kib / 1024:.1f} MiB ({ms:.0f} ms to draw)", file=sys.stderr)

    med = statistics.median
    figures = [{"figure": f"start-up to Today drawn @ {sizes[0]:,} (median of {args.runs})",
                "ours": med(times["crm"]), "floor": med(times["bare"]), "unit": "ms", "target": 1.15}]
    for size in sizes:
        figures.append({"figure": f"memory, Today drawn @ {size:,}", "ours": med(memory[f"crm@{size}"]) / 1024,
                        "floor": med(memory["bare"]) / 1024, "unit": "MiB",
                        "target": 1.15 if size == sizes[0] else None})
    with open(args.out, "w") as f:
        json.dump({"figures": figures, "samples": {"ms": times, "kib": memory}}, f, indent=1)


if __name__ == "__main__":
    main()
