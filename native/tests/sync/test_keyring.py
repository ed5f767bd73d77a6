"""The sync password in the Secret Service: gnome-keyring's daemon, unlocked
for the test, under the test's own D-Bus session (run through
dbus-run-session). The console keeps the password there, a second console
run finds it, and removing the account clears it."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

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
        env = dict(os.environ, HOME=self.tmp.name, XDG_DATA_HOME=os.path.join(self.tmp.name, "share"))
        os.environ.update(env)
        # The login keyring is made and unlocked with the password on standard input (an empty one makes none).
        daemon = subprocess.run(["gnome-keyring-daemon", "--unlock", "--replace", "--daemonize",
                                 "--components=secrets"], input="unlock-pw", capture_output=True, text=True,
                                timeout=30, check=True)
        for line in daemon.stdout.splitlines():
            key, _, value = line.partition("=")
            if key:
                os.environ[key] = value
        port = free_port()
        self.server = subprocess.Popen(["xandikos", "-d", os.path.join(self.tmp.name, "dav"), "--defaults",
                                        "-l", "127.0.0.1", "-p", str(port)], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.book = "http://127.0.0.1:%d/user/contacts/addressbook/" % port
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
        data = os.path.join(self.tmp.name, "data")
        setup = {"cmd": "sync_setup", "args": {"url": self.book, "user": "ann", "password": PASSWORD,
                                               "addressbook": self.book}}
        save = {"cmd": "save_contact", "args": {"contact": {"name": "Ann Lind"}}}
        answers = console(data, setup, save)
        self.assertEqual(answers[0], {"ok": None})  # no note: the keyring took it
        lookup = ["secret-tool", "lookup", "account", "ann at " + self.book]
        self.assertEqual(subprocess.run(lookup, capture_output=True, text=True).stdout, PASSWORD)
        # A second run finds the password there.
        answers = console(data, {"cmd": "sync_now"})
        self.assertEqual(answers[0]["ok"]["server_added"], 1, answers)
        for root, _, files in os.walk(data):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    self.assertNotIn(PASSWORD.encode(), f.read(), name)
        console(data, {"cmd": "sync_remove"})
        self.assertEqual(subprocess.run(lookup, capture_output=True, text=True).stdout, "")


if __name__ == "__main__":
    unittest.main()
