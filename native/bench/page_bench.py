#!/usr/bin/env python3
"""The page in the real web view: crm-automation driven over WebDriver, with
times taken inside the page by performance.now().

    page_bench.py --build build/bench --fixture DIR --out FILE [--quick]

Figures (the fixture holds 5,000 contacts):
- keystroke: the search box's input event, its handler, and the style and
  layout of the new list forced at once ("handler + layout"), median of 50
  keystrokes typing and erasing "smith"; and the same up to the next frame
  (requestAnimationFrame and a task after it), which adds the wait for the
  frame to begin;
- the Contacts tab clicked from the Today view, the same two ways;
- renderToday with 100 follow-ups and 50 quiet contacts, the same two ways;
- the bridge round trip: DB.getBusiness() from the call to its promise
  resolved; 1,000 calls in batches of 50, the median of the batch means
  (the page's clock has a resolution of 1 ms); its floor is the bare
  window's page sending the same number of script messages to its program,
  which answers each at once with an object of the same shape;
- the page's start-up work, once: getBusiness, loadList and loadToday as
  init runs them, each awaited.
Needs DISPLAY, WebKitWebDriver and native/tests/e2e on PYTHONPATH (scripts/bench.sh sets it).
"""
import argparse
import json
import os
import shutil
import subprocess
import tempfile

from support import APP_ID, AppSession

MEASURE_JS = r"""
const [keystrokes, roundTrips, repeats, done] = arguments;
const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
const median = (a) => { const s = a.slice().sort((x, y) => x - y); const m = s.length >> 1;
                        return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const layout = (id) => document.getElementById(id).getBoundingClientRect().height;
async function timed(action, id) {
  const t0 = performance.now();
  action();
  layout(id);
  const t1 = performance.now();
  await frame();
  return [t1 - t0, performance.now() - t0];
}
(async () => {
  const out = {};
  // The page's start-up work, as init does it.
  let t = performance.now();
  await DB.getBusiness();
  out.init_business = performance.now() - t;
  t = performance.now();
  await loadList();
  out.init_list = performance.now() - t;
  t = performance.now();
  await loadToday();
  out.init_today = performance.now() - t;
  await frame();

  // The page's clock counts whole milliseconds here, so round trips are timed
  // in batches of 50 and each batch gives its mean.
  const rt = [];
  for (let b = 0; b < roundTrips / 50; b++) {
    const t0 = performance.now();
    for (let i = 0; i < 50; i++) await DB.getBusiness();
    rt.push((performance.now() - t0) / 50);
  }
  out.bridge = median(rt);

  out.today_counts = [todayData.followups.length, todayData.cold.length];
  const today = [[], []];
  for (let i = 0; i < repeats; i++) {
    // renderToday leaves an unchanged grid alone; the figure is a real redraw.
    const [a, b] = await timed(() => { renderedToday = null; renderToday(); }, 'todayGrid');
    today[0].push(a); today[1].push(b);
  }
  out.today = [median(today[0]), median(today[1])];

  const tab = document.querySelector('.vtab[data-view="contacts"]');
  const todayTab = document.querySelector('.vtab[data-view="today"]');
  const tabs = [[], []];
  for (let i = 0; i < repeats; i++) {
    showView('today');
    await loadToday();
    await frame();
    const [a, b] = await timed(() => tab.click(), 'contactList');
    tabs[0].push(a); tabs[1].push(b);
  }
  out.tab = [median(tabs[0]), median(tabs[1])];
  out.list_rows = document.querySelectorAll('#contactList .item').length;

  const input = document.getElementById('searchInput');
  const word = 'smith';
  const values = [];
  while (values.length < keystrokes) {
    for (let n = 1; n <= word.length; n++) values.push(word.slice(0, n));
    for (let n = word.length - 1; n >= 0; n--) values.push(word.slice(0, n));
  }
  const keys = [[], []];
  out.by_value = {};
  for (const v of values.slice(0, keystrokes)) {
    const [a, b] = await timed(() => { input.value = v; input.dispatchEvent(new Event('input', {bubbles: true})); },
                               'contactList');
    keys[0].push(a); keys[1].push(b);
    const rows = document.querySelectorAll('#contactList .item').length;
    (out.by_value[JSON.stringify(v)] = out.by_value[JSON.stringify(v)] || {rows: rows, ms: []}).ms.push(a);
  }
  out.keystroke = [median(keys[0]), median(keys[1])];
  out.keystroke_max = Math.max(...keys[0]);
  input.value = '';
  input.dispatchEvent(new Event('input', {bubbles: true}));
  done(out);
})().catch((e) => done({error: String(e)}));
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--fixture", required=True, help="folder holding crm.db")
    parser.add_argument("--size", type=int, default=5000)
    parser.add_argument("--out", required=True)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()

    binary = os.path.abspath(os.path.join(args.build, "src/shell/gtk/crm-automation"))
    trips = 100 if args.quick else 1000
    home = tempfile.mkdtemp(prefix="crm-bench-page-")
    try:
        os.makedirs(os.path.join(home, APP_ID))
        shutil.copyfile(os.path.join(args.fixture, "crm.db"), os.path.join(home, APP_ID, "crm.db"))
        with AppSession(binary, data_home=home, timeout=300) as app:
            app.wait_for("return document.querySelector('#todayGrid .trow') !== null")
            keystrokes, trips, repeats = (10, 100, 3) if args.quick else (50, 1000, 15)
            out = app.driver.execute_async_script(MEASURE_JS, keystrokes, trips, repeats)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    if "error" in out:
        raise SystemExit("page benchmark failed: " + out["error"])

    # The floor of the round trip: the bare window's page messaging its
    # program, which answers with an object of the same shape at once.
    bare = os.path.join(args.build, "bench/crm-bare-window")
    answer = subprocess.run([bare, "--round-trips", str(trips)], capture_output=True, text=True, timeout=300,
                            env=dict(os.environ, NO_AT_BRIDGE="1"))
    bare_trip = float(answer.stdout.split()[1])

    n = f"{args.size:,}"
    k = 10 if args.quick else 50
    fu, cold = out["today_counts"]
    figures = [
        {"figure": f"page: keystroke, handler + layout @ {n} (median of {k})", "ours": out["keystroke"][0],
         "unit": "ms", "limit": 16},
        {"figure": f"page: keystroke to next frame @ {n} (median of {k})", "ours": out["keystroke"][1], "unit": "ms"},
        {"figure": f"page: Contacts tab, handler + layout @ {n}", "ours": out["tab"][0], "unit": "ms"},
        {"figure": f"page: Contacts tab to next frame @ {n}", "ours": out["tab"][1], "unit": "ms"},
        {"figure": f"page: renderToday ({fu} + {cold} rows), handler + layout", "ours": out["today"][0], "unit": "ms"},
        {"figure": f"page: renderToday ({fu} + {cold} rows) to next frame", "ours": out["today"][1], "unit": "ms"},
        {"figure": f"page: init getBusiness / loadList / loadToday @ {n}",
         "ours": out["init_business"] + out["init_list"] + out["init_today"], "unit": "ms",
         "note": "%.1f / %.1f / %.1f ms" % (out["init_business"], out["init_list"], out["init_today"])},
        {"figure": f"bridge round trip get_business (median of {trips // 50} x 50)",
         "ours": out["bridge"], "floor": bare_trip, "unit": "ms", "limit": 0.5},
    ]
    with open(args.out, "w") as f:
        json.dump({"figures": figures, "raw": out}, f, indent=1)


if __name__ == "__main__":
    main()
