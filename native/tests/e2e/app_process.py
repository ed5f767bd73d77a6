"""Starting the real program under the test display and finding its window.

    with AppProcess(binary, data_home) as app:   # started in its own process group
        window = app.wait_for_window()          # X window id, found by the program's pid
        width, height = window_size(window)

Leaving the block ends the program with everything it started.
"""

import os
import signal
import subprocess
import time

TITLE = "Brindlecove CRM"


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30).stdout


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
    def __init__(self, binary, data_home, env=None):
        self.env = dict(env if env is not None else os.environ, XDG_DATA_HOME=data_home, NO_AT_BRIDGE="1")
        self.process = subprocess.Popen([binary], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, start_new_session=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def wait_for_window(self, timeout=60):
        """The id of the program's visible window titled "Brindlecove CRM"."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            # --all: xdotool's default matches a window on any one condition.
            found = xdotool("search", "--all", "--onlyvisible", "--pid", str(self.process.pid),
                            "--name", "^%s$" % TITLE)
            if found.split():
                return found.split()[0]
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
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        # Web processes outlive a killed program briefly; they share its group.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.stderr.close()
