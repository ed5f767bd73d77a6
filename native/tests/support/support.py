"""What the end-to-end tests and the benchmarks share: the programs under test,
process groups, windows on the display, the WebDriver session on the real
program and the moves a person makes in its page.

CTest (tests/e2e/CMakeLists.txt) and scripts/bench.sh put this folder on PYTHONPATH. The page is
read through its DOM and its one test hook, window.crmTestHook (src/test_hook.js), never its variables.

    with AppProcess(CRM, data_home) as app:       # the program in a process group of its own
        window = app.wait_for_window()

    with AppSession() as app:                     # crm-automation under WebKitWebDriver
        app.invoke("get_business")                # {"ok": True, "value": {...}} or {"ok": False, ...}

    class MyTest(PageTestCase):
        def test_it(self):
            with self.page() as p:                # a Page, once the list and Today are drawn
                p.store(name="Ada")
                p.reload()
                self.eventually(lambda: p.list()["all"], "1")
"""

import contextlib
import datetime
import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import tempfile
import time
import unittest
import urllib.request
import zoneinfo

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException, StaleElementReferenceException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.common.options import ArgOptions
from selenium.webdriver.support.ui import WebDriverWait

# The product's id and name, as the build read them from the project (crm_contract.py).
from crm_contract import APP_ID, PRODUCT_NAME as TITLE  # noqa: F401

PAGE_ORIGIN = "crm://app"
DRIVER = os.environ.get("CRM_WEBDRIVER", "WebKitWebDriver")

# The programs and files under test, as CTest names them; read when used, so
# that the bench, which names its own programs, imports this module without them.
_FROM_CTEST = {"CRM": "CRM_BINARY", "AUTOMATION": "CRM_AUTOMATION_BINARY", "PAGE_DIR": "CRM_PAGE_DIR",
               "AXE_JS": "CRM_AXE_JS"}


def _from_ctest(name):
    variable = _FROM_CTEST[name]
    if variable not in os.environ:
        raise RuntimeError(variable + " is not set: run the tests through CTest (ctest -L e2e)")
    return os.environ[variable]


def __getattr__(name):
    if name in _FROM_CTEST:
        return _from_ctest(name)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def query(db_path, sql, *params):
    """The rows of one statement on a crm.db, committed."""
    with contextlib.closing(sqlite3.connect(db_path)) as con:
        rows = con.execute(sql, params).fetchall()
        con.commit()
        return rows


# Process groups: a program, everything it starts (web processes, the driver's
# program) and nothing else, so that one signal ends them all.

def start_group(argv, **popen):
    """Starts argv as the leader of a new process group."""
    return subprocess.Popen(argv, start_new_session=True, **popen)


def end_group(process, grace=10.0, wait_for_members=True):
    """Ends the group that process leads: SIGTERM to all, SIGKILL to whatever is left after
    grace seconds. Members may outlive the leader briefly: they are waited for unless
    wait_for_members is false (a leader that is the program, whose web processes keep nothing)."""
    deadline = time.monotonic() + grace
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=grace)
        while wait_for_members and time.monotonic() < deadline:
            os.killpg(process.pid, 0)
            time.sleep(0.1)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()
    for stream in (process.stdin, process.stdout, process.stderr):
        if stream is not None:
            stream.close()


# Windows on the display, through xdotool.

def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30).stdout


def windows_of(pid, name="^%s$" % TITLE):
    """The visible windows of one process whose name matches (a regular expression)."""
    # --all: xdotool's default matches a window on any one condition.
    return xdotool("search", "--all", "--onlyvisible", "--pid", str(pid), "--name", name).split()


def new_windows(pid, known, timeout=30):
    """The visible windows of pid that are not in known, once there is one (none after timeout)."""
    deadline = time.monotonic() + timeout
    found = []
    while not found and time.monotonic() < deadline:
        found = [w for w in windows_of(pid, ".") if w not in known]
        time.sleep(0.1)
    return found


def window_screenshot(window, path):
    """A PNG of what the X window shows, as drawn on the display. The program draws its page
    straight into the window (no compositing), where WebDriver's screenshot never answers."""
    subprocess.run(["import", "-window", window, path], check=True, timeout=30)


def window_size(window):
    fields = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window).split())
    return int(fields["WIDTH"]), int(fields["HEIGHT"])


def wait_for_size(window, expected, timeout=10):
    deadline = time.monotonic() + timeout
    size = window_size(window)
    while size != expected and time.monotonic() < deadline:
        time.sleep(0.1)
        size = window_size(window)
    return size


class AppProcess:
    """The real program under the test display, with XDG_DATA_HOME=data_home, in its own
    process group; leaving the block ends the program with everything it started."""

    def __init__(self, binary, data_home, env=None):
        self.env = dict(env if env is not None else os.environ, XDG_DATA_HOME=data_home, NO_AT_BRIDGE="1")
        self.process = start_group([binary], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def wait_for_window(self, timeout=60):
        """The X id of the program's visible window titled "Brindlecove CRM"."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = windows_of(self.process.pid)
            if found:
                return found[0]
            if self.process.poll() is not None:
                raise AssertionError("the program ended with status %d: %s"
                                     % (self.process.returncode, self.process.stderr.read().decode()))
            time.sleep(0.1)
        raise AssertionError("no window appeared")

    def wait_for_exit(self, timeout=60):
        """(exit status, standard error) of a program that ends by itself."""
        try:
            _, err = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.stop()
            raise AssertionError("the program did not end by itself")
        return self.process.returncode, err.decode(errors="replace")

    def stop(self):
        end_group(self.process, wait_for_members=False)


# The WebDriver session.

_INVOKE_JS = """
const [command, args, withArgs, done] = arguments;
let call;
try {
  call = withArgs ? window.crmBridge.invoke(command, args) : window.crmBridge.invoke(command);
} catch (e) {
  done({ok: false, type: 'thrown', error: String(e)});
  return;
}
call.then((value) => done({ok: true, value: value === undefined ? '(undefined)' : value}),
          (error) => done({ok: false, type: typeof error, error: String(error)}));
"""

_NO_ARGS = object()


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class AppSession:
    """A WebDriver session on the program (crm-automation as CTest names it, unless binary=...).

    WebKitWebDriver (DRIVER, or driver=...) starts on a free port in its own process
    group, with XDG_DATA_HOME a fresh temporary folder (or data_home=...) and extra_env
    added (CRM_AUTOMATION_NO_BRIDGE=1 makes crm-automation leave window.crmBridge out).
    Another WebKitGTK program takes binary= and args= (MiniBrowser: ["--automation"]) and
    origin=None, as it shows no page of ours.
    Entering waits until the embedded page has loaded; leaving deletes the session, ends
    the driver's group (the driver, the program, its web processes) and removes the folder.
    """

    def __init__(self, binary=None, driver=DRIVER, data_home=None, extra_env=None, timeout=60, args=(),
                 origin=PAGE_ORIGIN):
        self.binary = binary or _from_ctest("AUTOMATION")
        self.args = list(args)
        self.origin = origin
        self.timeout = timeout
        self._own_home = data_home is None
        self.data_home = data_home or tempfile.mkdtemp(prefix="crm-e2e-")
        self.env = dict(os.environ, XDG_DATA_HOME=self.data_home, NO_AT_BRIDGE="1")
        # The page writes dates in the desktop's locale: the C locale's (shown_date) unless a test sets LANG.
        for name in ("LC_ALL", "LC_TIME", "LC_MESSAGES", "LANGUAGE"):
            self.env.pop(name, None)
        self.env["LANG"] = "C.UTF-8"
        self.env.update(extra_env or {})
        self.driver_path = driver
        self.process = None
        self.driver = None

    @property
    def data_dir(self):
        return os.path.join(self.data_home, APP_ID)

    @property
    def db_path(self):
        return os.path.join(self.data_dir, "crm.db")

    def __enter__(self):
        try:
            self._start_driver()
            options = ArgOptions()
            options.set_capability("webkitgtk:browserOptions", {"binary": self.binary, "args": self.args})
            self.driver = webdriver.Remote(command_executor=self.url, options=options)
            self.driver.set_script_timeout(self.timeout)
            if self.origin is not None:
                self.wait_for("return document.readyState === 'complete' && location.origin === '%s'" % self.origin)
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _start_driver(self):
        port = _free_port()
        self.url = "http://127.0.0.1:%d" % port
        self.process = start_group([self.driver_path, "--port=%d" % port], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            try:
                with urllib.request.urlopen(self.url + "/status", timeout=2) as answer:
                    if json.load(answer).get("value", {}).get("ready"):
                        return
            except OSError:
                pass
            if self.process.poll() is not None:
                raise RuntimeError("WebKitWebDriver ended with status %d" % self.process.returncode)
            time.sleep(0.1)
        raise RuntimeError("WebKitWebDriver did not answer on " + self.url)

    def close(self):
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:
                pass
            self.driver = None
        if self.process is not None:
            # The program is a member of the driver's group: it is given time to end by itself.
            end_group(self.process)
            self.process = None
        if self._own_home:
            shutil.rmtree(self.data_home, ignore_errors=True)

    def program_pid(self):
        """The pid of the program that the driver started (it is in the driver's process group)."""
        binary = os.path.realpath(self.binary)
        for entry in os.listdir("/proc"):
            try:
                if (entry.isdigit() and os.getpgid(int(entry)) == self.process.pid
                        and os.path.realpath("/proc/%s/exe" % entry) == binary):
                    return int(entry)
            except OSError:
                continue
        raise RuntimeError("the program is not running")

    def window(self):
        """The X id of the program's window."""
        return windows_of(self.program_pid())[0]

    def wait_for(self, script, *args, timeout=None):
        """Waits until the script (a function body, given args) returns something true; returns that."""
        return WebDriverWait(self.driver, timeout or self.timeout).until(lambda d: d.execute_script(script, *args))

    def invoke(self, command, args=_NO_ARGS):
        """Runs window.crmBridge.invoke in the page. args left out: no argument object.

        Returns {"ok": True, "value": V} or {"ok": False, "type": typeof rejection, "error": text}.
        """
        with_args = args is not _NO_ARGS
        return self.driver.execute_async_script(_INVOKE_JS, command, None if not with_args else args, with_args)


# The page: what is on screen, read in one script each.

# init has drawn both the list and the Today report.
READY_JS = """
return document.readyState === 'complete'
  && !document.getElementById('todayGrid').textContent.includes('Loading your day')
  && !document.getElementById('contactList').textContent.includes('No contacts yet.');
"""

LIST_JS = """
const rows = [...document.querySelectorAll('#contactList .item')].map((r) => [
  r.querySelector('.item-name span').textContent,
  r.querySelector('.item-chips').textContent,
  r.querySelector('.item-sub').textContent,
  r.classList.contains('active')]);
const empty = document.querySelector('#contactList .empty-list');
return {all: document.getElementById('cAll').textContent, due: document.getElementById('cDue').textContent,
        rows: rows, empty: empty ? empty.textContent : null};
"""

TODAY_JS = """
const card = (cls) => {
  const c = document.querySelector('#todayGrid .' + cls);
  const empty = c.querySelector('.oc__empty');
  return {count: c.querySelector('.oc__n').textContent, empty: empty ? empty.textContent : null,
          rows: [...c.querySelectorAll('.trow')].map((r) => [
            r.querySelector('.trow__nm').textContent, r.querySelector('.trow__sub').textContent,
            [...r.querySelectorAll('.trow__acts button')].map((b) => b.title)])};
};
const badge = document.getElementById('todayBadge');
return {badge: badge.classList.contains('on') ? badge.textContent : null,
        due: card('oc--call'), quiet: card('oc--cold')};
"""

# The button of an outreach row, found by card, contact name and tooltip.
ROW_BUTTON_JS = """
const [cls, name, title] = arguments;
const row = [...document.querySelectorAll('#todayGrid .' + cls + ' .trow')]
  .find((r) => r.querySelector('.trow__nm').textContent === name);
return row ? (title ? row.querySelector('button[title="' + title + '"]') : row.querySelector('.trow__main')) : null;
"""

FORM_JS = """
// A typed date's parts (the follow-up's) read as the page reads them: a whole date or ''.
const partsValue = (e) => {
  const v = Object.fromEntries([...e.querySelectorAll('input[data-part]')].map((i) => [i.dataset.part, i.value]));
  const date = new Date(Date.UTC(Number(v.year), Number(v.month) - 1, Number(v.day)));
  const ymd = v.year.padStart(4, '0') + '-' + v.month.padStart(2, '0') + '-' + v.day.padStart(2, '0');
  return /^\d{4}$/.test(v.year) && /^\d{1,2}$/.test(v.month) && /^\d{1,2}$/.test(v.day) &&
    date.toISOString().slice(0, 10) === ymd ? ymd : '';
};
const value = (id) => {
  const e = document.getElementById(id);
  return e === null ? null : e.classList.contains('dparts') ? partsValue(e) : e.value;
};
return {
  cards: [...document.querySelectorAll('#mainArea .form-card h2')].map((h) => h.textContent),
  buttons: [...document.querySelectorAll('#mainArea .form-actions button')].map((b) => b.textContent),
  fields: Object.fromEntries(['fName', 'fCompany', 'fEmail', 'fPhone', 'fAddress', 'fTags', 'fNextAction',
                              'fNextActionNote', 'fNotes', 'fNewNote'].map((id) => [id, value(id)])),
  log: [...document.querySelectorAll('#intBox .log-row')].map((r) => r.firstElementChild.textContent),
};
"""

# The program's own question (unsaved changes, delete), or null.
QUESTION_JS = """
const q = document.getElementById('askModal');
return q === null ? null : {
  title: q.querySelector('h2').textContent, text: q.querySelector('p').textContent,
  buttons: [...q.querySelectorAll('button')].map((b) => b.textContent),
  focused: document.activeElement && q.contains(document.activeElement) ? document.activeElement.textContent : null};
"""

# What has the keyboard: its id, else its class and its text (a row's name).
FOCUS_JS = """
const e = document.activeElement;
if (e === null || e === document.body) return null;
const name = e.querySelector('.item-name span, .trow__nm');
return e.id ? '#' + e.id : '.' + e.className.split(' ')[0] + ' ' + (name || e).textContent.trim();
"""


class Page:
    """The page of one running program, with the few moves a person makes."""

    def __init__(self, app):
        self.app = app
        self.d = app.driver

    def js(self, script, *args):
        return self.d.execute_script(script, *args)

    def reload(self):
        self.d.refresh()
        self.app.wait_for(READY_JS)

    def db(self, sql, *params):
        return query(self.app.db_path, sql, *params)

    def store(self, **contact):
        answer = self.app.invoke("save_contact", {"contact": contact})
        assert answer["ok"], answer
        return answer["value"]

    def make_quiet(self, contact_id):
        self.db("UPDATE customers SET created_at = datetime('now', '-60 days') WHERE id = ?", contact_id)

    def button(self, text):
        """The one visible button that reads text; an item of the top bar's main menu is shown by opening the menu."""
        item = "//div[@id='appMenu']//button[@role='menuitem'][span[normalize-space()='%s']]" % text
        if self.d.find_elements(By.XPATH, item):
            if self.js("return document.getElementById('appMenu').hidden;"):
                self.d.find_element(By.ID, "menuBtn").click()
            return self.d.find_element(By.XPATH, item)
        # A redraw can replace a found button before it is looked at: look again.
        for attempt in range(50):
            try:
                buttons = [b for b in self.d.find_elements(By.XPATH, "//button[normalize-space()='%s']" % text)
                           if b.is_displayed()]
                break
            except StaleElementReferenceException:
                if attempt == 49:
                    raise
                time.sleep(0.1)
        assert len(buttons) == 1, "%d visible buttons read %r" % (len(buttons), text)
        return buttons[0]

    def click(self, text):
        self.button(text).click()

    def open_from_list(self, name):
        self.d.find_element(By.XPATH, "//div[@id='contactList']//span[text()='%s']" % name).click()

    def type(self, element_id, text, clear=True):
        field = self.d.find_element(By.ID, element_id)
        if clear:
            field.clear()
        field.send_keys(text)

    def keys(self, *keys):
        ActionChains(self.d).send_keys(*keys).perform()

    def ctrl(self, key, shift=False):
        chain = ActionChains(self.d).key_down(Keys.CONTROL)
        if shift:
            chain = chain.key_down(Keys.SHIFT)
        chain = chain.send_keys(key)
        if shift:
            chain = chain.key_up(Keys.SHIFT)
        chain.key_up(Keys.CONTROL).perform()

    def focus(self):
        return self.js(FOCUS_JS)

    def set_date(self, element_id, value):
        # A date field's typed form follows the locale; a person's pick ends as this value
        # (a typed date's parts, the follow-up's, each get theirs).
        self.js("const e = document.getElementById(arguments[0]);"
                "if (!e.classList.contains('dparts')) { e.value = arguments[1]; return; }"
                "const [year, month, day] = arguments[1] === '' ? ['', '', ''] : arguments[1].split('-');"
                "const v = {year: year, month: month, day: day};"
                "e.querySelectorAll('input[data-part]').forEach((i) => { i.value = v[i.dataset.part]; });",
                element_id, value)

    def mark_form(self):
        self.js("document.getElementById('fName').dataset.old = '1';")

    def form_redrawn(self):
        return self.js("const f = document.getElementById('fName'); return f !== null && !f.dataset.old;")

    def toast(self):
        return self.js("const t = document.getElementById('toast');"
                       "return t.classList.contains('show') ? t.textContent : null;")

    def dialog_open(self, dialog_id):
        return self.js("return document.getElementById(arguments[0]).classList.contains('open');", dialog_id)

    def question(self):
        return self.js(QUESTION_JS)

    def question_text(self):
        asked = self.question()
        return asked and asked["text"]

    def list(self):
        return self.js(LIST_JS)

    def today(self):
        return self.js(TODAY_JS)

    def form(self):
        return self.js(FORM_JS)

    def hook(self, name, *args):
        """Calls a function of the page's test hook, window.crmTestHook, and returns its answer."""
        return self.js("return window.crmTestHook[arguments[0]](...arguments[1]);", name, list(args))

    def view(self):
        """The view shown: "today" or "contacts"."""
        return self.hook("state")["view"]

    def current_id(self):
        """The id of the contact the form shows, or None (no contact, or a new one)."""
        return self.hook("state")["currentId"]

    def show(self, view):
        """Clicks the view's tab."""
        self.js("document.querySelector('.vtab[data-view=\"' + arguments[0] + '\"]').click();", view)

    def open_contact(self, contact_id):
        """Shows Contacts and clicks the contact's row in the list, once it is drawn."""
        self.show("contacts")
        row = "#contactList .item[data-id=\"%d\"]" % contact_id
        self.app.wait_for("return document.querySelector(arguments[0]) !== null;", row)
        self.js("document.querySelector(arguments[0]).click();", row)

    def fail(self, command, message):
        """From now on the page's own calls of the command are answered with the error message."""
        self.hook("failCommand", command, message)

    def row_button(self, card, name, title=None):
        element = self.js(ROW_BUTTON_JS, card, name, title)
        assert element is not None, (card, name, title)
        return element


class PageTestCase(unittest.TestCase):
    """Tests of the page in the real window: page() opens it, eventually() waits out its redraws."""

    @contextlib.contextmanager
    def page(self, data_home=None, **env):
        """A Page on a fresh program (XDG_DATA_HOME=data_home if given, env added), once init has drawn."""
        with AppSession(data_home=data_home, extra_env=env) as app:
            page = Page(app)
            app.wait_for(READY_JS)
            yield page
            if app.driver is not None:  # a test that closed the window has no session left
                self.check_after(page)

    def check_after(self, page):
        """What a suite checks of every page once its test is done."""

    def assert_no_alert(self, page):
        with self.assertRaises(NoAlertPresentException):
            page.d.switch_to.alert.text

    def eventually(self, probe, expected, timeout=20):
        """Asserts that probe() comes to equal expected (the page redraws after its commands answer)."""
        deadline = time.monotonic() + timeout
        value = probe()
        while value != expected and time.monotonic() < deadline:
            time.sleep(0.05)
            value = probe()
        self.assertEqual(value, expected)

    def expect_toast(self, page, text):
        self.eventually(page.toast, text)


def record_addresses(home):
    """The desktop's handler for mailto: and tel: as a script that writes each address it is given to a file.

    Returns that file's path and the environment that makes the program use the handler (home is a
    fresh folder; the data folder to use with it is home/data).
    """
    log = os.path.join(home, "opened")
    script = os.path.join(home, "record-address")
    with open(script, "w", encoding="utf-8") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % log)
        # What the handler was given of the variables the program sets for WebKit alone.
        f.write('printf "%%s\\n" "${%s-unset}" >> "%s.env"\n' % (RENDERER_VARIABLE, log))
    os.chmod(script, 0o700)
    os.makedirs(os.path.join(home, "data", "applications"))
    with open(os.path.join(home, "data", "applications", "record-address.desktop"), "w", encoding="utf-8") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Record address\nExec=%s %%u\n"
                "MimeType=x-scheme-handler/mailto;x-scheme-handler/tel;\n" % script)
    os.makedirs(os.path.join(home, "config"))
    with open(os.path.join(home, "config", "mimeapps.list"), "w", encoding="utf-8") as f:
        f.write("[Default Applications]\nx-scheme-handler/mailto=record-address.desktop\n"
                "x-scheme-handler/tel=record-address.desktop\n")
    return log, {"XDG_CONFIG_HOME": os.path.join(home, "config")}


# Set by the program for its own web view (web_context.hpp); programs it starts keep the user's value.
RENDERER_VARIABLE = "WEBKIT_DISABLE_DMABUF_RENDERER"


def handler_renderer(log):
    """The value of RENDERER_VARIABLE ("unset" when absent) in each start of the handler of record_addresses."""
    if not os.path.exists(log + ".env"):
        return []
    with open(log + ".env", encoding="utf-8") as f:
        return f.read().splitlines()


def recorded_addresses(log):
    """The addresses the handler of record_addresses was given, in order."""
    if not os.path.exists(log):
        return []
    with open(log, encoding="utf-8") as f:
        return f.read().splitlines()


# Dates as the page shows them.

def local_date(zone=None, days=0):
    now = datetime.datetime.now(zoneinfo.ZoneInfo(zone)) if zone else datetime.datetime.now()
    return (now.date() + datetime.timedelta(days=days)).isoformat()


def local_time(stored, zone=None, fmt="%Y-%m-%d"):
    """A stored UTC timestamp as the page shows it in zone, else in this process's (by default its date)."""
    utc = datetime.datetime.strptime(stored, "%Y-%m-%d %H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    return utc.astimezone(zoneinfo.ZoneInfo(zone) if zone else None).strftime(fmt)


# The C locale's dates and times, as the page writes them on screen (month/day/year, a 12-hour clock).
SHOWN_DATE = "%m/%d/%Y"
SHOWN_TIME = SHOWN_DATE + " %I:%M %p"


def shown_date(iso):
    """A YYYY-MM-DD date as the page shows it."""
    return datetime.date.fromisoformat(iso).strftime(SHOWN_DATE)


def zone_off_utc():
    """A time zone whose calendar date differs from UTC's at this moment."""
    return "Etc/GMT+12" if datetime.datetime.now(datetime.timezone.utc).hour < 12 else "Etc/GMT-14"
