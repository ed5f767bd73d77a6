#!/usr/bin/env python3
"""Prints the benchmark table: figure, ours, floor, ratio, target.

With the files of several runs (each run's files in a folder of its own,
run-1/, run-2/ ...), each figure is the median of the runs' figures, the
ratio is followed by its spread across the runs (lowest to highest), and a
target is met when the median meets it, "in each run" when every run does.

Reads Google Benchmark JSON from crm-store-bench (counters ours_ms and
floor_ms; the median of the repetitions when there are several) and figure
files written by the other benchmarks:
  {"figures": [{"figure": ..., "ours": x, "floor": y, "unit": "ms", "target": 1.15}]}
(a figure with a fixed limit instead of a floor gives "limit" in place of "floor";
one with neither and no target is only measured).

A figure that cannot be judged fails the report: its benchmark failed, its
floor is zero or missing where it has a target or names a floor, or no file
gives any figure. The table is printed all the same, then what failed, and
the exit status is 1.

  report.py [--markdown] FILE...      (FILE from one run, or run-N/FILE from several)

--markdown prints the record's table instead (docs/performance.md): the
figures that have a target or a limit, each with its target, the latest
figure and the verdict.
"""
import json
import math
import os
import statistics
import sys

# Targets of the store figures; the read and write targets apply at 100,000 contacts.
STORE_TARGETS = {
    # crm-store-bench runs list_contacts three times, each beside its floor: the target holds for each.
    **{f"list_contacts run {run} of 3": 1.5 for run in (1, 2, 3)},
    "get_today": 2.0, "get_contact": 1.5, "get_interactions": 1.5, "export_csv": 1.5,
    "find_duplicates": 20.0,
    "save_contact new": 1.2, "save_contact update": 1.2, "add_interaction": 1.2, "add_interaction clear": 1.2,
}
TARGET_SIZE = 100000


def store_figures(data):
    runs = {}
    for b in data.get("benchmarks", []):
        name = b["run_name"].split("/")[0]
        if b.get("error_occurred"):
            runs[name] = {"error": b.get("error_message", "failed")}
            continue
        kind = b.get("aggregate_name") if b.get("run_type") == "aggregate" else "iteration"
        if kind not in ("median", "iteration"):
            continue
        entry = runs.setdefault(name, {})
        if kind == "median" or "median" not in entry:
            entry["median" if kind == "median" else "iteration"] = (b["ours_ms"], b["floor_ms"])
    figures = []
    order = list(STORE_TARGETS) + ["export_csv vs durable floor"]
    def key(name):
        figure, size = name.split("@")
        return (order.index(figure) if figure in order else len(order), figure, int(size))
    for name in sorted(runs, key=key):
        entry = runs[name]
        figure, size = name.split("@")
        target = STORE_TARGETS.get(figure) if int(size) == TARGET_SIZE else None
        if "error" in entry:
            figures.append({"figure": f"{figure} @ {int(size):,}", "error": entry["error"]})
            continue
        ours, floor = entry.get("median") or entry["iteration"]
        figures.append({"figure": f"{figure} @ {int(size):,}", "ours": ours, "floor": floor,
                        "unit": "ms", "target": target})
    return figures


def fmt(value, unit):
    if value is None:
        return "-"
    if unit == "ms":
        return f"{value:.3f} ms" if value < 10 else f"{value:.1f} ms"
    if unit == "MiB":
        return f"{value:.1f} MiB"
    return f"{value:g} {unit}"


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def fault(f):
    """Why the figure cannot be judged, or None."""
    if "error" in f:
        return f["error"]
    if not is_number(f.get("ours")) or f["ours"] < 0:
        return "no measured value"
    if "floor" in f or f.get("target") is not None:
        if f.get("floor") is None:
            return "no floor"
        if not is_number(f["floor"]) or f["floor"] <= 0:
            return "the floor is %r, not a positive number" % (f["floor"],)
    if f.get("limit") is not None and not (is_number(f["limit"]) and f["limit"] > 0):
        return "the limit is %r, not a positive number" % (f["limit"],)
    return None


def rows(figures):
    out = []
    for f in figures:
        why = fault(f)
        if why is not None:
            out.append((f.get("figure", "?"), "failed", "-", "-", why))
            continue
        unit = f.get("unit", "ms")
        floor = f.get("floor")
        limit = f.get("limit")
        ratio = f.get("ratio", f["ours"] / floor if floor is not None else None)
        ratios = f.get("ratios", [])
        if limit is not None:
            verdict = (f"< {fmt(limit, unit)} met" if f["ours"] < limit else f"< {fmt(limit, unit)} MISSED")
        elif f.get("target") is not None and ratio is not None:
            target = f["target"]
            verdict = f"<= {target:g}x met" if ratio <= target else f"<= {target:g}x MISSED"
            if len(ratios) > 1:
                met = sum(r <= target for r in ratios)
                verdict += " in each run" if met == len(ratios) else f" ({met} of {len(ratios)} runs met)"
        else:
            verdict = ""
        shown = f"{ratio:.2f}x" if ratio is not None else "-"
        if ratio is not None and len(ratios) > 1:
            shown += f" ({min(ratios):.2f}-{max(ratios):.2f})"
        out.append((f["figure"], fmt(f["ours"], unit), fmt(floor, unit) if floor is not None else "-", shown, verdict))
    return out


def combine(runs):
    """One figure per name from the runs' figures: the medians of ours, the floor and the ratio,
    with every run's ratio kept for the spread. A figure that failed in any run fails."""
    order, by_name = [], {}
    for figures in runs:
        for f in figures:
            name = f.get("figure", "?")
            if name not in by_name:
                order.append(name)
            by_name.setdefault(name, []).append(f)
    out = []
    for name in order:
        seen = by_name[name]
        if len(seen) == 1:
            out.append(seen[0])
            continue
        broken = [f for f in seen if fault(f) is not None]
        if broken:
            out.append(broken[0])
            continue
        f = dict(seen[0])
        f["figure"] = f"{name} (median of {len(seen)} runs)"
        f["ours"] = statistics.median(g["ours"] for g in seen)
        if f.get("floor") is not None:
            f["floor"] = statistics.median(g["floor"] for g in seen)
            f["ratios"] = [g["ours"] / g["floor"] for g in seen]
            f["ratio"] = statistics.median(f["ratios"])
        out.append(f)
    return out


def record_rows(figures):
    """(figure, target, latest, verdict) for each figure with a target or a limit."""
    out = []
    for f in figures:
        unit = f.get("unit", "ms")
        if f.get("limit") is not None:
            target = f"< {fmt(f['limit'], unit)}"
        elif f.get("target") is not None:
            target = f"<= {f['target']:g}x floor"
        else:
            continue
        why = fault(f)
        if why is not None:
            out.append((f.get("figure", "?"), target, "-", "failed: " + why))
            continue
        if f.get("limit") is not None:
            latest, met = fmt(f["ours"], unit), f["ours"] < f["limit"]
        else:
            ratio = f.get("ratio", f["ours"] / f["floor"])
            ratios = f.get("ratios", [])
            spread = f", runs {min(ratios):.2f}-{max(ratios):.2f}x" if len(ratios) > 1 else ""
            latest = f"{ratio:.2f}x ({fmt(f['ours'], unit)} / {fmt(f['floor'], unit)}{spread})"
            met = ratio <= f["target"]
            if len(ratios) > 1 and met and any(r > f["target"] for r in ratios):
                met = False  # a target met by the median but not in each run is reported as missed
        out.append((f["figure"], target, latest, "met" if met else "**missed**"))
    return out


def main(argv):
    markdown = "--markdown" in argv
    runs = {}
    for path in [a for a in argv if not a.startswith("--")]:
        with open(path) as f:
            data = json.load(f)
        run = os.path.basename(os.path.dirname(os.path.abspath(path)))
        runs.setdefault(run, []).extend(store_figures(data) if "benchmarks" in data else data.get("figures", []))
    figures = combine(list(runs.values()))
    header = ("figure", "ours", "floor", "ratio", "target")
    table = [header] + rows(figures)
    if markdown:
        print("| figure | target | latest | verdict |")
        print("|---|---|---|---|")
        for r in record_rows(figures):
            print("| " + " | ".join(c.replace("|", "\\|") for c in r) + " |")
    else:
        widths = [max(len(r[i]) for r in table) for i in range(len(header))]
        for i, r in enumerate(table):
            print("  ".join(c.ljust(w) if j == 0 else c.rjust(w) if j < 4 else c
                            for j, (c, w) in enumerate(zip(r, widths))).rstrip())
            if i == 0:
                print("  ".join("-" * w for w in widths))
    failed = [f.get("figure", "?") + ": " + fault(f) for f in figures if fault(f) is not None]
    if not figures:
        failed.append("no benchmark gave a figure")
    if failed:
        sys.stdout.flush()
        print("report.py: %d figure(s) cannot be judged:" % len(failed), *failed, sep="\n  ", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
