"""The real crm under Xvfb: the setup step, start-up failures and the window."""

import contextlib
import os
import sqlite3
import subprocess
import tempfile
import time
import unittest

from support import APP_ID, CRM, AppProcess, wait_for_size, window_size, windows_of, xdotool


def tables(db):
    with sqlite3.connect(db) as conn:
        return sorted(r[0] for r in conn.execute("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"))


def dump(db):
    with sqlite3.connect(db) as conn:
        return list(conn.iterdump())


@contextlib.contextmanager
def own_display(screen):
    """An Xvfb of the given size (WxH) for one test, made this process's DISPLAY (xdotool's too)."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", screen + "x24", "-nolisten", "tcp"],
                              pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    try:
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        for _ in range(100):
            if subprocess.run(["xdpyinfo", "-display", ":" + number], capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        outer = os.environ["DISPLAY"]
        os.environ["DISPLAY"] = ":" + number
        try:
            yield ":" + number
        finally:
            os.environ["DISPLAY"] = outer
    finally:
        server.terminate()
        server.wait()


@contextlib.contextmanager
def covering_window():
    """Another program's window over the whole screen, raised and given the keyboard; yields its X id."""
    cover = subprocess.Popen(["xmessage", "-name", "crm-e2e-cover", "-geometry", "1600x1000+0+0", "over the window"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        found = []
        while not found and time.monotonic() < deadline:
            found = xdotool("search", "--onlyvisible", "--name", "^crm-e2e-cover$").split()
            time.sleep(0.1)
        if not found:
            raise AssertionError("the covering window did not appear")
        xdotool("windowraise", found[0])
        xdotool("windowfocus", "--sync", found[0])
        yield found[0]
    finally:
        cover.terminate()
        cover.wait()


def stacking():
    """The X ids of the root window's children, top-most first (xwininfo's order)."""
    listing = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, timeout=30).stdout
    return [str(int(line.split()[0], 16)) for line in listing.splitlines() if line.strip().startswith("0x")]


def presented(window, other):
    """(whether window is stacked above other, whether window has the keyboard focus)."""
    order = stacking()
    return order.index(window) < order.index(other), xdotool("getwindowfocus", "-f").strip() == window


def wait_until_presented(window, other, timeout=10):
    deadline = time.monotonic() + timeout
    state = presented(window, other)
    while state != (True, True) and time.monotonic() < deadline:
        time.sleep(0.1)
        state = presented(window, other)
    return state


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="crm-e2e-")
        self.home = os.path.join(self.tmp.name, "missing", "parents")
        self.data_dir = os.path.join(self.home, APP_ID)
        self.db = os.path.join(self.data_dir, "crm.db")

    def tearDown(self):
        self.tmp.cleanup()

    def run_until_window(self):
        with AppProcess(CRM, self.home) as app:
            return app.wait_for_window()

    def test_first_start_creates_the_store_and_a_second_start_changes_nothing(self):
        self.run_until_window()
        self.assertTrue(os.path.isdir(self.data_dir))
        self.assertEqual(tables(self.db), ["business", "contact_aliases", "contact_cards", "contact_details",
                                           "customer_interactions", "customers", "mail_account", "mail_folders",
                                           "mail_logged", "not_duplicates", "sync_account", "sync_cards"])
        with sqlite3.connect(self.db) as conn:
            self.assertEqual(conn.execute("SELECT id, name, email, phone FROM business").fetchall(),
                             [(1, "My Business", "", "")])
            conn.execute("UPDATE business SET name = 'Acme', email = 'a@acme.test', phone = '555' WHERE id = 1")
            conn.execute("INSERT INTO customers (name) VALUES ('Ada')")
        before = dump(self.db)

        self.run_until_window()
        self.assertEqual(dump(self.db), before)

    def test_startup_failures_end_with_status_101_and_a_message(self):
        folder_stand_in = b"a file, not a folder\n"
        not_a_db = b"This is not an SQLite database.\n" * 200

        def plain_file_for_folder(home):
            os.makedirs(home)
            return os.path.join(home, APP_ID), folder_stand_in

        def damaged_database(home):
            os.makedirs(os.path.join(home, APP_ID))
            return os.path.join(home, APP_ID, "crm.db"), not_a_db

        without_display = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        cases = [
            ("plain file where the data folder belongs", plain_file_for_folder, os.environ),
            ("crm.db that is not a database", damaged_database, os.environ),
            ("no display", lambda home: (None, None), without_display),
        ]
        for name, prepare, env in cases:
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="crm-e2e-") as tmp:
                home = os.path.join(tmp, "home")
                path, content = prepare(home)
                if path is not None:
                    with open(path, "wb") as f:
                        f.write(content)
                with AppProcess(CRM, home, env=env) as app:
                    status, err = app.wait_for_exit()  # so no window stays open
                self.assertEqual(status, 101, err)
                self.assertIn("start-up failed", err)
                if path is not None:
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), content, "the file was changed")

    def test_a_second_start_shows_the_first_window_and_ends(self):
        # A display of its own with no window manager: the X server itself
        # carries out the raise and the focus that GTK asks for, so what the
        # window ends up as is not left to a manager's focus policy.
        with own_display("1600x1000"), AppProcess(CRM, self.home) as first:
            window = first.wait_for_window()
            with covering_window() as cover:
                self.assertEqual(presented(window, cover), (False, False), "the cover is not over the window")
                with AppProcess(CRM, self.home) as second:
                    status, err = second.wait_for_exit(timeout=30)
                # It ended by itself, so it showed no window of its own; the first still shows its one.
                self.assertEqual(status, 0, err)
                self.assertEqual(windows_of(first.process.pid), [window])
                self.assertIsNone(first.process.poll(), "the first program ended")
                # ...in front of the other window, with the keyboard.
                self.assertEqual(wait_until_presented(window, cover), (True, True), "(raised, focused)")

    def test_the_window_fits_a_small_or_scaled_screen(self):
        cases = [
            # (screen, extra environment, window size in screen pixels, minimum where the screen holds it)
            ("1024x600", {}, (1024, 600), (820, 520)),
            ("800x480", {}, (800, 480), None),
            ("1600x1000", {"GDK_SCALE": "2"}, (1600, 1000), None),  # 800 x 500 scaled pixels
        ]
        for screen, extra, size, minimum in cases:
            with self.subTest(screen=screen, **extra), own_display(screen) as display:
                env = dict(os.environ, DISPLAY=display, **extra)
                with AppProcess(CRM, self.home, env=env) as app:
                    window = app.wait_for_window()
                    self.assertEqual(window_size(window), size)
                    if minimum is not None:
                        xdotool("windowsize", window, "300", "200")
                        self.assertEqual(wait_for_size(window, minimum), minimum)

    def test_window_title_size_minimum_and_no_stored_size(self):
        with AppProcess(CRM, self.home) as app:
            window = app.wait_for_window()  # found by its exact title
            self.assertEqual(window_size(window), (1180, 800))
            icon = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], capture_output=True, text=True).stdout
            self.assertIn("Icon (32 x 32)", icon)
            xdotool("windowsize", window, "300", "200")
            self.assertEqual(wait_for_size(window, (820, 520)), (820, 520))
            xdotool("windowsize", window, "1500", "950")
            self.assertEqual(wait_for_size(window, (1500, 950)), (1500, 950))
        with AppProcess(CRM, self.home) as app:
            self.assertEqual(window_size(app.wait_for_window()), (1180, 800))


if __name__ == "__main__":
    unittest.main()
