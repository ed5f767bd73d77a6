"""The morning notification: `crm --notify-due` on a private D-Bus session whose
notification server is python3-dbusmock's, at dates and hours set with faketime.
It reads the store and leaves its files byte for byte as they were."""

import hashlib
import json
import os
import subprocess
import tempfile
import time
import unittest

import dbus
import dbusmock
from selenium.webdriver.common.by import By

from support import APP_ID, CRM, READY_JS, TITLE, AppProcess, AppSession, Page, end_group, start_group, xdotool

BRIDGE = os.environ["CRM_BRIDGE"]
NOTIFICATIONS = "org.freedesktop.Notifications"
# A day the tests run on, and a day long enough before it for a contact to have gone quiet.
DAY = "2031-05-06"
MONTH_BEFORE = "2031-03-20 10:00:00"
# The actions the notice offers: a click on it, Open and Later.
ACTIONS = ["default", "Open", "open", "Open", "later", "Later"]


# libfaketime itself rather than its faketime wrapper, whose named semaphore outlives a wrapper that is killed.
LIBFAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


def faketime(at, env=None):
    """env with the clock set going from the local time at ("2031-05-06 09:00:00"; "… x600": 600 times as fast)."""
    return dict(env if env is not None else os.environ, LD_PRELOAD=LIBFAKETIME, FAKETIME="@" + at)


class NotifyDue(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_session_bus()
        cls.dbus_con = cls.get_dbus(system_bus=False)

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="crm-notify-")
        self.home = self.tmp.name
        self.data = os.path.join(self.home, APP_ID)
        self.server = None
        self.notifier = None

    def tearDown(self):
        if self.notifier is not None:
            end_group(self.notifier, wait_for_members=False)
        if self.server is not None:
            self.server.terminate()
            self.server.wait()
        self.notifier = self.server = None
        self.tmp.cleanup()

    def fresh(self):
        """A new home and no server, for the next case of a table."""
        self.tearDown()
        self.setUp()

    def start_server(self, capabilities=None):
        parameters = {"capabilities": capabilities} if capabilities else {}
        self.server, self.mock = self.spawn_server_template("notification_daemon", parameters,
                                                            stdout=subprocess.DEVNULL)

    def store(self, *contacts, at=MONTH_BEFORE):
        """Contacts saved through the console, the clock set to at (their creation time)."""
        lines = "".join(json.dumps({"cmd": "save_contact", "args": {"contact": c}}) + "\n" for c in contacts)
        done = subprocess.run([BRIDGE, self.data], input=lines or "\n", capture_output=True, text=True,
                              timeout=60, check=True, env=faketime(at))
        self.assertNotIn('"err"', done.stdout)

    def files(self):
        found = {}
        for name in sorted(os.listdir(self.data)):
            with open(os.path.join(self.data, name), "rb") as f:
                found[name] = hashlib.sha256(f.read()).hexdigest()
        return found

    def notify(self, *argv, at=DAY + " 09:00:00"):
        env = dict(os.environ, XDG_DATA_HOME=self.home, NO_AT_BRIDGE="1")
        self.notifier = start_group([CRM, "--notify-due", *argv], env=faketime(at, env) if at else env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        return self.notifier

    def shown(self, count=1, timeout=30):
        """The arguments of the first count Notify calls, once the server has had them."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            calls = [args for _, method, args in self.mock.GetCalls() if method == "Notify"]
            if len(calls) >= count:
                return calls
            if self.notifier.poll() is not None:
                break
            time.sleep(0.1)
        self.fail("%d notification(s) shown, %d awaited; the program said: %s"
                  % (len(calls), count, self.notifier.stderr.read().decode() if self.notifier.poll() is not None else ""))

    def answer(self, signal, signature, *args):
        self.mock.EmitSignal(NOTIFICATIONS, signal, signature, list(args), dbus_interface=dbusmock.MOCK_IFACE)

    def ended(self, timeout=30):
        try:
            _, err = self.notifier.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail("the notice did not end")
        return self.notifier.returncode, err.decode(errors="replace")

    def test_words_for_each_kind_of_day_and_the_store_untouched(self):
        due = {"next_action": DAY, "keep_in_touch": 0}
        not_yet = {"next_action": "2031-05-07", "keep_in_touch": 0}
        cases = [
            ("nothing due", [dict(name="Tomorrow Tess", **not_yet)], None),
            ("one due", [dict(name="Ann Lee", **due), dict(name="Tomorrow Tess", **not_yet)],
             ("1 follow-up due today", "Ann Lee")),
            ("many due, two gone quiet",
             [dict(name=n, **due) for n in ("Ann Lee", "Bob Berg", "Cy Dunn")] + [{"name": "Di Ek"}, {"name": "Ed Fox"}],
             ("3 follow-ups due today", "Ann Lee, Bob Berg and 1 more · 2 gone quiet")),
            ("only gone quiet", [{"name": "Di Ek"}], ("1 contact gone quiet", "Di Ek")),
        ]
        for what, contacts, words in cases:
            with self.subTest(what):
                self.fresh()
                self.start_server()
                self.store(*contacts)
                before = self.files()
                self.notify()
                if words is None:
                    self.assertEqual(self.ended(), (0, ""))
                    self.assertEqual([c for c in self.mock.GetCalls() if c[1] == "Notify"], [])
                else:
                    (args,) = self.shown()
                    self.assertEqual([str(a) for a in args[:5]], [TITLE, "0", APP_ID, *words])
                    self.assertEqual([str(a) for a in args[5]], ACTIONS)
                    self.assertEqual(str(args[6]["desktop-entry"]), APP_ID)
                    self.answer("NotificationClosed", "uu", dbus.UInt32(1), dbus.UInt32(2))
                    self.assertEqual(self.ended(), (0, ""))
                self.assertEqual(self.files(), before)

    def test_a_name_is_escaped_only_for_a_server_that_reads_markup(self):
        for capabilities, body in (("body body-markup", "Berg &amp; &lt;Sons&gt;"), ("body", "Berg & <Sons>")):
            with self.subTest(capabilities):
                self.fresh()
                self.start_server(capabilities)
                self.store({"name": "Berg & <Sons>", "next_action": DAY, "keep_in_touch": 0})
                self.notify()
                self.assertEqual(str(self.shown()[0][4]), body)

    def test_at_login_only_once_the_chosen_time_has_come(self):
        self.start_server()
        self.store({"name": "Ann Lee", "next_action": DAY, "keep_in_touch": 0})
        self.notify("--after", "08:30", at=DAY + " 08:10:00")
        self.assertEqual(self.ended(), (0, ""))
        self.assertEqual([c for c in self.mock.GetCalls() if c[1] == "Notify"], [])
        self.notify("--after", "08:30", at=DAY + " 08:31:00")
        self.assertEqual(str(self.shown()[0][3]), "1 follow-up due today")

    def test_later_shows_it_again_an_hour_on_as_the_store_then_is(self):
        self.start_server()
        self.store({"name": "Ann Lee", "next_action": DAY, "keep_in_touch": 0})
        # The clock runs 600 times as fast: the hour passes in six seconds.
        self.notify(at=DAY + " 09:00:00 x600")
        self.shown(1)
        self.store({"name": "Bob Berg", "next_action": DAY, "keep_in_touch": 0})
        self.answer("ActionInvoked", "us", dbus.UInt32(1), "later")
        second = self.shown(2)[1]
        self.assertEqual([str(a) for a in second[3:5]], ["2 follow-ups due today", "Ann Lee and Bob Berg"])
        self.answer("NotificationClosed", "uu", dbus.UInt32(2), dbus.UInt32(2))
        self.assertEqual(self.ended(), (0, ""))

    def windows(self):
        return xdotool("search", "--onlyvisible", "--name", "^%s$" % TITLE).split()

    def test_open_starts_the_window(self):
        self.start_server()
        self.store({"name": "Ann Lee", "next_action": time.strftime("%Y-%m-%d"), "keep_in_touch": 0})
        self.notify(at=None)
        self.shown()
        self.assertEqual(self.windows(), [])
        self.answer("ActionInvoked", "us", dbus.UInt32(1), "open")
        deadline = time.monotonic() + 60
        while not self.windows() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(len(self.windows()), 1)
        # The window outlives the notice, which has ended.
        self.assertEqual(self.notifier.wait(timeout=30), 0)

    def test_open_raises_the_window_already_open(self):
        self.start_server()
        self.store({"name": "Ann Lee", "next_action": time.strftime("%Y-%m-%d"), "keep_in_touch": 0})
        with AppProcess(CRM, self.home) as window:
            first = window.wait_for_window()
            self.notify(at=None)
            self.shown()
            self.answer("ActionInvoked", "us", dbus.UInt32(1), "default")
            self.assertEqual(self.notifier.wait(timeout=30), 0)
            # The program "Open" started hands over to the open window and ends: its group empties.
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                try:
                    os.killpg(self.notifier.pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.2)
            else:
                self.fail("the program Open started is still running")
            self.assertEqual(self.windows(), [first])
            self.assertIsNone(window.process.poll())

    def test_without_a_notification_server_it_says_so(self):
        self.store({"name": "Ann Lee", "next_action": DAY, "keep_in_touch": 0})
        self.notify()
        status, err = self.ended()
        self.assertEqual(status, 1)
        self.assertIn("notification server did not answer", err)


UNIT = "brindlecove-crm-followups"
SYSTEMD = "org.freedesktop.systemd1"
MANAGER = "org.freedesktop.systemd1.Manager"


class NoticeSetting(dbusmock.DBusTestCase):
    """get_desktop_notice and set_desktop_notice from the window, on a private session bus."""

    @classmethod
    def setUpClass(cls):
        cls.start_session_bus()
        cls.dbus_con = cls.get_dbus(system_bus=False)

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="crm-notice-")
        self.config = os.path.join(self.tmp.name, "config")
        self.autostart = os.path.join(self.config, "autostart", UNIT + ".desktop")
        self.drop_in = os.path.join(self.config, "systemd", "user", UNIT + ".timer.d", "time.conf")
        self.systemd = None

    def tearDown(self):
        if self.systemd is not None:
            self.systemd.terminate()
            self.systemd.wait()
        self.tmp.cleanup()

    def start_systemd(self):
        """The user's systemd, as far as the program asks it: the calls are recorded."""
        self.systemd = self.spawn_server(SYSTEMD, "/org/freedesktop/systemd1", MANAGER, stdout=subprocess.DEVNULL)
        mock = dbus.Interface(self.dbus_con.get_object(SYSTEMD, "/org/freedesktop/systemd1"), dbusmock.MOCK_IFACE)
        mock.AddMethods(MANAGER, [("Reload", "", "", ""),
                                  ("EnableUnitFiles", "asbb", "ba(sss)", "ret = (False, [])"),
                                  ("DisableUnitFiles", "asb", "a(sss)", "ret = []"),
                                  ("RestartUnit", "ss", "o", "ret = '/org/freedesktop/systemd1/job/1'"),
                                  ("StopUnit", "ss", "o", "ret = '/org/freedesktop/systemd1/job/2'")])
        return mock

    def session(self):
        return AppSession(data_home=os.path.join(self.tmp.name, "data"), extra_env={"XDG_CONFIG_HOME": self.config})

    def test_on_writes_the_timers_time_and_the_autostart_entry_and_off_removes_them(self):
        with self.session() as app:
            self.assertEqual(app.invoke("get_desktop_notice"), {"ok": True, "value": {"on": False, "time": "08:30"}})
            self.assertEqual(app.invoke("set_desktop_notice", {"on": True, "time": "07:45"}),
                             {"ok": True, "value": {"on": True, "time": "07:45"}})
            with open(self.drop_in, encoding="utf-8") as f:
                self.assertEqual(f.read(), "[Timer]\nOnCalendar=\nOnCalendar=*-*-* 07:45:00\n")
            with open(self.autostart, encoding="utf-8") as f:
                entry = f.read()
            self.assertIn('--notify-due --after 07:45\n', entry)
            self.assertIn("X-systemd-skip=true\n", entry)
            check = subprocess.run(["desktop-file-validate", self.autostart], capture_output=True, text=True)
            self.assertEqual((check.returncode, check.stdout), (0, ""))
            self.assertEqual(app.invoke("set_desktop_notice", {"on": False, "time": "07:45"})["value"],
                             {"on": False, "time": "08:30"})
            self.assertFalse(os.path.exists(self.drop_in) or os.path.exists(self.autostart))

    def test_the_users_systemd_enables_and_starts_the_timer_and_stops_it(self):
        mock = self.start_systemd()
        with self.session() as app:
            app.invoke("set_desktop_notice", {"on": True, "time": "09:05"})
            app.invoke("set_desktop_notice", {"on": False, "time": "09:05"})
        calls = [(str(method), [str(a) if not isinstance(a, dbus.Array) else [str(x) for x in a] for a in args])
                 for _, method, args in mock.GetCalls()]
        timer = UNIT + ".timer"
        self.assertEqual(calls, [("Reload", []), ("EnableUnitFiles", [[timer], "0", "1"]),
                                 ("RestartUnit", [timer, "replace"]),
                                 ("StopUnit", [timer, "replace"]), ("DisableUnitFiles", [[timer], "0"]),
                                 ("Reload", [])])

    def test_the_dialog_turns_it_on_at_a_time_and_off(self):
        with self.session() as app:
            app.wait_for(READY_JS)
            p = Page(app)
            p.click("Desktop notification…")
            app.wait_for("return document.getElementById('noticeModal').classList.contains('open');")
            self.assertFalse(p.js("return document.getElementById('noticeOn').checked;"))
            self.assertTrue(p.js("return document.getElementById('noticeTime').disabled;"))
            p.d.find_element(By.ID, "noticeOn").click()
            p.js("const t = document.getElementById('noticeTime'); t.value = '06:15';")
            p.d.find_element(By.CSS_SELECTOR, "#noticeModal [data-action='notice-save']").click()
            app.wait_for("return document.getElementById('toast').textContent === 'Desktop notification at 06:15';")
            with open(self.autostart, encoding="utf-8") as f:
                self.assertIn("--notify-due --after 06:15\n", f.read())
            p.click("Desktop notification…")
            app.wait_for("return document.getElementById('noticeOn').checked && "
                         "document.getElementById('noticeTime').value === '06:15';")
            p.d.find_element(By.ID, "noticeOn").click()
            p.d.find_element(By.CSS_SELECTOR, "#noticeModal [data-action='notice-save']").click()
            app.wait_for("return document.getElementById('toast').textContent === 'Desktop notification off';")
            self.assertFalse(os.path.exists(self.autostart))

    def test_a_time_of_day_or_nothing(self):
        with self.session() as app:
            for time_text in ("8:30", "24:00", "08:60", "08:30:00", ""):
                answer = app.invoke("set_desktop_notice", {"on": True, "time": time_text})
                self.assertEqual(answer["ok"], False, time_text)
                self.assertIn("is not a time of day such as 08:30", answer["error"])
            self.assertFalse(os.path.exists(self.autostart))


if __name__ == "__main__":
    unittest.main()
