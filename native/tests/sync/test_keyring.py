"""The sync password in the Secret Service: gnome-keyring's daemon under the
test's own D-Bus session (run through dbus-run-session), with a stand-in for
the desktop's keyring prompt where a keyring is locked or missing. The console
keeps the password there, a second console run finds it, and removing the
account clears it; a keyring that refuses is said in words, and neither a
sync nor Remove account answers as if a password kept in a locked keyring
were missing or gone."""

import json
import os
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request

from desktop_keyring import Prompter, start_keyring, stored_items

BRIDGE = os.environ["CRM_BRIDGE"]
PASSWORD = "keyring-Pa55-word"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def console(data, *lines):
    """Runs the console over the lines; its answers, parsed."""
    out = subprocess.run([BRIDGE, data], input="".join(json.dumps(l) + "\n" for l in lines),
                         capture_output=True, text=True, timeout=60, check=True)
    assert PASSWORD not in out.stdout + out.stderr
    return [json.loads(l) for l in out.stdout.splitlines()]


class KeyringTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.home = self.tmp.name
        os.environ.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "share"))
        self.data = os.path.join(self.home, "data")
        port = free_port()
        self.server = subprocess.Popen(["xandikos", "-d", os.path.join(self.home, "dav"), "--defaults",
                                        "-l", "127.0.0.1", "-p", str(port)], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.book = "http://127.0.0.1:%d/user/contacts/addressbook/" % port
        self.account = "ann at " + self.book
        self.setup = {"cmd": "sync_setup", "args": {"url": self.book, "user": "ann", "password": PASSWORD,
                                                    "addressbook": self.book}}
        deadline = time.time() + 30
        while True:
            try:
                urllib.request.urlopen("http://127.0.0.1:%d/" % port, timeout=2)
                break
            except urllib.error.HTTPError:
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.1)

    def tearDown(self):
        self.server.terminate()
        self.server.wait()
        self.tmp.cleanup()

    def test_the_password_lives_in_the_keyring_across_runs_and_goes_with_the_account(self):
        start_keyring(self.home)
        save = {"cmd": "save_contact", "args": {"contact": {"name": "Ann Lind"}}}
        answers = console(self.data, self.setup, save)
        self.assertEqual(answers[0], {"ok": None})  # no note: the keyring took it
        lookup = ["secret-tool", "lookup", "account", self.account]
        self.assertEqual(subprocess.run(lookup, capture_output=True, text=True).stdout, PASSWORD)
        # A second run finds the password there.
        answers = console(self.data, {"cmd": "sync_now"})
        self.assertEqual(answers[0]["ok"]["server_added"], 1, answers)
        for root, _, files in os.walk(self.data):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    self.assertNotIn(PASSWORD.encode(), f.read(), name)
        self.assertEqual(console(self.data, {"cmd": "sync_remove"}), [{"ok": None}])
        self.assertEqual(subprocess.run(lookup, capture_output=True, text=True).stdout, "")

    def test_a_refused_keyring_prompt_is_said_and_the_password_lasts_for_the_run(self):
        for keyring in ("missing", "locked"):
            with self.subTest(keyring), tempfile.TemporaryDirectory() as home:
                os.environ.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "share"))
                if keyring == "locked":
                    start_keyring(home)  # the login keyring made; the next start leaves it locked
                start_keyring(home, unlocked=False)
                with Prompter("refuse") as prompter:
                    answers = console(os.path.join(home, "data"), self.setup, {"cmd": "sync_now"})
                    prompter.wait_for("prompt")
                self.assertEqual(answers[0], {"ok": {
                    "note": "the desktop's keyring prompt was dismissed: the password is kept in memory until this "
                            "program ends"}})
                self.assertIn("ok", answers[1])  # the same run syncs with it
                self.assertEqual(stored_items(self.account), ([], []))

    def test_a_keyring_left_locked_is_said_by_sync_and_by_remove_account_with_where_the_password_stays(self):
        start_keyring(self.home)
        self.assertEqual(console(self.data, self.setup), [{"ok": None}])
        start_keyring(self.home, unlocked=False)
        unlocked, locked = stored_items(self.account)
        self.assertEqual((unlocked, len(locked)), ([], 1))
        with Prompter("refuse") as prompter:
            answers = console(self.data, {"cmd": "sync_now"}, {"cmd": "sync_remove"}, {"cmd": "sync_status"})
            self.assertEqual(answers[0], {"err": "the desktop's keyring \u201cLogin\u201d was not unlocked, so the "
                                                 "password kept there cannot be read"})
            self.assertEqual(answers[1], {"ok": {
                "note": "the password stays in the desktop's keyring \u201cLogin\u201d, which was not unlocked: remove "
                        "\u201cBrindlecove CRM sync: %s\u201d there" % self.account}})
            prompter.wait_for("prompt")  # the keyring was asked to unlock
        self.assertEqual(answers[2]["ok"]["account"], "")  # the account itself is gone
        self.assertEqual(stored_items(self.account), ([], locked))


if __name__ == "__main__":
    unittest.main()
