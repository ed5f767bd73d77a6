"""The embedded page in the real web view, driven through WebDriver (crm-automation)."""

import http.server
import os
import queue
import re
import subprocess
import tempfile
import threading
import time
import unittest

from selenium.webdriver.common.by import By

import crm_contract
from support import PAGE_DIR, READY_JS, AppSession, Page, new_windows, windows_of, xdotool

STATIC_IDS = ["todayBadge", "viewToday", "todayGrid", "viewContacts", "sidebarBackdrop", "sidebar", "searchInput",
              "sortSel", "cAll", "cDue", "contactList", "mainArea", "bizModal", "bizName", "bizEmail", "bizPhone",
              "toast"]
FORM_IDS = ["fName", "fCompany", "fEmail", "fPhone", "fAddress", "fTags", "fNextAction", "fNextActionNote", "fNotes",
            "fNewNote", "intBox"]
NOTICE = "This app must run inside the Brindlecove CRM desktop window."

# Puts markup with script and style of its own into the open document and
# reports what of it took effect: none should, under the page's policy. A
# listener bound by script is the control that clicks arrive.
INLINE_JS = """
const [done] = arguments;
const ran = [];
const violated = [];
window.inlineRan = (what) => ran.push(what);
document.addEventListener('securitypolicyviolation', (e) => violated.push(e.effectiveDirective));
const holder = document.createElement('div');
holder.innerHTML = '<button id="inlineProbe" onclick="inlineRan(\\'onclick attribute\\')">probe</button>' +
  '<img src="missing.png" onerror="inlineRan(\\'onerror attribute\\')">' +
  '<div id="styleProbe" style="width: 123px">styled</div>';
document.body.appendChild(holder);
const script = document.createElement('script');
script.textContent = "inlineRan('inline script')";
document.body.appendChild(script);
try { eval("inlineRan('eval')"); } catch (e) { /* refused */ }
const probe = document.getElementById('inlineProbe');
probe.addEventListener('click', () => ran.push('listener'));
probe.click();
setTimeout(() => done({ran: ran.sort(), styled: getComputedStyle(document.getElementById('styleProbe')).width === '123px',
                       violated: violated.length > 0}), 500);
"""
BLOCKED = {"ran": ["listener"], "styled": False, "violated": True}

# The page's import of the facts the build read from the native tables (its type: the served-files test).
IMPORT_CONTRACT_JS = """
const done = arguments[0];
import('/contract.js')
  .then((m) => done({fields: m.FIELDS.map((f) => f.key), commands: [...m.COMMANDS], version: m.VERSION}),
        (e) => done(String(e)));
"""

# The page's topics of state, through the module the page itself runs (one instance per address):
# a misspelt name fails where it is used, and a named one reaches its subscribers.
TOPICS_JS = """
const done = arguments[0];
import('/state.js').then((state) => {
  const refused = (f) => { try { f(); return null; } catch (e) { return e.message; } };
  const heard = [];
  state.on(state.TOPIC.VIEW, (v) => { heard.push(v); });
  state.showView('contacts');
  state.showView('today');
  done({frozen: Object.isFrozen(state.TOPIC), values: Object.values(state.TOPIC), heard: heard,
        on: refused(() => state.on('veiw', () => {})), notify: refused(() => state.notify(state.TOPIC.VEIW)),
        added: refused(() => { state.TOPIC.VEIW = 'veiw'; }) === null && state.TOPIC.VEIW !== undefined});
}).catch((e) => done(String(e)));
"""

TOGETHER_JS = """
const done = arguments[0];
const bridge = window.crmBridge;
const calls = [bridge.invoke('list_window'), bridge.invoke('get_business'), bridge.invoke('no_such_command'),
               bridge.invokeText('get_business')];
bridge.receive('{"id":1,"ok":true,"value":"not an answer to any call"}');
Promise.allSettled(calls).then((r) => done(r.map((x) => [x.status, x.status === 'fulfilled' ? x.value : x.reason])));
"""

# A document that tries to reach the bridge's message handler directly.
ATTACK = ("<script>window.webkit.messageHandlers.crmBridge.postMessage("
          "{cmd: 'save_business', args: JSON.stringify({business: {name: 'NAME'}})});</script>")

FRAMES_JS = """
const [attack, web, done] = arguments;
const frames = {};
const add = (key, setup) => {
  const frame = document.createElement('iframe');
  setup(frame);
  document.body.appendChild(frame);
  frames[key] = frame;
};
const data = (name) => 'data:text/html,' + encodeURIComponent(attack.replace('NAME', name));
add('data', (f) => { f.src = data('from a data frame'); });
add('srcdoc', (f) => { f.srcdoc = attack.replace('NAME', 'from a srcdoc frame'); });
add('own page', (f) => { f.src = 'crm://app/index.html'; });
add('web', (f) => { f.src = web; });
const opened = [window.open(data('from a new window')), window.open('crm://app/index.html')];
setTimeout(() => {
  const loaded = {};
  for (const [key, frame] of Object.entries(frames)) {
    // A frame that stayed empty still shows its initial about:blank, same-origin with the page.
    try {
      const win = frame.contentWindow;
      loaded[key] = win !== null && (win.location.href !== 'about:blank' || win.document.body.innerHTML !== '');
    } catch (e) {
      loaded[key] = true;
    }
  }
  done({loaded, opened: opened.map((w) => w !== null)});
}, 2500);
"""


class PageTest(unittest.TestCase):
    def test_served_files_and_every_element_id(self):
        with AppSession() as app:
            d = app.driver
            missing = [i for i in STATIC_IDS if not d.find_elements(By.ID, i)]
            self.assertEqual(missing, [], "ids missing from the page")

            # The contact form's ids appear once a saved contact is open.
            saved = app.invoke("save_contact", {"contact": {"name": "Ada Lovelace"}})
            self.assertTrue(saved["ok"], saved)
            page = Page(app)
            page.reload()
            page.open_contact(saved["value"])
            app.wait_for("return document.getElementById('intBox') !== null")
            missing = [i for i in FORM_IDS if not d.find_elements(By.ID, i)]
            self.assertEqual(missing, [], "ids missing from the contact form")

    def test_no_inline_script_or_style_runs_in_the_live_page(self):
        with AppSession() as app:
            app.wait_for("return document.getElementById('todayGrid').textContent.includes('Nobody to reach out to');")
            self.assertEqual(app.driver.execute_async_script(INLINE_JS), BLOCKED)
            # The page itself still works: the + Contact button, bound by a listener, opens the form.
            app.driver.execute_script("document.querySelector('[data-action=\"new-contact\"]').click();")
            app.wait_for("return document.getElementById('fName') !== null;")

    def test_every_page_file_is_served_as_it_is_under_the_policy(self):
        types = {".html": "text/html", ".css": "text/css", ".js": "text/javascript"}
        # Every file of the page folder but the bridge script, which the shell injects, and the
        # module the build writes from the native tables.
        names = sorted(n for n in os.listdir(PAGE_DIR) if os.path.splitext(n)[1] in types and n != "bridge.js")
        self.assertIn("app.js", names)
        generated = ["contract.js"]
        with AppSession() as app:
            d = app.driver
            for name in names + generated + ["missing.html", ""]:
                with self.subTest(name):
                    d.get("crm://app/" + name)
                    app.wait_for("return document.readyState === 'complete';")
                    kind, charset, shown = d.execute_script(
                        "const pre = document.querySelector('body > pre');"
                        "return [document.contentType, document.characterSet, pre ? pre.textContent : null];")
                    source = None
                    if name in names:
                        with open(os.path.join(PAGE_DIR, name), encoding="utf-8") as f:
                            source = f.read()
                    expected_type = "text/plain" if name not in names + generated else types[os.path.splitext(name)[1]]
                    self.assertEqual((kind, charset), (expected_type, "UTF-8"))
                    if name not in names + generated:
                        self.assertEqual(shown, "Not Found")
                    elif source is None:
                        self.assertIn("export const VERSION = ", shown)
                    elif expected_type != "text/html":
                        self.assertEqual(shown, source, name + " differs from the page folder")
                    self.assertEqual(d.execute_async_script(INLINE_JS), BLOCKED)

    def test_invocations_round_trip(self):
        with AppSession() as app:
            cases = [
                # (command, args or None for no argument object, expected answer)
                ("get_business", None, {"ok": True, "value": {"name": "My Business", "email": "", "phone": ""}}),
                ("list_contacts", None, {"ok": True, "value": []}),
                ("save_contact", {"contact": {"name": "   "}}, {"ok": False, "type": "string",
                                                              "error": "name or company required"}),
                ("no_such_command", {}, {"ok": False, "type": "string", "error": "command no_such_command not found"}),
                ("get_contact", {}, {"ok": False, "type": "string", "error":
                                     "invalid args `id` for command `get_contact`: "
                                     "command get_contact missing required key id"}),
            ]
            for command, args, expected in cases:
                with self.subTest(command):
                    answer = app.invoke(command) if args is None else app.invoke(command, args)
                    self.assertEqual(answer, expected)

            # Calls in flight together, a long one (list_window) first: each settles with its own answer,
            # and an answer to no call of the page's settles nothing.
            self.assertEqual(app.driver.execute_async_script(TOGETHER_JS), [
                ["fulfilled", {"all": 0, "due": 0, "matched": 0, "offset": 0, "rows": []}],
                ["fulfilled", {"name": "My Business", "email": "", "phone": ""}],
                ["rejected", "command no_such_command not found"],
                ["fulfilled", '{"name":"My Business","email":"","phone":""}']])

            saved = app.invoke("save_contact", {"contact": {"name": "Grace", "company": "Navy ✓ 📞"}})
            self.assertEqual((saved["ok"], type(saved["value"])), (True, int), saved)
            contact = app.invoke("get_contact", {"id": saved["value"]})["value"]
            self.assertEqual((contact["id"], contact["name"], contact["company"]), (saved["value"], "Grace", "Navy ✓ 📞"))

    def test_the_contract_module_is_served_with_the_answers_own_keys(self):
        with AppSession() as app:
            module = app.driver.execute_async_script(IMPORT_CONTRACT_JS)
            self.assertIsInstance(module, dict, module)
            self.assertEqual(module, {"fields": list(crm_contract.FIELD_KEYS),
                                      "commands": list(crm_contract.COMMANDS), "version": crm_contract.VERSION})
            # The keys are the ones a contact is answered with, beside its details (WebDriver hands objects over unordered).
            saved = app.invoke("save_contact", {"contact": {"name": "Ada"}})
            contact = app.invoke("get_contact", {"id": saved["value"]})["value"]
            # Beside the fields: how the follow-up repeats, the keep-in-touch rhythm and the details.
            self.assertEqual(sorted(contact), sorted(["id", "details"] + module["fields"] + ["next_action_repeat", "keep_in_touch"]))

    def test_a_misspelt_topic_of_state_fails_where_it_is_used(self):
        with AppSession() as app:
            app.wait_for(READY_JS)
            got = app.driver.execute_async_script(TOPICS_JS)
            self.assertIsInstance(got, dict, got)
            self.assertTrue(got["frozen"])
            self.assertEqual(len(set(got["values"])), len(got["values"]), got["values"])
            self.assertEqual(got["heard"], ["contacts", "today"])
            self.assertEqual((got["on"], got["notify"]), ("no such topic: veiw", "no such topic: undefined"))
            self.assertFalse(got["added"], "a topic could be added")

    def test_frames_and_new_windows_neither_load_nor_reach_a_command(self):
        # A live web server, so that a web frame let through would really load;
        # it records every request it gets.
        requests = []

        class Page(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                body = b"<h1>web</h1>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        web = "http://127.0.0.1:%d/frame.html" % server.server_address[1]

        def wait_and_read_location(ms):
            # Waited out here, not in the page: an allowed navigation unloads the page's script.
            time.sleep(ms / 1000)
            return app.driver.execute_script("return location.href")

        try:
            with AppSession() as app:
                result = app.driver.execute_async_script(FRAMES_JS, ATTACK, web)
                # The page itself cannot be navigated away to a document of another origin.
                for target in ["crm://elsewhere/index.html", "about:blank",
                               "data:text/html," + ATTACK.replace("NAME", "from a replaced page")]:
                    app.driver.execute_script("location.href = arguments[0];", target)
                    self.assertEqual(wait_and_read_location(1000), "crm://app/index.html", target)
                # The control: an allowed load, of the page's own origin, ends within the same waits.
                app.driver.execute_script("location.href = arguments[0];", "crm://app/index.html?control")
                self.assertEqual(wait_and_read_location(1000), "crm://app/index.html?control",
                                 "an allowed navigation did not finish in the time the refused ones were given")

                self.assertEqual(app.invoke("get_business")["value"]["name"], "My Business", "a command was reached")
                self.assertEqual(result["loaded"], {"data": False, "srcdoc": False, "own page": False, "web": False})
                self.assertEqual(result["opened"], [False, False])
                self.assertEqual(requests, [], "the web frame reached the server")
        finally:
            server.shutdown()
            server.server_close()

    def test_export_goes_through_the_desktop_save_dialog(self):
        with AppSession() as app, tempfile.TemporaryDirectory(prefix="crm-e2e-") as tmp:
            pid = app.program_pid()
            main_window = windows_of(pid, ".")
            self.assertEqual(app.invoke("save_contact", {"contact": {"name": "Smith, John"}})["ok"], True)
            target = os.path.join(tmp, "contacts.csv")

            def export_answering_with(*keys):
                app.driver.execute_script(
                    "window.exported = 'pending';"
                    "window.crmBridge.invoke('export_csv').then((v) => { window.exported = {ok: v}; },"
                    "                                           (e) => { window.exported = {error: e}; });")
                dialogs = new_windows(pid, main_window)
                self.assertTrue(dialogs, "no save dialog appeared")
                xdotool("windowfocus", "--sync", dialogs[0])
                for key in keys:
                    if key.startswith("type:"):
                        xdotool("type", key[5:])
                    else:
                        xdotool("key", key)
                app.wait_for("return window.exported !== 'pending';")
                return app.driver.execute_script("return window.exported;")

            self.assertEqual(export_answering_with("Escape"), {"ok": None})
            self.assertFalse(os.path.exists(target))
            self.assertEqual(export_answering_with("ctrl+a", "type:" + target, "Return"), {"ok": target})
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"Name,Company,Email,Phone,Address,Tags,Next Action,Next Action Note,Notes\r\n"
                                           b"\"Smith, John\",,,,,,,,\r\n")

    def test_a_dropped_file_changes_nothing_in_the_page(self):
        with AppSession() as app, tempfile.TemporaryDirectory(prefix="crm-e2e-") as tmp:
            dropped = os.path.join(tmp, "dropped.html")
            with open(dropped, "w") as f:
                f.write("<h1>dropped</h1>")
            helper = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "drag_source.py"),
                                       "file://" + dropped], stdout=subprocess.PIPE, text=True)
            lines = queue.Queue()
            threading.Thread(target=lambda: [lines.put(line.strip()) for line in helper.stdout], daemon=True).start()

            def next_line(timeout=30):
                try:
                    return lines.get(timeout=timeout)
                except queue.Empty:
                    self.fail("the drag helper said nothing for %d s" % timeout)

            try:
                self.assertEqual(next_line(), "ready")
                # "ready" comes as the helper maps its window; X may show it a moment later.
                source = None
                deadline = time.monotonic() + 10
                while source is None and time.monotonic() < deadline:
                    found = windows_of(helper.pid, "^crm-e2e-drag-source$")
                    source = found[0] if found else time.sleep(0.1)
                self.assertIsNotNone(source, "the drag helper's window did not appear")
                window = app.window()
                xdotool("windowmove", "--sync", window, "0", "0")
                xdotool("windowmove", "--sync", source, "1200", "850")  # beside the 1180 x 800 window
                Page(app).show("contacts")
                box = app.driver.execute_script(
                    "const r = document.getElementById('searchInput').getBoundingClientRect();"
                    "return [Math.round(r.left + 20), Math.round(r.top + r.height / 2)];")

                def window_at(x, y):
                    # The topmost viewable child of the root that holds the point (xwininfo lists
                    # the children topmost first; there is no window manager to ask).
                    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True,
                                          timeout=30).stdout
                    for m in re.finditer(r"^\s+(0x[0-9a-f]+) .*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s", tree, re.M):
                        wid, w, h, left, top = m.group(1), *map(int, m.groups()[1:])
                        if left <= x < left + w and top <= y < top + h and "IsViewable" in subprocess.run(
                                ["xwininfo", "-id", wid], capture_output=True, text=True, timeout=30).stdout:
                            return str(int(wid, 16))
                    return None

                def drag_to(x, y, into):
                    # No other test's window may sit over the target.
                    self.assertEqual(window_at(x, y), into, "another window is at %d,%d" % (x, y))
                    start_x, start_y = 1250, 880
                    xdotool("mousemove", "--sync", str(start_x), str(start_y))
                    xdotool("mousedown", "1")
                    for step in range(1, 11):
                        xdotool("mousemove", str(start_x + (x - start_x) * step // 10),
                                str(start_y + (y - start_y) * step // 10))
                        time.sleep(0.03)
                    time.sleep(0.3)
                    xdotool("mouseup", "1")
                    time.sleep(1)

                # The drag works on this display: the helper's own entry takes the drop.
                drag_to(1400, 880, source)
                self.assertEqual(next_line(), "file://" + dropped)

                for x, y in [tuple(box), (700, 400)]:  # the search box, then the middle of the page
                    drag_to(x, y, window)
                    self.assertEqual(app.driver.execute_script(
                        "return [location.href, document.getElementById('searchInput').value];"),
                        ["crm://app/index.html", ""], "a drop at %d,%d changed the page" % (x, y))
            finally:
                helper.terminate()
                helper.wait()
                helper.stdout.close()

    def test_missing_bridge_shows_the_notice(self):
        with AppSession(extra_env={"CRM_AUTOMATION_NO_BRIDGE": "1"}) as app:
            self.assertEqual(app.driver.execute_script("return typeof window.crmBridge"), "undefined")
            app.wait_for("return document.body.innerText.trim() === arguments[0];", NOTICE, timeout=10)
            self.assertEqual(app.driver.execute_script("return document.body.children.length"), 1)


if __name__ == "__main__":
    unittest.main()
