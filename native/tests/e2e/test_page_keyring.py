"""The Sync dialog and the desktop's keyring, in the real window: gnome-keyring
on the test's own D-Bus session with no login keyring yet, so that saving the
account asks the desktop to make one, and a stand-in for the desktop's prompt
that never answers (support/keyring_prompter.py). The dialog says it waits,
with Cancel as its one button; the wait ends at its limit (set short for the
test) or at Cancel, saying so, with the password kept for this session only
when asked; closing the window during a wait ends the program at once.
"""

import os
import tempfile
import time
import unittest

from desktop_keyring import Prompter, start_keyring, stored_items
from support import AXE_JS, PageTestCase, xdotool
from test_page_sync import STATE_JS, start_dav_server

WAITING_JS = "return !document.getElementById('syncWait').hidden;"
ERROR_JS = "return document.getElementById('syncError').textContent;"
# The dialog's buttons a person sees, in order.
BUTTONS_JS = """
return [...document.querySelectorAll('#syncModal .modal-actions button')]
  .filter((b) => b.getClientRects().length > 0).map((b) => b.textContent);
"""
RUN_AXE = """
const [done] = arguments;
axe.run(document.getElementById('syncModal'), {resultTypes: ['violations']}).then(
  (r) => done(r.violations.map((v) => [v.id, v.impact, v.nodes.map((n) => n.target.join(' '))])),
  (e) => done(String(e)));
"""


class KeyringPageTest(PageTestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="crm-e2e-keyring-")
        self.addCleanup(self.tmp.cleanup)
        start_keyring(self.tmp.name, unlocked=False)
        self.dav = start_dav_server(self, self.tmp.name)
        self.account = "%s at %s" % (self.dav["user"], self.dav["book"])

    def save_account(self, p):
        """Fills the dialog as a person does, finds the address book and saves."""
        p.click("Sync…")
        p.type("syncUrl", self.dav["root"])
        p.type("syncUser", self.dav["user"])
        p.type("syncPassword", self.dav["password"])
        p.click("Find address books")
        p.app.wait_for("return !document.getElementById('syncBooks').hidden;")
        p.click("Save")

    def assert_accessible(self, p):
        """axe-core finds nothing in the dialog as it stands."""
        if not p.js("return Boolean(window.axe);"):
            with open(AXE_JS, encoding="utf-8") as f:
                p.js(f.read())
        self.assertEqual(p.d.execute_async_script(RUN_AXE), [])

    def assert_waiting(self, p, prompter):
        prompter.wait_for("begin")  # the desktop's prompt is open
        p.app.wait_for(WAITING_JS)
        self.assertEqual(p.js("return document.getElementById('syncWait').textContent;"),
                         "Waiting for the desktop's keyring\u2026")
        self.assertEqual(p.js(BUTTONS_JS), ["Cancel"])
        self.assertEqual(p.focus(), "#syncKeyringCancel")

    def assert_not_kept(self, p, why):
        p.app.wait_for("return arguments[0].textContent !== '';", p.d.find_element("id", "syncError"), timeout=60)
        self.assertEqual(p.js(ERROR_JS), "The password is not kept: %s." % why)
        self.assertFalse(p.js(WAITING_JS))
        self.assertEqual(p.js(BUTTONS_JS), ["Keep for this session only", "Cancel", "Find address books", "Save"])
        self.assertEqual(p.focus(), "#syncSessionOnly")
        self.assertEqual(p.db("SELECT count(*) FROM sync_account")[0][0], 0)  # nothing saved

    def test_a_prompt_no_one_answers_is_waited_for_until_the_limit_then_the_password_may_last_the_session(self):
        with Prompter("never") as prompter, self.page(CRM_TEST_KEYRING_SECONDS="5") as p:
            self.save_account(p)
            self.assert_waiting(p, prompter)
            self.assert_accessible(p)

            self.assert_not_kept(p, "the desktop's keyring prompt was not answered within 5 seconds")
            self.assert_accessible(p)
            p.click("Keep for this session only")
            p.app.wait_for("return !document.getElementById('syncAccount').hidden;")
            self.assertEqual(p.js("return document.getElementById('syncNote').textContent;"),
                             "Note: the password is kept for this session only: enter it again after the program "
                             "is restarted.")
            self.assertEqual(p.js("return document.getElementById('syncPassword').value;"), "")
            self.assertEqual(p.db("SELECT url FROM sync_account"), [(self.dav["book"],)])
            self.assertEqual(stored_items(self.account), ([], []))
            # The session's password syncs.
            p.click("Sync now")
            self.eventually(lambda: p.js(STATE_JS)[0].startswith("Synced"), True)

    def test_cancel_ends_the_wait_and_closing_the_window_during_one_ends_the_program(self):
        with Prompter("never") as prompter, self.page(CRM_TEST_KEYRING_SECONDS="600") as p:
            self.save_account(p)
            self.assert_waiting(p, prompter)
            p.click("Cancel")
            self.assert_not_kept(p, "the wait for the desktop's keyring was cancelled")

            p.click("Save")
            p.app.wait_for(WAITING_JS)
            pid = p.app.program_pid()
            window = p.app.window()
            xdotool("windowfocus", "--sync", window)
            xdotool("key", "ctrl+q")
            # Far inside the keyring's limit: only an end that does not wait for the keyring comes in time.
            deadline = time.monotonic() + 60
            while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
                time.sleep(0.1)
            # The session ended with the window; a program that outlived it ends with the driver's group.
            p.app.driver = None
            self.assertFalse(os.path.exists("/proc/%d" % pid), "the program outlived its window")

    def test_remove_account_with_a_keyring_left_locked_says_where_the_password_stays(self):
        start_keyring(self.tmp.name)  # made and unlocked: the password is kept there
        with self.page() as p:
            answer = p.app.invoke("sync_setup", {"url": self.dav["root"], "user": self.dav["user"],
                                                 "password": self.dav["password"], "addressbook": self.dav["book"]})
            self.assertEqual(answer, {"ok": True, "value": None})
            start_keyring(self.tmp.name, unlocked=False)  # as a desktop that did not unlock it
            with Prompter("refuse") as prompter:
                p.click("Sync…")
                p.app.wait_for("return !document.getElementById('syncAccount').hidden;")
                p.click("Remove account")
                # The first sync's preview, asked for as the dialog opens, may hold the question back a while.
                self.eventually(lambda: (p.question() or {}).get("title"), "Remove the sync account?", timeout=60)
                p.js("document.querySelector('#askModal .btn-danger').click();")
                self.eventually(lambda: (p.question() or {}).get("title"), "The account is removed", timeout=60)
                prompter.wait_for("prompt")  # the desktop was asked to unlock it
            self.assertEqual(p.question_text(), "Note: the password stays in the desktop's keyring \u201cLogin\u201d, "
                             "which was not unlocked: remove \u201cBrindlecove CRM sync: %s\u201d there." % self.account)
            self.assertEqual(p.question()["focused"], "OK")
            self.assertFalse(p.dialog_open("syncModal"))
            self.assertIsNone(p.js(STATE_JS))  # no account: nothing in the top bar
            self.assertEqual(len(stored_items(self.account)[1]), 1)


if __name__ == "__main__":
    unittest.main()
