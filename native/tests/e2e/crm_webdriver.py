"""WebDriver sessions on the real program, for tests of the page in its web view.

Usage (DISPLAY must be set; scripts/test.sh starts Xvfb):

    from crm_webdriver import AppSession

    with AppSession("/path/to/crm-automation") as app:
        app.driver.find_element(By.ID, "todayGrid")   # a selenium WebDriver on the page
        answer = app.invoke("get_business")            # window.crmBridge.invoke in the page
        # answer == {"ok": True, "value": {...}} or {"ok": False, "type": "string", "error": "..."}
        app.db_path                                    # crm.db of this session
        app.program_pid()                              # to find its windows with xdotool --pid

AppSession starts WebKitWebDriver (from PATH, or driver=...) on a free port, in
its own process group, with XDG_DATA_HOME set to a fresh temporary folder (or
data_home=...) and any extra_env added (CRM_AUTOMATION_NO_BRIDGE=1 makes
crm-automation leave window.crmBridge out). It opens a session with the
capabilities {"webkitgtk:browserOptions": {"binary": BINARY, "args": []}},
waits until the embedded page has loaded, and on exit deletes the session,
ends the driver's process group (the driver, the program and its web
processes) and removes the temporary folder.
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request

from selenium import webdriver
from selenium.webdriver.common.options import ArgOptions
from selenium.webdriver.support.ui import WebDriverWait

PAGE_ORIGIN = "crm://app"
APP_ID = "com.brindlecove.crm"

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


def _end_group(process, grace=5.0):
    """Ends the process group led by process: SIGTERM, then SIGKILL after grace seconds."""
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        pass
    while time.monotonic() < deadline:
        try:
            os.killpg(process.pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.1)
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    if process.poll() is None:
        process.wait()


class AppSession:
    def __init__(self, binary, driver="WebKitWebDriver", data_home=None, extra_env=None, timeout=60):
        self.binary = binary
        self.timeout = timeout
        self._own_home = data_home is None
        self.data_home = data_home or tempfile.mkdtemp(prefix="crm-e2e-")
        self.env = dict(os.environ, XDG_DATA_HOME=self.data_home, NO_AT_BRIDGE="1")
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
            options.set_capability("webkitgtk:browserOptions", {"binary": self.binary, "args": []})
            self.driver = webdriver.Remote(command_executor=self.url, options=options)
            self.driver.set_script_timeout(self.timeout)
            self.wait_for("return document.readyState === 'complete' && location.origin === '%s'" % PAGE_ORIGIN)
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _start_driver(self):
        port = _free_port()
        self.url = "http://127.0.0.1:%d" % port
        self.process = subprocess.Popen([self.driver_path, "--port=%d" % port], env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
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
            # The driver, the program it started and the program's web
            # processes share the driver's process group.
            _end_group(self.process)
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

    def wait_for(self, script, *args, timeout=None):
        """Waits until the script (a function body, given args) returns something true; returns that."""
        return WebDriverWait(self.driver, timeout or self.timeout).until(lambda d: d.execute_script(script, *args))

    def invoke(self, command, args=_NO_ARGS):
        """Runs window.crmBridge.invoke in the page. args left out: no argument object.

        Returns {"ok": True, "value": V} or {"ok": False, "type": typeof rejection, "error": text}.
        """
        with_args = args is not _NO_ARGS
        return self.driver.execute_async_script(_INVOKE_JS, command, None if not with_args else args, with_args)
