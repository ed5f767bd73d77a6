"""What the page reaches beyond itself, in the real window.

The page loads nothing from another scheme or host, whatever markup it is
given: a loopback server of the test's own must see no request at all, while
the same markup in a plain WebKit browser (MiniBrowser) reaches it with every
kind of load. Mail and call links carry the address alone, through to the
program the desktop starts for them. A store that cannot be read is said to
be so where the list and the cards would be, never shown as an empty one.
"""

import os
import socket
import tempfile
import threading
import time
import unittest

from selenium.webdriver.common.by import By

from support import AppSession, PageTestCase, local_date, record_addresses, recorded_addresses

# One load of each kind, each to its own path of the server (BASE) or, for a
# WebSocket, its ws: form. A policy in the markup that allows everything comes first.
PROBES_JS = r"""
const base = arguments[0];
const add = (html) => {
  const d = document.createElement('div');
  d.innerHTML = html;
  document.body.appendChild(d);
};
const style = (css) => {
  const s = document.createElement('style');
  s.textContent = css;
  document.head.appendChild(s);
};
add('<meta http-equiv="Content-Security-Policy" content="default-src * data: blob: \'unsafe-inline\' \'unsafe-eval\'">');
const loads = {
  script: () => { const s = document.createElement('script'); s.src = base + '/script'; document.head.appendChild(s); },
  module: () => import(base + '/module').catch(() => {}),
  style: () => add('<link rel="stylesheet" href="' + base + '/style">'),
  cssimport: () => style('@import url("' + base + '/cssimport");'),
  cssurl: () => add('<div style="width:20px;height:20px;background-image:url(' + base + '/cssurl)"></div>'),
  image: () => add('<img src="' + base + '/image" alt="">'),
  svgimage: () => add('<svg width="10" height="10"><image href="' + base + '/svgimage" width="10" height="10"/></svg>'),
  font: () => {
    style('@font-face { font-family: probe; src: url("' + base + '/font"); }');
    add('<span style="font-family: probe">font</span>');
  },
  video: () => add('<video src="' + base + '/video" preload="auto"></video>'),
  poster: () => add('<video poster="' + base + '/poster" width="20" height="20"></video>'),
  audio: () => { const a = new Audio(base + '/audio'); a.preload = 'auto'; a.load(); },
  fetch: () => fetch(base + '/fetch', {mode: 'no-cors'}).catch(() => {}),
  xhr: () => { const x = new XMLHttpRequest(); x.open('GET', base + '/xhr'); x.send(); },
  beacon: () => navigator.sendBeacon(base + '/beacon', 'data'),
  websocket: () => new WebSocket(base.replace(/^http:/, 'ws:') + '/websocket'),
  eventsource: () => new EventSource(base + '/eventsource'),
  preload: () => add('<link rel="preload" as="image" href="' + base + '/preload">'),
  prefetch: () => add('<link rel="prefetch" href="' + base + '/prefetch">'),
  preconnect: () => add('<link rel="preconnect" href="' + base + '/preconnect">'),
  iframe: () => add('<iframe src="' + base + '/iframe"></iframe>'),
  object: () => add('<object data="' + base + '/object" width="10" height="10"></object>'),
};
for (const load of Object.values(loads)) {
  try { load(); } catch (e) { /* a load refused at once is refused */ }
}
return Object.keys(loads);
"""

# What a plain WebKit page fetches of those, so what the test can see arrive.
# (This WebKit makes no prefetch or preconnect at all; they stay in the markup
# for one that does.)
SEEN_FROM_A_PLAIN_PAGE = {"script", "module", "style", "cssimport", "cssurl", "image", "svgimage", "font", "video",
                          "poster", "audio", "fetch", "xhr", "beacon", "websocket", "eventsource", "preload", "iframe",
                          "object"}


class Listener:
    """A TCP server on the loopback address that records every connection and its first line."""

    def __init__(self):
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self.base = "http://127.0.0.1:%d/probe" % self.sock.getsockname()[1]
        self.lock = threading.Lock()
        self.lines = []
        self.running = True
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            threading.Thread(target=self._read, args=(conn,), daemon=True).start()

    def _read(self, conn):
        with conn:
            conn.settimeout(5)
            data = b""
            try:
                while b"\r\n" not in data and len(data) < 8192:
                    chunk = conn.recv(8192)
                    if not chunk:
                        break
                    data += chunk
                conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            except OSError:
                pass
        with self.lock:
            self.lines.append(data.split(b"\r\n")[0].decode(errors="replace"))

    def kinds(self):
        """The probe kinds seen (a connection that sent no request line counts as "(no request)")."""
        with self.lock:
            lines = list(self.lines)
        return {line.split()[1].rsplit("/", 1)[-1] if "/probe/" in line else "(no request)" for line in lines}

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()


class ReachTest(PageTestCase):
    def check_after(self, page):
        self.assert_no_alert(page)

    def test_the_page_loads_nothing_from_another_scheme_or_host(self):
        control, listener = Listener(), Listener()
        self.addCleanup(control.close)
        self.addCleanup(listener.close)
        # The positive control: the same markup in a plain WebKit page reaches a server with every kind.
        started = time.monotonic()
        with AppSession(binary=os.environ["CRM_MINIBROWSER"], args=["--automation"], origin=None) as plain:
            plain.driver.get("about:blank")
            plain.driver.execute_script(PROBES_JS, control.base)
            self.eventually(lambda: SEEN_FROM_A_PLAIN_PAGE <= control.kinds(), True, timeout=30)
        settle = max(3.0, 2 * (time.monotonic() - started))

        with self.page() as p:
            p.store(name="Ada", next_action=local_date(days=-1))
            p.reload()
            kinds = p.js(PROBES_JS, listener.base)
            self.assertTrue(SEEN_FROM_A_PLAIN_PAGE <= set(kinds))
            time.sleep(settle)  # as long as the plain page took, twice over
            self.assertEqual(listener.kinds(), set(), "the page reached the loopback server")
            # The page still works: its buttons, the bridge, its own files.
            p.click("👥 Contacts")
            self.eventually(lambda: p.list()["rows"][0][0], "Ada")
            self.assertTrue(p.app.invoke("get_today")["ok"])
            self.assertEqual(p.d.execute_async_script(
                "import('crm://app/helpers.js').then((m) => arguments[0](typeof m.esc), (e) => arguments[0](String(e)));"),
                "function")
            # Its policy leaves no road for a fetch, not even to its own files.
            self.assertEqual(p.d.execute_async_script(
                "fetch('/styles.css').then((r) => arguments[0](r.status), (e) => arguments[0](String(e)));"),
                "TypeError: Load failed")
        self.assertEqual(listener.kinds(), set(), "the page reached the loopback server")


# The mail and call links that the desktop's handler receives. A contact's
# e-mail (as stored, for the Today row's ✉) and what the handler is given, or
# the toast when nothing may be opened.
MAIL_CASES = [
    ("ada@example.com", "mailto:ada@example.com", None),
    ("a@b.test?attach=/etc/passwd", "mailto:a@b.test%3Fattach%3D%2Fetc%2Fpasswd", None),
    ("a@b.test?cc=c@d.test&bcc=e@f.test&body=hi", "mailto:a@b.test%3Fcc%3Dc@d.test%26bcc%3De@f.test%26body%3Dhi", None),
    ("100%@b.test", "mailto:100%25@b.test", None),
    ("  ada lovelace@example.com ", "mailto:ada%20lovelace@example.com", None),
    ("zoë@exämple.com", "mailto:zo%C3%AB@ex%C3%A4mple.com", None),
    ("a@b.test\rBcc: c@d.test", None, "This e-mail address holds a line break or another control character: "
                                      "correct it first"),
    ("a@b.test\nBcc: c@d.test", None, "This e-mail address holds a line break or another control character: "
                                      "correct it first"),
    ("a@b.test\r\n", "mailto:a@b.test", None),  # white space at either end is not part of it
    ("   ", None, "No email on file"),
]
CALL_CASES = [
    ("+1 (555) 010-0100", "tel:+15550100100", None),
    ("555 0100;ext=9?body=x&attach=y", "tel:55501009", None),
    ("call me", None, "No phone on file"),
]


class LinkTest(PageTestCase):
    def check_after(self, page):
        self.assert_no_alert(page)

    def test_mail_and_call_links_carry_only_the_address(self):
        with tempfile.TemporaryDirectory(prefix="crm-e2e-links-") as home:
            log, env = record_addresses(home)
            opened = []

            def log_lines():
                return recorded_addresses(log)

            with self.page(os.path.join(home, "data"), **env) as p:
                due = local_date(days=-1)
                cases = [("Email", value, url, toast) for value, url, toast in MAIL_CASES] + \
                        [("Call", value, url, toast) for value, url, toast in CALL_CASES]
                names = {}
                for i, (button, value, _, _) in enumerate(cases):
                    names[i] = "Person %02d" % i
                    field = "email" if button == "Email" else "phone"
                    p.store(name=names[i], next_action=due, **{field: value})
                # Not due: the form's own buttons are tried on this one.
                p.store(name="Form", email=MAIL_CASES[1][0], phone="+44 20 7946 0958 ?x")
                stored = p.db("SELECT name, email, phone FROM customers ORDER BY name")
                p.reload()
                for i, (button, value, url, toast) in enumerate(cases):
                    with self.subTest(button=button, value=value):
                        p.js("document.getElementById('toast').classList.remove('show');")
                        row_button = p.row_button("oc--call", names[i], button)
                        # The card scrolls its rows; the button is brought to its middle, as a person would.
                        p.js("arguments[0].scrollIntoView({block: 'center'});", row_button)
                        row_button.click()
                        if url is not None:
                            opened.append(url)
                            self.eventually(log_lines, opened)
                        else:
                            self.eventually(p.toast, toast)
                # The form's buttons send what the form holds, the same way.
                p.click("👥 Contacts")
                p.open_from_list("Form")
                self.eventually(lambda: p.form()["fields"]["fEmail"], MAIL_CASES[1][0])
                p.click("Email")
                opened.append(MAIL_CASES[1][1])
                self.eventually(log_lines, opened)
                p.click("Call")
                opened.append("tel:+442079460958")
                self.eventually(log_lines, opened)
                # A refused address was never handed on, and no contact's field was changed.
                self.assertEqual(log_lines(), opened)
                self.assertEqual(p.db("SELECT name, email, phone FROM customers ORDER BY name"), stored)


class UnreadableStoreTest(PageTestCase):
    def check_after(self, page):
        self.assert_no_alert(page)

    def test_a_store_that_cannot_be_read_is_said_to_be_so_where_the_list_and_cards_are(self):
        failure_js = ("const e = document.querySelector(arguments[0] + ' .read-failure');"
                      "return e === null ? null : [e.querySelector('h2').textContent,"
                      " e.querySelector('.read-failure__why').textContent];")
        with self.page() as p:
            ada = p.store(name="Ada", next_action=local_date(days=-1))
            p.store(name="Bea")
            # A row this program cannot read, as another tool may leave it.
            p.db("UPDATE customers SET name = x'00ff' WHERE id = ?", ada)
            p.reload()
            why = "Invalid column type Blob at index: 1, name: name"
            self.assertEqual(p.js(failure_js, "#todayGrid"), ["Today's outreach could not be read", why])
            grid = p.d.find_element(By.ID, "todayGrid").text
            self.assertNotIn("Nobody to reach out to yet", grid)
            self.assertIn("try again", grid)
            p.click("👥 Contacts")
            self.assertEqual(p.js(failure_js, "#contactList"), ["Your contacts could not be read", why])
            listed = p.list()
            self.assertEqual((listed["all"], listed["due"], listed["rows"]), ("–", "–", []))
            self.assertNotIn("No contacts", p.d.find_element(By.ID, "contactList").text)
            self.assertNotIn("Add your first contact", p.d.find_element(By.ID, "contactList").text)

            # Mended, Try again shows the store as it is.
            p.db("UPDATE customers SET name = 'Ada' WHERE id = ?", ada)
            p.d.find_element(By.CSS_SELECTOR, "#contactList .read-failure button").click()
            self.eventually(lambda: [r[0] for r in p.list()["rows"]], ["Ada", "Bea"])
            self.eventually(lambda: p.js(failure_js, "#todayGrid"), None)
            self.assertEqual([r[0] for r in p.today()["due"]["rows"]], ["Ada"])


if __name__ == "__main__":
    unittest.main()
