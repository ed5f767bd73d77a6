"""The log keeps itself from the user's mailbox, through the page, against
Dovecot on a free loopback port (started by tests/mail's crm_dovecot_server)
with the password in gnome-keyring under the test's own D-Bus session. The
mailbox is set up through the Mail… dialog; Check now shows the folder and
the count read with Cancel, which ends the check keeping what it had read; a
contact gone quiet leaves Gone quiet after a sent e-mail is logged, and its
log shows the note.
"""

import json
import os
import subprocess
import tempfile
import time
import unittest

from desktop_keyring import start_keyring
from support import PageTestCase

# Enough messages that a check takes a while to read them, so that its Cancel comes first.
COUNT = 10000
OPEN = "return document.getElementById('mailModal').classList.contains('open');"
PROGRESS = "const p = document.getElementById('mailProgress'); return p.hidden ? '' : p.textContent;"


def message(sender, to, subject, ident, when):
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(when))
    return ("Date: %s\r\nFrom: %s\r\nTo: %s\r\nSubject: %s\r\nMessage-ID: <%s>\r\n\r\nHello.\r\n"
            % (date, sender, to, subject, ident))


class MailPageTest(PageTestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="crm-e2e-mail-")
        self.addCleanup(self.tmp.cleanup)
        start_keyring(self.tmp.name)
        self.server = subprocess.Popen([os.environ["CRM_DOVECOT_SERVER"]], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.server.wait, 30)
        self.addCleanup(self.server.stdin.close)
        line = self.server.stdout.readline()
        self.assertTrue(line, "Dovecot did not start")
        self.mailbox = json.loads(line)

    def put(self, folder, text, when):
        self.server.stdin.write(json.dumps({"folder": folder, "message": text, "flags": "S", "arrived": when}) + "\n")
        self.server.stdin.flush()
        self.assertEqual(self.server.stdout.readline().strip(), "ok")

    def set_up_mailbox(self, p):
        p.click("Mail…")
        p.app.wait_for(OPEN)
        p.type("mailServer", self.mailbox["url"])
        p.type("mailUser", self.mailbox["user"])
        p.type("mailPassword", self.mailbox["password"])
        p.js("document.getElementById('mailOnStart').checked = false;")
        p.click("Save")
        p.app.wait_for("return document.getElementById('mailResult').textContent.startsWith('Found');")

    def test_a_sent_email_takes_a_contact_off_gone_quiet(self):
        now = int(time.time())
        with self.page(os.path.join(self.tmp.name, "home")) as p:
            lena = p.store(name="Lena", email="lena@example.com")
            p.make_quiet(lena)
            p.reload()
            self.assertIn("Lena", p.js("return document.getElementById('todayGrid').textContent;"))
            self.put("Sent", message(self.mailbox["user"], "Lena <lena@example.com>", "Lunch on Friday?", "e2e-1@x",
                                     now - 86400), now - 86400)
            self.set_up_mailbox(p)
            p.click("Check now")
            p.app.wait_for("return document.getElementById('mailResult').textContent.includes('1 note');")
            p.click("Close")
            self.eventually(lambda: "Lena" in p.js("return document.getElementById('todayGrid').textContent;"), False)
            log = p.app.invoke("get_interactions", {"id": lena})["value"]
            self.assertEqual([(n["note"], n["kind"]) for n in log], [("E-mail sent: Lunch on Friday?", "mail")])

    def test_the_first_check_shows_its_progress_and_cancel_keeps_what_was_read(self):
        now = int(time.time())
        with self.page(os.path.join(self.tmp.name, "home")) as p:
            p.store(name="Bo", email="bo@example.com")
            for i in range(COUNT):
                self.put("INBOX", message("Bo <bo@example.com>", self.mailbox["user"], "n%d" % i, "p%d@x" % i,
                                          now - 3600), now - 3600)
            self.set_up_mailbox(p)
            p.click("Check now")
            shown = p.app.wait_for("const t = document.getElementById('mailProgress').textContent;"
                                   "return /Reading INBOX: [0-9]+ of /.test(t) ? t : null;")
            self.assertRegex(shown, r"Reading INBOX: \d+ of %d" % COUNT)
            p.click("Cancel check")
            p.app.wait_for("return document.getElementById('mailResult').textContent.startsWith('Cancelled');")
            kept = p.app.invoke("count_interactions", {"id": 1})["value"]
            self.assertGreater(kept, 0)
            self.assertLess(kept, COUNT)


if __name__ == "__main__":
    unittest.main()
