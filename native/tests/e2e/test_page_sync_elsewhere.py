"""The Sync… dialog against a server that points elsewhere (tests/sync's
hostile_dav.py, on 127.0.0.1 with another host on 127.0.0.2): another host is
asked with the password only once the user says so, and what a sync left out,
or could not complete, is shown in the dialog and the top bar."""

import os
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from support import PageTestCase, end_group, start_group, windows_of
from test_page_sync import OPEN, STATE_JS, start_keyring

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sync"))
import hostile_dav  # noqa: E402

NOTICES_JS = "return [...document.querySelectorAll('#syncNotices li')].map((l) => l.textContent);"


class SyncElsewhereTest(PageTestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="crm-e2e-sync-")
        self.addCleanup(self.tmp.cleanup)
        start_keyring(self.tmp.name)
        cards = {name + ".vcf": hostile_dav.card(name.title() + " Berg") for name in ("ann", "bo", "cy")}
        self.dav = hostile_dav.HostileDav(cards)
        self.addCleanup(self.dav.stop)

    def test_another_host_is_asked_about_and_what_a_sync_left_out_is_shown(self):
        dav = self.dav
        book_there = hostile_dav.MULTI_HEAD + hostile_dav.response(
            "/dav/", "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>") + "</d:multistatus>"
        dav.options = {"principal": "http://{other}/dav/", "other": book_there}
        there = "http://%s/dav/" % dav.other
        with self.page() as p:
            p.click("Sync…")
            p.app.wait_for(OPEN)
            p.type("syncUrl", dav.root)
            p.type("syncUser", hostile_dav.USER)
            p.type("syncPassword", hostile_dav.PASSWORD)
            p.click("Find address books")
            self.eventually(p.question_text, "The server points to %s: use it?" % there)
            self.assertEqual(dav.seen(hostile_dav.OTHER_HOST), [], "asked there before the user said so")
            p.js("document.querySelector('#askModal [data-answer=\"1\"]').click();")
            p.app.wait_for("return !document.getElementById('syncBooks').hidden;")
            self.assertEqual(p.js("return document.getElementById('syncBook').value;"), there)
            self.assertEqual(p.js("return document.getElementById('syncUrl').value;"), there)
            self.assertTrue(any(r.password for r in dav.seen(hostile_dav.OTHER_HOST)))

            # The account's own book, listed in part, with a card named on the other host.
            asked_there = len(dav.seen(hostile_dav.OTHER_HOST))
            dav.options = {"truncate": 2, "href": {"ann.vcf": "//{other}/book/ann.vcf"}}
            p.type("syncUrl", dav.book)
            p.click("Find address books")
            p.app.wait_for("return document.getElementById('syncBook').value === arguments[0];", dav.book)
            p.click("Save")
            # The store is empty and the server has cards: the first sync is made from its preview.
            p.app.wait_for("return !document.getElementById('syncPreview').hidden;")
            p.click("Sync now")
            p.app.wait_for("return !document.getElementById('syncNotices').hidden;")
            notices = p.js(NOTICES_JS)
            self.assertEqual(len(notices), 2, notices)
            self.assertTrue(notices[0].startswith("Not complete: the server listed only part"), notices)
            self.assertEqual(notices[1], "Left out: //%s/book/ann.vcf (its address is not on the account's server)."
                             % dav.other)
            self.assertRegex(p.js(STATE_JS)[0], r"^Synced .*, not complete$")
            self.assertEqual(len(dav.seen(hostile_dav.OTHER_HOST)), asked_there)
            self.assertEqual([r[0] for r in p.db("SELECT name FROM customers")], ["Bo Berg"])

    def test_the_window_crashing_leaves_no_core_file(self):
        # The window holds the password while it syncs: a crash must not write its memory out.
        unlimited = (resource.RLIM_INFINITY, resource.RLIM_INFINITY)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.tmp.name, "data"), NO_AT_BRIDGE="1")
        window = start_group([os.environ["CRM_BINARY"]], env=env, cwd=self.tmp.name, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL,
                             preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, unlimited))
        self.addCleanup(end_group, window, wait_for_members=False)
        deadline = time.monotonic() + 60
        while not windows_of(window.pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(windows_of(window.pid), "no window appeared")
        window.send_signal(signal.SIGQUIT)
        self.assertEqual(window.wait(timeout=30), -signal.SIGQUIT)
        self.assertEqual([f for f in os.listdir(self.tmp.name) if f.startswith("core")], [])


if __name__ == "__main__":
    unittest.main()
