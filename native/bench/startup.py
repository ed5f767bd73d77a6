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
The probe also reports the time its script and the module spent in their own
code until that frame (each measured by itself); that time is taken off both
programs' figures, so the ratio compares the programs, not the probe.
Memory is the resident set (VmRSS) of the program and every process it
started (the web and network processes), summed, 0.5 s after that frame; for
crm also 0.5 s after the frame that shows the contact list drawn in its
hidden panel ("#contactList .item"), which the page draws after Today.
crm draws its page straight into the window, without compositing; the bare
window keeps WebKitGTK's default (composited) and is the floor. The bare window
drawn without compositing as well ("bare-nc", crm-bare-window
--without-compositing) is started beside them: crm against it shows what the
page itself costs, apart from the drawing policy.
Each program is started once, uncounted, before the first counted start. For
each fixture, starts alternate between the programs, each with fresh, empty
XDG data and cache folders (crm's with a copy of the fixture's crm.db).
Needs DISPLAY and native/tests/support on PYTHONPATH (scripts/bench.sh sets it).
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


def start_once(argv, selector, probe, db=None, then=None, timeout=120, attempts=3):
    """A dict: ms from start to the probe's frame, the probe's own ms until then, KiB resident
    0.5 s after that frame, and with `then` (a second selector) KiB 0.5 s after a frame shows it.

    A start that draws nothing within the timeout (seen once in a few hundred
    starts on a loaded machine) is reported and tried again."""
    for attempt in range(attempts):
        try:
            return start_attempt(argv, selector, probe, db, then, timeout)
        except RuntimeError as e:
            if attempt + 1 == attempts:
                raise
            print(f"  {e}; starting again", file=sys.stderr)


def start_attempt(argv, selector, probe, db, then, timeout):
    binary = argv[0]
    home = tempfile.mkdtemp(prefix="crm-bench-start-")
    try:
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), GTK_MODULES=probe, CRM_PROBE_SELECTOR=selector,
                   CRM_PROBE_THEN=then or "", NO_AT_BRIDGE="1")
        if db:
            os.makedirs(os.path.join(home, "data", APP_ID))
            shutil.copyfile(db, os.path.join(home, "data", APP_ID, "crm.db"))
        start = time.monotonic_ns()
        # Unbuffered: a readline after select() must not take the next lines into a buffer select cannot see.
        process = start_group(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
        marks = {}
        result = {}
        deadline = time.monotonic() + timeout

        def next_line():
            ready, _, _ = select.select([process.stdout], [], [], max(0, deadline - time.monotonic()))
            line = process.stdout.readline().decode() if ready else ""
            if not line:
                raise RuntimeError(f"{binary} drew nothing matching {selector} within {timeout} s")
            return line

        try:
            line = ""
            while not line.startswith("drawn "):
                line = next_line()
                if line.startswith("mark "):
                    _, name, ns = line.split()
                    marks[name] = (int(ns) - start) / 1e6
                elif line.startswith("cost "):
                    _, _, page, _, native = line.split()
                    result["probe_ms"] = float(page) + float(native)
            result["ms"] = (int(line.split()[1]) - start) / 1e6
            if "script" in marks and "match" in marks:
                result["script_to_rows"] = marks["match"] - marks["script"]
                result["rows_to_frame"] = result["ms"] - marks["match"]
            if os.environ.get("CRM_BENCH_TRACE"):
                name = " ".join([os.path.basename(binary)] + argv[1:])
                print(f"  {name}: " + ", ".join(f"{k} {v:.0f}" for k, v in marks.items()) +
                      f", drawn {result['ms']:.0f} ms, probe's own {result['probe_ms']:.1f} ms", file=sys.stderr)
            time.sleep(0.5)
            result["kib"] = sum(rss_kib(p) for p in descendants(process.pid))
            if then:
                while not line.startswith("then "):
                    line = next_line()
                result["then_ms"] = (int(line.split()[1]) - start) / 1e6
                time.sleep(0.5)
                result["then_kib"] = sum(rss_kib(p) for p in descendants(process.pid))
        finally:
            end_group(process, wait_for_members=False)
        return result
    finally:
        shutil.rmtree(home, ignore_errors=True)


# The start-up targets against the bare window, by fixture size; memory's likewise.
START_TARGETS = {1000: 1.1, 100000: 1.2}
MEMORY_TARGETS = {1000: 1.15, 100000: 1.15}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--fixture", action="append", default=[], help="SIZE=DIR holding crm.db")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    crm = os.path.join(args.build, "src/app/crm")
    bare = os.path.join(args.build, "bench/crm-bare-window")
    probe = os.path.abspath(os.path.join(args.build, "bench/libcrm-probe.so"))
    fixtures = {int(s): os.path.join(d, "crm.db") for s, d in (f.split("=", 1) for f in args.fixture)}
    today = "#todayGrid .trow"
    listed = "#contactList .item"
    blank = "#a:not(:empty)"

    # One start of each program before any is counted: the first start on a display that has just
    # started pays for the X server's first client (a fresh Xvfb, six starts of crm: 261 ms, then
    # 199 to 215 ms), which would fall on whichever program goes first.
    first = fixtures[min(fixtures)]
    for argv, selector, db in (([crm], today, first), ([bare], blank, None),
                               ([bare, "--without-compositing"], blank, None)):
        start_once(argv, selector, probe, db, None)

    samples = {}
    for size in sorted(fixtures):
        for run in range(args.runs):
            order = [("crm", [crm], today, fixtures[size], listed), ("bare", [bare], blank, None, None),
                     ("bare-nc", [bare, "--without-compositing"], blank, None, None)]
            for name, argv, selector, db, then in order if run % 2 == 0 else reversed(order):
                got = start_once(argv, selector, probe, db, then)
                samples.setdefault(f"{name}@{size}", []).append(got)
                print(f"start {run + 1}/{args.runs} {name} @ {size}: {got['ms']:.0f} ms "
                      f"(probe's own {got['probe_ms']:.1f} ms), {got['kib'] / 1024:.1f} MiB" +
                      (f"; list drawn {got['then_ms']:.0f} ms, {got['then_kib'] / 1024:.1f} MiB" if then else ""),
                      file=sys.stderr)

    med = statistics.median
    figures = []
    for size in sorted(fixtures):
        ours, bare_runs, plain_runs = samples[f"crm@{size}"], samples[f"bare@{size}"], samples[f"bare-nc@{size}"]
        n = f"{size:,}"
        figures += [
            {"figure": f"start-up to Today drawn @ {n} (median of {args.runs}, the probe's own time taken off)",
             "ours": med(s["ms"] - s["probe_ms"] for s in ours),
             "floor": med(s["ms"] - s["probe_ms"] for s in bare_runs), "unit": "ms",
             "target": START_TARGETS.get(size)},
            {"figure": f"start-up to Today drawn @ {n}, as measured (probe included)",
             "ours": med(s["ms"] for s in ours), "floor": med(s["ms"] for s in bare_runs), "unit": "ms"},
            {"figure": f"the probe's own time until the frame @ {n}", "ours": med(s["probe_ms"] for s in ours),
             "floor": med(s["probe_ms"] for s in bare_runs), "unit": "ms"},
            {"figure": f"memory, Today drawn @ {n}", "ours": med(s["kib"] for s in ours) / 1024,
             "floor": med(s["kib"] for s in bare_runs) / 1024, "unit": "MiB", "target": MEMORY_TARGETS.get(size)},
            {"figure": f"memory, the list drawn too @ {n}",
             "ours": med(s["then_kib"] for s in ours) / 1024, "floor": med(s["kib"] for s in bare_runs) / 1024,
             "unit": "MiB"},
            {"figure": f"the page's script begun to Today's rows in the document @ {n}",
             "ours": med(s["script_to_rows"] for s in ours), "floor": med(s["script_to_rows"] for s in bare_runs),
             "unit": "ms"},
            {"figure": f"Today's rows in the document to the frame that shows them @ {n}",
             "ours": med(s["rows_to_frame"] for s in ours), "floor": med(s["rows_to_frame"] for s in bare_runs),
             "unit": "ms"},
            {"figure": f"start-up to Today drawn @ {n}, against the bare window drawn without compositing",
             "ours": med(s["ms"] - s["probe_ms"] for s in ours),
             "floor": med(s["ms"] - s["probe_ms"] for s in plain_runs), "unit": "ms"},
            {"figure": f"memory, Today drawn @ {n}, against the bare window drawn without compositing",
             "ours": med(s["kib"] for s in ours) / 1024, "floor": med(s["kib"] for s in plain_runs) / 1024,
             "unit": "MiB"},
        ]
    with open(args.out, "w") as f:
        json.dump({"figures": figures, "samples": samples}, f, indent=1)


if __name__ == "__main__":
    main()
