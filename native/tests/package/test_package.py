"""The Debian package as a user gets it: checked by lintian, desktop-file-validate
and appstreamcli, unpacked with dpkg-deb -x, and its program started from the
desktop entry's Exec line under the test display with a fresh XDG_DATA_HOME.

    dbus-run-session -- python3 test_package.py build/package/brindlecove-crm_VERSION_ARCH.deb
"""

import configparser
import email.utils
import os
import re
import shlex
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from support import AppProcess  # noqa: E402

ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
from crm_contract import APP_ID  # noqa: E402
DESKTOP = "usr/share/applications/%s.desktop" % APP_ID
METAINFO = "usr/share/metainfo/%s.metainfo.xml" % APP_ID
# The morning notification: the user timer and its service.
USER_UNITS = ["usr/lib/systemd/user/brindlecove-crm-followups." + kind for kind in ("timer", "service")]
DEB = None  # the package under test, from the command line


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, timeout=300)


def desktop_entry(tree):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys are case-sensitive
    parser.read(os.path.join(tree, DESKTOP), encoding="utf-8")
    return parser["Desktop Entry"]


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="crm-package-")
        cls.tree = os.path.join(cls.tmp.name, "unpacked")
        subprocess.run(["dpkg-deb", "-x", DEB, cls.tree], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def assert_passes(self, *command):
        result = run(*command)
        self.assertEqual(result.returncode, 0, "%s\n%s%s" % (" ".join(command), result.stdout, result.stderr))
        return result.stdout

    def test_lintian_reports_no_error_and_no_warning(self):
        # Info and pedantic tags are shown but do not fail the test.
        out = self.assert_passes("lintian", "--fail-on", "error,warning", "--info", "--pedantic", DEB)
        if out.strip():
            print("\nlintian:\n" + out, file=sys.stderr)

    def test_installed_desktop_entry_and_metainfo_pass_their_validators(self):
        self.assert_passes("desktop-file-validate", os.path.join(self.tree, DESKTOP))
        self.assert_passes("appstreamcli", "validate", "--no-net", os.path.join(self.tree, METAINFO))
        # The tree check also finds the launchable's desktop entry and the icons.
        self.assert_passes("appstreamcli", "validate-tree", "--no-net", self.tree)

    def test_notification_timer_and_service_are_installed_and_valid(self):
        runtime = os.path.join(self.tmp.name, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        units = [os.path.join(self.tree, unit) for unit in USER_UNITS]
        # systemd 252 refuses --root with --user, so the units are verified as copies whose
        # program is the unpacked tree's (verify checks that ExecStart's program exists).
        copies = os.path.join(self.tmp.name, "units")
        os.makedirs(copies, exist_ok=True)
        checked = []
        for unit in units:
            with open(unit, encoding="utf-8") as f:
                text = f.read().replace("/usr/bin/brindlecove-crm", os.path.join(self.tree, "usr/bin/brindlecove-crm"))
            checked.append(os.path.join(copies, os.path.basename(unit)))
            with open(checked[-1], "w", encoding="utf-8") as f:
                f.write(text)
        result = subprocess.run(["systemd-analyze", "--user", "--man=no", "verify", *checked],
                                capture_output=True, text=True, timeout=120, env=env)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        timer = configparser.ConfigParser(interpolation=None, strict=True)
        timer.read(units[0], encoding="utf-8")
        self.assertEqual(timer["Timer"]["Persistent"], "true")
        service = configparser.ConfigParser(interpolation=None, strict=True)
        service.read(units[1], encoding="utf-8")
        self.assertEqual(service["Service"]["ExecStart"], "/usr/bin/brindlecove-crm --notify-due")

    def test_the_only_program_on_the_path_is_brindlecove_crm(self):
        # /usr/bin/crm belongs to crm114 in Debian 12 (and crmsh has /usr/sbin/crm).
        self.assertEqual(os.listdir(os.path.join(self.tree, "usr", "bin")), ["brindlecove-crm"])
        self.assertFalse(os.path.exists(os.path.join(self.tree, "usr", "sbin")))

    def test_icons_at_32_128_and_256_pixels_and_scalable(self):
        hicolor = os.path.join(self.tree, "usr", "share", "icons", "hicolor")
        for size in (32, 128, 256):
            with self.subTest(size=size):
                with open(os.path.join(hicolor, "%dx%d" % (size, size), "apps", APP_ID + ".png"), "rb") as f:
                    header = f.read(24)  # signature, then the IHDR chunk: width and height
                self.assertEqual(struct.unpack(">II", header[16:24]), (size, size))
        svg = ET.parse(os.path.join(hicolor, "scalable", "apps", APP_ID + ".svg")).getroot()
        self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")

    def test_versions_and_release_date_agree(self):
        version = self.assert_passes("dpkg-deb", "--field", DEB, "Version").strip()
        with open(os.path.join(ROOT, "native", "CMakeLists.txt"), encoding="utf-8") as f:
            project_version = re.search(r"project\(\S+ VERSION (\S+)", f.read()).group(1)
        self.assertEqual(version, project_version, "the package and native/CMakeLists.txt")
        newest = ET.parse(os.path.join(self.tree, METAINFO)).getroot().find("releases/release")
        self.assertEqual(newest.get("version"), version, "the newest release in the metainfo")
        changelog = self.assert_passes("dpkg-parsechangelog", "-l",
                                       os.path.join(ROOT, "native", "packaging", "debian", "changelog"),
                                       "-S", "Date").strip()
        self.assertEqual(newest.get("date"), email.utils.parsedate_to_datetime(changelog).date().isoformat(),
                         "the release date in the metainfo and the changelog's")

    def test_program_from_the_desktop_entry_opens_its_window_and_creates_crm_db(self):
        entry = desktop_entry(self.tree)
        # Exec names the program to find on PATH; the unpacked usr/bin stands for /usr/bin.
        command = [arg for arg in shlex.split(entry["Exec"]) if not arg.startswith("%")]
        self.assertEqual(len(command), 1, entry["Exec"])
        bin_dir = os.path.join(self.tree, "usr", "bin")
        program = shutil.which(command[0], path=bin_dir)
        self.assertTrue(program, "Exec=%s is not in the package's usr/bin" % entry["Exec"])

        data_home = os.path.join(self.tmp.name, "data-home")
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        with AppProcess(program, data_home, env=env) as app:
            window = app.wait_for_window()
            wm_class = run("xprop", "-id", window, "WM_CLASS").stdout
        # WM_CLASS(STRING) = "instance", "Class": a desktop matches either to the entry.
        self.assertIn(entry["StartupWMClass"], re.findall(r'"([^"]*)"', wm_class), wm_class)

        db = os.path.join(data_home, APP_ID, "crm.db")
        self.assertTrue(os.path.isfile(db), "no crm.db in the fresh XDG_DATA_HOME")
        with sqlite3.connect(db) as conn:
            tables = sorted(r[0] for r in conn.execute(
                "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"))
        self.assertEqual(tables, ["business", "contact_aliases", "contact_cards", "contact_details",
                                  "customer_interactions", "customers", "mail_account", "mail_folders", "mail_logged",
                                  "not_duplicates", "sync_account", "sync_cards"])


if __name__ == "__main__":
    DEB = os.path.abspath(sys.argv.pop(1))
    unittest.main()
