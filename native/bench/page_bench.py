#!/usr/bin/env python3
"""The page in the real web view: crm-automation driven over WebDriver, with
times taken inside the page by performance.now().

    page_bench.py --build build/bench --fixture DIR --size N --out FILE [--quick] [--figures a,b,...]

Figures (--figures picks some; all by default):
- keystroke: the search box's input event, its handler (with a list served
  a window at a time: until the answer is drawn), and the style and
  layout of the new list forced at once ("handler + layout"), median of 50
  keystrokes typing and erasing "smith"; and the same up to the next frame
  (requestAnimationFrame and a task after it), which adds the wait for the
  frame to begin; those six values stay among the searches the list keeps, so
  beside them the same two ways for words never searched before in the run
  (words of the fixture's names, none holding a value typed before it, so
  each looks through every contact), median of as many as there are keystrokes;
- tab: the Contacts tab clicked from the Today view, the same two ways;
- today: Today drawn again whole (the test hook's redrawToday) with 100 follow-ups and 50 quiet contacts, the same two
  ways, and until every row is drawn (the rows beyond those in view follow in
  later tasks), with the longest time the page was busy in between;
- init: the page's start-up work, once: get_business, the list fetched and
  drawn and Today fetched and drawn (the test hook's loadList and loadToday),
  each awaited;
- bridge: the round trip, crmBridge.invoke('get_business') from the call to its promise
  resolved; 1,000 calls in batches of 50, the median of the batch means
  (the page's clock has a resolution of 1 ms); its floor is the bare
  window's page sending the same number of script messages to its program,
  which answers each at once with an object of the same shape;
- save: an open contact's company changed and Save Contact clicked, until the
  list shows the change, Today is fetched and drawn again and the form is back
  with its log (handler + layout, and to the next frame), median of 15; its
  floor is the native time of the commands the page runs for it
  (crm-command-time on a copy of the fixture, right after).
Needs DISPLAY, WebKitWebDriver and native/tests/support on PYTHONPATH (scripts/bench.sh sets it).
"""
import argparse
import contextlib
import json
import os
import shutil
import sqlite3
import subprocess
import tempfile
import unicodedata

from crm_contract import FIELD_KEYS
from selenium.common.exceptions import TimeoutException
from support import APP_ID, AppSession

MEASURE_JS = r"""
const [want, keystrokes, roundTrips, repeats, word, newWords, done] = arguments;
const hook = window.crmTestHook;
const bridge = window.crmBridge;
const show = (view) => document.querySelector('.vtab[data-view="' + view + '"]').click();
// Every wait is bounded: one that gives up fails the run, saying what it waited for.
const WAIT_MS = 60000;
function within(promise, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('gave up after ' + WAIT_MS / 1000 + ' s waiting for ' +
                                              (typeof what === 'function' ? what() : what))), WAIT_MS);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}
const invoke = (command, args) => within(bridge.invoke(command, args), 'the answer to ' + command);
const frame = () => within(new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))), 'the next frame');
const median = (a) => { const s = a.slice().sort((x, y) => x - y); const m = s.length >> 1;
                        return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const layout = (id) => document.getElementById(id).getBoundingClientRect().height;
// A list served a window at a time is drawn when its answer comes: the
// handler's time runs until the list is settled (the hook says when).
const settled = hook.listSettled ? () => within(hook.listSettled(), 'the list to be drawn (listSettled)') : () => null;
async function timed(action, id) {
  const t0 = performance.now();
  action();
  await settled();
  layout(id);
  const t1 = performance.now();
  await frame();
  return [t1 - t0, performance.now() - t0];
}
// Polls between tasks until ready() holds: the time since t0 and the longest
// the page was busy between two polls (a task, or a frame's work). what
// (text, or a function giving it) says what is awaited, and what is there.
function until(ready, t0, what) {
  let stop = false;
  const polled = new Promise((resolve) => {
    let last = performance.now(), busy = 0;
    (function poll() {
      if (stop) return;
      const now = performance.now();
      busy = Math.max(busy, now - last);
      last = now;
      if (ready()) resolve([now - t0, busy]);
      else setTimeout(poll, 0);
    })();
  });
  return within(polled, what).finally(() => { stop = true; });
}
(async () => {
  const out = {};
  if (want.includes('init')) {
    // The page's start-up work, each awaited.
    let t = performance.now();
    await invoke('get_business');
    out.init_business = performance.now() - t;
    t = performance.now();
    await within(hook.loadList(), 'the list loaded (loadList)');  // drawn at once: behind Today the page would draw it after the frame
    out.init_list = performance.now() - t;
    t = performance.now();
    await within(hook.loadToday(), 'Today loaded (loadToday)');
    out.init_today = performance.now() - t;
    await frame();
  }

  if (want.includes('bridge')) {
    // The page's clock counts whole milliseconds here, so round trips are timed
    // in batches of 50 and each batch gives its mean.
    const rt = [];
    for (let b = 0; b < roundTrips / 50; b++) {
      const t0 = performance.now();
      // The bound is on the batch, so that no call pays for a timer of its own.
      await within((async () => { for (let i = 0; i < 50; i++) await bridge.invoke('get_business'); })(),
                   'a batch of 50 answers to get_business');
      rt.push((performance.now() - t0) / 50);
    }
    out.bridge = median(rt);
  }

  // The rows Today lists: a card counts everybody due or gone quiet, and
  // lists only the first of them when there are more.
  const todayAnswer = await invoke('get_today');
  out.today_counts = [todayAnswer.followups.length, todayAnswer.cold.length];
  out.today_totals = [todayAnswer.followups_total, todayAnswer.cold_total];
  if (want.includes('today')) {
    const rows = out.today_counts[0] + out.today_counts[1];
    const drawn = () => document.querySelectorAll('#todayGrid .trow').length;
    const today = [[], [], [], []];
    for (let i = 0; i < repeats; i++) {
      // A redraw leaves an unchanged grid alone; the figure is a real redraw.
      const [a, b] = await timed(() => hook.redrawToday(), 'todayGrid');
      today[0].push(a); today[1].push(b);
      await frame();
      const t0 = performance.now();
      hook.redrawToday();
      const [all, busy] = await until(() => drawn() === rows, t0,
                                      () => 'every Today row drawn: ' + rows + ' listed, ' + drawn() + ' drawn');
      today[2].push(all); today[3].push(busy);
    }
    out.today = today.map(median);
  }

  if (want.includes('tab')) {
    const tab = document.querySelector('.vtab[data-view="contacts"]');
    const tabs = [[], []];
    for (let i = 0; i < repeats; i++) {
      show('today');
      await within(hook.loadToday(), 'Today loaded (loadToday)');
      await frame();
      const [a, b] = await timed(() => tab.click(), 'contactList');
      tabs[0].push(a); tabs[1].push(b);
    }
    out.tab = [median(tabs[0]), median(tabs[1])];
    out.list_rows = document.querySelectorAll('#contactList .item').length;
  }

  if (want.includes('keystroke')) {
    show('contacts');
    const input = document.getElementById('searchInput');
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
    const fresh = [[], []];
    out.by_new_value = {};
    for (const v of newWords) {
      const [a, b] = await timed(() => { input.value = v; input.dispatchEvent(new Event('input', {bubbles: true})); },
                                 'contactList');
      fresh[0].push(a); fresh[1].push(b);
      out.by_new_value[JSON.stringify(v)] = {rows: document.querySelectorAll('#contactList .item').length, ms: a};
    }
    out.keystroke_new = [median(fresh[0]), median(fresh[1])];
    input.value = '';
    input.dispatchEvent(new Event('input', {bubbles: true}));
  }

  if (want.includes('save')) {
    // A contact in view of the list, opened; each save changes its company.
    show('contacts');
    await frame();
    const row = document.querySelector('#contactList .item:nth-child(3)');
    const id = Number(row.dataset.id);
    row.click();
    await until(() => document.getElementById('intBox') !== null &&
                      !document.getElementById('intBox').textContent.startsWith('Loading'), 0,
                'contact ' + id + ' opened with its log');
    const saves = [[], []];
    for (let i = 0; i < repeats; i++) {
      await frame();
      const company = 'Bench ' + i;
      document.getElementById('fCompany').value = company;
      document.getElementById('intBox').dataset.old = '1';
      const button = [...document.querySelectorAll('#mainArea .form-actions button')]
        .find((b) => b.textContent === 'Save Contact');
      const t0 = performance.now();
      button.click();
      const log = () => document.getElementById('intBox');
      const sub = () => document.querySelector('#contactList .item[data-id="' + id + '"] .item-sub');
      await until(() => log() !== null && !log().dataset.old && !log().textContent.startsWith('Loading') &&
                        sub() !== null && sub().textContent.startsWith(company), t0,
                  () => 'the save of "' + company + '" shown: the log ' +
                        (log() === null ? 'gone' : log().dataset.old ? 'not drawn again' : 'drawn') +
                        ', the row reads ' + JSON.stringify(sub() === null ? null : sub().textContent));
      layout('mainArea');
      layout('contactList');
      saves[0].push(performance.now() - t0);
      await frame();
      saves[1].push(performance.now() - t0);
    }
    out.save = [median(saves[0]), median(saves[1])];
    out.save_contact = await invoke('get_contact', {id: id});
  }
  out.windowed = Boolean(hook.listSettled);
  done(out);
})().catch((e) => done({error: String(e)}));
"""

ALL = ("keystroke", "tab", "today", "init", "bridge", "save")
# Each wait inside MEASURE_JS gives up after WAIT_MS (60 s); the whole
# measurement, and the page's first Today row, after these.
SCRIPT_TIMEOUT_S = 600
FIRST_ROW_TIMEOUT_S = 120

# The commands the page runs after Save Contact, in its order (src/form.js:
# saveContact, then loadContact): their native time is the save's floor. A
# page whose list is served a window at a time asks for the rows in view.
SAVE_COMMANDS = ("save_contact", "list_contacts", "get_today", "get_contact", "get_interactions")
WINDOW_SAVE_COMMANDS = ("save_contact", "list_window", "get_today", "get_contact", "get_interactions")
SAVE_FIELDS = ("id",) + FIELD_KEYS
KEYSTROKE_WORD = "smith"  # typed and erased by MEASURE_JS


def fold(text):
    """Near enough the list's folding to tell whether one search holds another."""
    text = text.lower().replace("ß", "ss").replace("ø", "o").replace("ł", "l").replace("æ", "ae")
    return "".join(c for c in unicodedata.normalize("NFKD", text) if c.isalnum())


def new_words(db, count):
    """Words of the fixture's names, each a search not made before in the run: none holds a value
    typed before it, since a search holding a kept one looks only among that one's rows."""
    typed = [KEYSTROKE_WORD[:n] for n in range(1, len(KEYSTROKE_WORD) + 1)]
    words = []
    with contextlib.closing(sqlite3.connect(f"file:{db}?mode=ro", uri=True)) as con:
        for (name,) in con.execute("SELECT name FROM customers WHERE name IS NOT NULL ORDER BY id"):
            for word in name.split():
                if fold(word) and not any(t in fold(word) for t in typed):
                    typed.append(fold(word))
                    words.append(word.lower())
                    if len(words) == count:
                        return words
    return words


def save_floor(build, db, contact, runs, commands):
    """The median native time of the save's commands on a copy of the store (ms, and each command's)."""
    home = tempfile.mkdtemp(prefix="crm-bench-floor-")
    try:
        shutil.copyfile(db, os.path.join(home, "crm.db"))
        saved = {k: contact.get(k) or ("" if k != "id" else 0) for k in SAVE_FIELDS}
        saved["company"] = "Bench floor"
        args = {"save_contact": json.dumps({"contact": saved}), "list_contacts": "",
                "list_window": json.dumps({"offset": 0, "limit": 100, "reveal": contact["id"]}), "get_today": "",
                "get_contact": json.dumps({"id": contact["id"]}), "get_interactions": json.dumps({"id": contact["id"]})}
        argv = [os.path.join(build, "bench/crm-command-time"), home, str(runs)]
        for command in commands:
            argv += [command, args[command]]
        lines = subprocess.run(argv, capture_output=True, text=True, timeout=600, check=True).stdout.splitlines()
    finally:
        shutil.rmtree(home, ignore_errors=True)
    total = float(lines[0].split()[1])
    each = {line.split()[1]: float(line.split()[2]) for line in lines[1:]}
    return total, each


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--fixture", required=True, help="folder holding crm.db")
    parser.add_argument("--size", type=int, default=5000)
    parser.add_argument("--out", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--figures", default=",".join(ALL), help="some of " + ",".join(ALL))
    args = parser.parse_args()
    want = args.figures.split(",")

    binary = os.path.abspath(os.path.join(args.build, "src/app/crm-automation"))
    keystrokes, trips, repeats = (10, 100, 3) if args.quick else (50, 1000, 15)
    db = os.path.join(args.fixture, "crm.db")
    home = tempfile.mkdtemp(prefix="crm-bench-page-")
    try:
        os.makedirs(os.path.join(home, APP_ID))
        shutil.copyfile(db, os.path.join(home, APP_ID, "crm.db"))
        with AppSession(binary, data_home=home, timeout=SCRIPT_TIMEOUT_S) as app:
            try:
                app.wait_for("return document.querySelector('#todayGrid .trow') !== null", timeout=FIRST_ROW_TIMEOUT_S)
            except TimeoutException:
                raise SystemExit(f"page benchmark failed: no Today row drawn within {FIRST_ROW_TIMEOUT_S} s of start")
            fresh = new_words(db, keystrokes) if "keystroke" in want else []
            try:
                out = app.driver.execute_async_script(MEASURE_JS, want, keystrokes, trips, repeats, KEYSTROKE_WORD,
                                                      fresh)
            except TimeoutException:
                raise SystemExit(f"page benchmark failed: the page's measurement of {args.figures} gave no answer "
                                 f"within {SCRIPT_TIMEOUT_S} s")
    finally:
        shutil.rmtree(home, ignore_errors=True)
    if "error" in out:
        raise SystemExit("page benchmark failed: " + out["error"])

    n = f"{args.size:,}"
    k = keystrokes
    fu, cold = out["today_counts"]
    figures = []
    if "keystroke" in want:
        figures += [
            {"figure": f"page: keystroke, handler + layout @ {n} (median of {k})", "ours": out["keystroke"][0],
             "unit": "ms", "limit": 16},
            {"figure": f"page: keystroke to next frame @ {n} (median of {k})", "ours": out["keystroke"][1],
             "unit": "ms"},
            {"figure": f"page: keystroke, a word not searched before, handler + layout @ {n} "
                       f"(median of {len(out['by_new_value'])})", "ours": out["keystroke_new"][0], "unit": "ms",
             "limit": 16},
            {"figure": f"page: keystroke, a word not searched before, to next frame @ {n} "
                       f"(median of {len(out['by_new_value'])})", "ours": out["keystroke_new"][1], "unit": "ms"}]
    if "tab" in want:
        figures += [
            {"figure": f"page: Contacts tab, handler + layout @ {n}", "ours": out["tab"][0], "unit": "ms",
             "limit": 16},
            {"figure": f"page: Contacts tab to next frame @ {n}", "ours": out["tab"][1], "unit": "ms"}]
    if "today" in want:
        figures += [
            {"figure": f"page: renderToday ({fu} + {cold} rows), handler + layout", "ours": out["today"][0],
             "unit": "ms", "limit": 16},
            {"figure": f"page: renderToday ({fu} + {cold} rows) to next frame", "ours": out["today"][1], "unit": "ms"},
            {"figure": f"page: renderToday ({fu} + {cold} rows) until every row is drawn", "ours": out["today"][2],
             "unit": "ms"},
            {"figure": "page: renderToday, longest busy stretch until every row is drawn", "ours": out["today"][3],
             "unit": "ms"}]
    if "init" in want:
        figures.append({"figure": f"page: init getBusiness / loadList / loadToday @ {n}",
                        "ours": out["init_business"] + out["init_list"] + out["init_today"], "unit": "ms",
                        "note": "%.1f / %.1f / %.1f ms" % (out["init_business"], out["init_list"], out["init_today"])})
    if "bridge" in want:
        # The floor of the round trip: the bare window's page messaging its
        # program, which answers with an object of the same shape at once.
        bare = os.path.join(args.build, "bench/crm-bare-window")
        answer = subprocess.run([bare, "--round-trips", str(trips)], capture_output=True, text=True, timeout=300,
                                env=dict(os.environ, NO_AT_BRIDGE="1"))
        figures.append({"figure": f"bridge round trip get_business (median of {trips // 50} x 50)",
                        "ours": out["bridge"], "floor": float(answer.stdout.split()[1]), "unit": "ms",
                        "target": 1.2})
    if "save" in want:
        commands = WINDOW_SAVE_COMMANDS if out.get("windowed") else SAVE_COMMANDS
        floor, each = save_floor(args.build, db, out["save_contact"], repeats, commands)
        out["save_floor_each"] = each
        figures += [
            {"figure": f"page: save a contact @ {n}, click to list and Today redrawn (handler + layout)",
             "ours": out["save"][0], "floor": floor, "unit": "ms", "target": 2.0,
             "note": "floor: " + ", ".join("%s %.1f" % (c, each[c]) for c in commands)},
            {"figure": f"page: save a contact @ {n}, to next frame", "ours": out["save"][1], "floor": floor,
             "unit": "ms"}]
    with open(args.out, "w") as f:
        json.dump({"figures": figures, "raw": out}, f, indent=1)


if __name__ == "__main__":
    main()
