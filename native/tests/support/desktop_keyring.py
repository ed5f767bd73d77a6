"""gnome-keyring's Secret Service for a test, on the test's own D-Bus session
(the test runs inside dbus-run-session), and the stand-in for the desktop's
keyring prompt (keyring_prompter.py).

    start_keyring(home)                  # the login keyring made and unlocked
    start_keyring(home, unlocked=False)  # as a desktop that did not unlock it: locked, or none in a new home
    with Prompter("never") as prompter:  # the desktop's prompt opens and is never answered
        ...
        prompter.wait_for("begin")
"""

import os
import signal
import subprocess
import sys
import threading
import time

import dbus

LOGIN_PASSWORD = "unlock-pw"
PROMPTER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "keyring_prompter.py")
SERVICE = "org.freedesktop.secrets"


def _bus_names():
    bus = dbus.SessionBus()
    return dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"), "org.freedesktop.DBus")


def _wait_until(condition, what):
    deadline = time.monotonic() + 30
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(what)
        time.sleep(0.05)


def stop_keyring():
    """Ends the Secret Service that owns its name on this session's bus (the test's own, so one that
    the test started), once it has let the name go."""
    names = _bus_names()
    if names.NameHasOwner(SERVICE):
        os.kill(int(names.GetConnectionUnixProcessID(SERVICE)), signal.SIGTERM)
        _wait_until(lambda: not names.NameHasOwner(SERVICE), "gnome-keyring-daemon did not end")


def start_keyring(home, unlocked=True):
    """gnome-keyring's daemon for HOME=home, in place of the one before. unlocked: the login
    keyring is made, or unlocked, with LOGIN_PASSWORD (as a desktop login does); otherwise it
    stays as the disk holds it: locked, or missing in a new home."""
    stop_keyring()
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"))
    argv = ["gnome-keyring-daemon", "--daemonize", "--components=secrets"]
    if unlocked:
        argv.append("--unlock")
    daemon = subprocess.run(argv, input=LOGIN_PASSWORD if unlocked else "", capture_output=True, text=True,
                            timeout=30, check=True, env=env)
    for line in daemon.stdout.splitlines():
        key, _, value = line.partition("=")
        if key:
            os.environ[key] = value
    # The daemon takes its name on the bus a moment after it has gone to the background.
    names = _bus_names()
    _wait_until(lambda: names.NameHasOwner(SERVICE), "gnome-keyring-daemon did not take its bus name")


def stored_items(account):
    """The keyring's items for the account, asked of the Secret Service without a prompt:
    (unlocked paths, locked paths). A locked keyring matches no schema name, only the account."""
    bus = dbus.SessionBus()
    service = dbus.Interface(bus.get_object(SERVICE, "/org/freedesktop/secrets"), "org.freedesktop.Secret.Service")
    unlocked, locked = service.SearchItems({"account": account})
    return [str(p) for p in unlocked], [str(p) for p in locked]


class Prompter:
    """keyring_prompter.py in a mode ("never" or "refuse") on this session's bus, until the block ends."""

    def __init__(self, mode):
        self.mode = mode
        self.lines = []
        self.process = None

    def __enter__(self):
        self.process = subprocess.Popen([sys.executable, PROMPTER, self.mode], stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_for("ready")
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.process.stdout.close()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def wait_for(self, word, timeout=30):
        """The first line the prompter printed that starts with word, once there is one."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [line for line in self.lines if line.startswith(word)]
            if found:
                return found[0]
            if self.process.poll() is not None:
                raise AssertionError("the keyring prompter ended with status %d" % self.process.returncode)
            time.sleep(0.05)
        raise AssertionError("the keyring prompter printed no %r: %r" % (word, self.lines))
