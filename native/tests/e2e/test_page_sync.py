"""Sync with a CardDAV address book through the page, against Radicale on a
free loopback port (started by tests/sync's crm_dav_server) with the password
in gnome-keyring, unlocked for the test under the test's own D-Bus session.
The account is set up through the Sync… dialog; the first sync of a store with
a contact is shown first (a contact here matched by e-mail to a card on the
server) with nothing written on either side until Sync now, which makes the
pair one contact; a card put on the server reaches the list after Sync now; a
card deleted there is named after the sync, and its Undo brings the contact
back with its log and sends it again; a wrong password shows in the top bar with
Retry; Remove account keeps every contact. Against a server of the tests' own
that trickles its replies (tests/sync/hostile_dav.py), a sync is ended by
the top bar's Cancel, by the dialog's Cancel sync, and by closing the window.
"""

import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from selenium.webdriver.common.keys import Keys

from desktop_keyring import start_keyring
from support import CRM, READY_JS, AppProcess, AppSession, Page, PageTestCase, xdotool

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sync"))
from hostile_dav import PASSWORD, USER, HostileDav, card  # noqa: E402

CARD = ("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:e2e-server-1\r\nFN:Sally Server\r\nN:Server;Sally;;;\r\n"
        "EMAIL:sally@example.com\r\nEND:VCARD\r\n")
# The contact kept here, as a phone has it on the server: the same e-mail.
LENA = ("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:e2e-phone-lena\r\nFN:Lena L.\r\nN:L.;Lena;;;\r\n"
        "EMAIL:lena@example.com\r\nEND:VCARD\r\n")
OPEN = "return document.getElementById('syncModal').classList.contains('open');"
STATE_JS = """
const box = document.getElementById('syncState');
const shown = (e) => e.getClientRects().length > 0;
return !shown(box) ? null : [document.getElementById('syncStateText').textContent,
                             shown(document.getElementById('syncRetry'))];
"""


def start_dav_server(case, folder):
    """Radicale in the folder, stopped when the test case ends: its addresses."""
    server = subprocess.Popen([os.environ["CRM_DAV_SERVER"], "radicale", os.path.join(folder, "dav")],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    case.addCleanup(server.wait, 30)
    case.addCleanup(server.stdin.close)
    line = server.stdout.readline()
    case.assertTrue(line, "the CardDAV server did not start")
    return json.loads(line)


def start_radicale(case, folder):
    """Radicale in the folder, with the password in the keyring, stopped when the test case ends: its addresses."""
    start_keyring(folder)
    return start_dav_server(case, folder)


def put_card(dav, name, card):
    """Another client adds a card straight on the server."""
    auth = base64.b64encode(("%s:%s" % (dav["user"], dav["password"])).encode()).decode()
    request = urllib.request.Request(dav["book"] + name, data=card.encode(), method="PUT", headers={
        "Authorization": "Basic " + auth, "Content-Type": "text/vcard", "If-None-Match": "*"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        assert answer.status == 201, answer.status


class SyncPageTest(PageTestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="crm-e2e-sync-")
        self.addCleanup(self.tmp.cleanup)
        self.dav_dir = os.path.join(self.tmp.name, "dav")
        self.dav = start_radicale(self, self.tmp.name)

    def put_card(self, name, card):
        put_card(self.dav, name, card)

    def server_cards(self):
        """The address book's cards as the server lists them: {href: etag}."""
        auth = base64.b64encode(("%s:%s" % (self.dav["user"], self.dav["password"])).encode()).decode()
        body = ('<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop><d:getetag/></d:prop></d:propfind>')
        request = urllib.request.Request(self.dav["book"], data=body.encode(), method="PROPFIND", headers={
            "Authorization": "Basic " + auth, "Content-Type": "application/xml", "Depth": "1"})
        with urllib.request.urlopen(request, timeout=10) as answer:
            text = answer.read().decode()
        found = re.findall(r"<[^>]*href>([^<]*\.vcf)</[^>]*href>.*?<[^>]*getetag>([^<]*)</", text, re.S)
        return dict(found)

    def set_server_password(self, password):
        # Radicale reads its users file at every request.
        with open(os.path.join(self.dav_dir, "users"), "w", encoding="utf-8") as f:
            f.write("%s:%s\n" % (self.dav["user"], password))

    def set_up_account(self, p):
        """The account typed into the Sync… dialog and saved, as a person does."""
        p.click("Sync…")
        p.app.wait_for(OPEN)
        p.type("syncUrl", self.dav["root"])
        p.type("syncUser", self.dav["user"])
        p.type("syncPassword", self.dav["password"])
        p.keys(Keys.ENTER)
        p.app.wait_for("return !document.getElementById('syncBooks').hidden;")
        p.click("Save")

    def test_the_contacts_a_first_sync_brings_get_the_rhythm_its_preview_chose(self):
        # An empty store and a phone's address book: as an import's, they stay off Gone quiet by default.
        home = os.path.join(self.tmp.name, "home")
        now = "return document.getElementById('syncRhythmNow').textContent;"
        with self.page(home) as p:
            self.put_card("e2e-phone-lena.vcf", LENA)
            self.put_card("e2e-server-1.vcf", CARD)
            self.set_up_account(p)
            p.app.wait_for("return !document.getElementById('syncPreview').hidden;")
            self.assertEqual(p.js("return document.getElementById('syncPreviewText').textContent;"),
                             "0 contacts here match contacts on the server (by e-mail 0, by phone 0, by UID 0); "
                             "2 will be added here from the server; 0 will be sent to the server.")
            self.assertEqual(p.js(now), "Chosen: don't remind me. They stay off Today's gone-quiet card until you "
                                        "give them a rhythm.")
            p.click("Sync now")
            self.eventually(lambda: p.db("SELECT name, keep_in_touch_days FROM customers ORDER BY name"),
                            [("Lena L.", 0), ("Sally Server", 0)])
            # A second card later is the phone's new contact, with the rhythm of one added here.
            p.keys(Keys.ESCAPE)
            p.app.wait_for("return !document.getElementById('syncModal').classList.contains('open');")
            self.put_card("e2e-later.vcf", CARD.replace("e2e-server-1", "e2e-later").replace("Sally", "Lou"))
            p.click("Sync…")
            p.click("Sync now")
            self.eventually(lambda: p.db("SELECT keep_in_touch_days FROM customers WHERE name = 'Lou Server'"),
                            [(None,)])

        # The same store 35 days later: the two the first sync brought are not on Gone quiet.
        wrapper = os.path.join(self.tmp.name, "crm-later")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec %s '+35 days' %s \"$@\"\n" % (shutil.which("faketime"),
                                                                 os.environ["CRM_AUTOMATION_BINARY"]))
        os.chmod(wrapper, 0o755)
        with AppSession(binary=wrapper, data_home=home) as app:
            p = Page(app)
            app.wait_for(READY_JS)
            self.eventually(lambda: [r[0] for r in p.today()["quiet"]["rows"]], ["Lou Server"])

    def test_an_account_set_up_in_the_dialog_syncs_retries_and_goes_keeping_every_contact(self):
        with self.page() as p:
            local = p.store(name="Lena Local", email="lena@example.com")
            p.reload()
            self.assertIsNone(p.js(STATE_JS))  # no account: nothing in the top bar

            p.click("Sync…")
            p.app.wait_for(OPEN)
            self.assertEqual(p.focus(), "#syncUrl")
            # The server's own address: its address books are found from it.
            p.type("syncUrl", self.dav["root"])
            p.type("syncUser", self.dav["user"])
            p.type("syncPassword", "not-the-password")
            p.click("Find address books")
            p.app.wait_for("return document.getElementById('syncError').textContent !== '';")
            error = p.js("return document.getElementById('syncError').textContent;")
            self.assertIn("password", error.lower())
            # What was typed is still there to correct.
            self.assertEqual(p.js("return document.getElementById('syncUrl').value;"), self.dav["root"])
            self.assertEqual(p.js("return document.getElementById('syncUser').value;"), self.dav["user"])

            p.type("syncPassword", self.dav["password"])
            p.keys(Keys.ENTER)
            p.app.wait_for("return !document.getElementById('syncBooks').hidden;")
            self.assertEqual(p.js("return document.getElementById('syncBook').value;"), self.dav["book"])
            self.assertEqual(p.js("return document.getElementById('syncError').textContent;"), "")
            # The store has a contact: the first sync is shown before anything is written on either side.
            self.put_card("e2e-phone-lena.vcf", LENA)
            server_before = self.server_cards()
            self.assertEqual(len(server_before), 1)
            local_before = p.db("SELECT * FROM customers ORDER BY id")
            p.click("Save")
            p.app.wait_for("return !document.getElementById('syncPreview').hidden;")
            self.assertEqual(p.js("return document.getElementById('syncPassword').value;"), "")
            self.assertEqual(p.js("return document.getElementById('syncPreviewText').textContent;"),
                             "1 contact here matches a contact on the server (by e-mail 1, by phone 0, by UID 0); "
                             "0 will be added here from the server; 0 will be sent to the server.")
            self.assertEqual(p.js("return [...document.querySelectorAll('#syncPairs li')].map((l) => l.textContent);"),
                             ["Lena Local here is Lena L. on the server (by e-mail); "
                              "the server's name “Lena L.” will be replaced by yours"])
            self.assertEqual(p.focus(), "#syncRun")
            # Not now: the account stays, nothing is synced, and nothing syncs by itself before the first sync.
            p.click("Not now")
            self.assertEqual(p.js(STATE_JS), ["Not synced yet", False])
            p.reload()
            self.eventually(lambda: p.js(STATE_JS), ["Not synced yet", False])
            time.sleep(1)  # a sync at start would have begun by now
            self.assertEqual(p.js(STATE_JS), ["Not synced yet", False])
            self.assertEqual(p.db("SELECT count(*) FROM sync_cards")[0][0], 0)
            self.assertEqual(p.db("SELECT * FROM customers ORDER BY id"), local_before)
            self.assertEqual(self.server_cards(), server_before)

            # Opened again, the dialog shows the first sync again, as the server now has it.
            self.put_card("e2e-server-1.vcf", CARD)
            server_before = self.server_cards()
            p.click("Sync…")
            p.app.wait_for("return !document.getElementById('syncPreview').hidden;")
            self.assertEqual(p.js("return document.getElementById('syncPreviewText').textContent;"),
                             "1 contact here matches a contact on the server (by e-mail 1, by phone 0, by UID 0); "
                             "1 will be added here from the server; 0 will be sent to the server.")
            self.assertEqual(p.db("SELECT * FROM customers ORDER BY id"), local_before)
            self.assertEqual(self.server_cards(), server_before)
            p.click("Sync now")
            p.app.wait_for("return document.querySelector('#contactList') !== null"
                           " && document.getElementById('cAll').textContent === '2';")
            p.show("contacts")
            p.app.wait_for("return [...document.querySelectorAll('#contactList .item-name span')]"
                           ".some((s) => s.textContent === 'Sally Server');")
            shown, retry = p.js(STATE_JS)
            self.assertRegex(shown, r"^Synced \d")
            self.assertFalse(retry)
            # The pair is one contact: the one here, tied to its card on the server, not sent again.
            self.assertEqual(p.db("SELECT count(*) FROM sync_cards")[0][0], 2)
            self.assertEqual(p.db("SELECT count(*) FROM customers")[0][0], 2)
            self.assertEqual(p.db("SELECT href FROM sync_cards WHERE customer_id = ?", local)[0][0].rsplit("/", 1)[1],
                             "e2e-phone-lena.vcf")
            self.assertEqual(sorted(h.rsplit("/", 1)[1] for h in self.server_cards()),
                             ["e2e-phone-lena.vcf", "e2e-server-1.vcf"])

            # Deleted on another device: named after the sync, and Undo brings it back with its log and sends it.
            sally = p.db("SELECT id FROM customers WHERE name = 'Sally Server'")[0][0]
            self.assertTrue(p.app.invoke("add_interaction", {"id": sally, "note": "met", "clear": False})["ok"])
            # Logged before the last sync (a note logged since would keep Sally here, with her log).
            p.db("UPDATE customer_interactions SET created_at = datetime('now', '-1 day') WHERE customer_id = ?", sally)
            self.delete_card("e2e-server-1.vcf")
            p.click("Sync now")
            self.eventually(p.toast, "1 contact was deleted on another device: Sally ServerUndo")
            self.assertEqual(p.db("SELECT count(*) FROM customers WHERE id = ?", sally), [(0,)])
            self.assertEqual(p.js("return document.getElementById('syncAccountCounts').textContent;"),
                             "0 added, 0 changed, 1 deleted here; 0 added, 0 changed, 0 deleted on the server; 0 conflicts")
            self.assertEqual(p.js("return document.getElementById('syncDeleted').hidden ? null"
                                  " : document.getElementById('syncDeletedNames').textContent;"), "Sally Server")
            p.js("document.querySelector('#toast .toast-action').click();")
            self.eventually(p.toast, "1 contact is back and goes to the server again")
            self.eventually(lambda: len(self.server_cards()), 2)
            self.assertEqual(p.db("SELECT note FROM customer_interactions WHERE customer_id = ?", sally), [("met",)])
            self.assertTrue(p.js("return document.getElementById('syncDeleted').hidden;"))

            p.keys(Keys.ESCAPE)
            p.app.wait_for("return !document.getElementById('syncModal').classList.contains('open');")
            self.assertEqual(p.focus(), "#menuBtn")

            # The server stops taking the password: the top bar says why, and Retry syncs once it does again.
            self.set_server_password("changed-elsewhere")
            p.click("Sync…")
            p.app.wait_for(OPEN)
            p.click("Sync now")
            p.app.wait_for("return !document.getElementById('syncRetry').hidden;")
            shown, retry = p.js(STATE_JS)
            self.assertTrue(shown.startswith("Sync failed: "), shown)
            self.assertIn("password", shown.lower())
            self.assertIn("password", p.js("return document.getElementById('syncError').textContent;").lower())
            p.click("Close")
            self.set_server_password(self.dav["password"])
            p.click("Retry")
            p.app.wait_for("return document.getElementById('syncRetry').hidden"
                           " && document.getElementById('syncStateText').textContent.startsWith('Synced ');")
            self.assertFalse(p.js(STATE_JS)[1])

            # Remove account: asked first, then sync stops and every contact stays.
            p.click("Sync…")
            p.app.wait_for(OPEN)
            p.click("Remove account")
            self.assertIn("Every contact stays", p.question_text())
            p.js("document.querySelector('#askModal [data-answer=\"1\"]').click();")
            p.app.wait_for("return document.getElementById('syncState').hidden"
                           " && !document.getElementById('syncModal').classList.contains('open');")
            self.assertEqual(p.db("SELECT count(*) FROM sync_account")[0][0], 0)
            self.assertEqual(sorted(r[0] for r in p.db("SELECT name FROM customers")), ["Lena Local", "Sally Server"])
            self.assertEqual(p.db("SELECT id FROM customers WHERE name = 'Lena Local'")[0][0], local)

    def delete_card(self, name):
        """Another client deletes a card straight on the server."""
        auth = base64.b64encode(("%s:%s" % (self.dav["user"], self.dav["password"])).encode()).decode()
        request = urllib.request.Request(self.dav["book"] + name, method="DELETE",
                                         headers={"Authorization": "Basic " + auth})
        with urllib.request.urlopen(request, timeout=10) as answer:
            assert answer.status // 100 == 2, answer.status

    def test_cancel_and_closing_the_window_end_a_sync_the_server_trickles(self):
        dav = HostileDav({"ann.vcf": card("Ann Lind")})
        self.addCleanup(dav.stop)
        home = os.path.join(self.tmp.name, "home")
        shown = "return ((e) => e.getClientRects().length > 0)(document.getElementById(arguments[0]));"
        with self.page(data_home=home) as p:
            account = {"url": dav.root, "user": USER, "password": PASSWORD, "addressbook": dav.book}
            self.assertTrue(p.app.invoke("sync_setup", account)["ok"])
            self.assertTrue(p.app.invoke("sync_now")["ok"])
            # From now on each REPORT would last minutes; the sync at start begins one.
            dav.options = {"trickle": True}
            p.reload()
            p.app.wait_for(shown, "syncStop")
            self.assertEqual(p.js(STATE_JS), ["Syncing…", False])
            p.click("Cancel")
            p.app.wait_for("return document.getElementById('syncStateText').textContent.startsWith('Synced ');")
            self.assertFalse(p.js(shown, "syncStop"))
            self.assertFalse(p.js(STATE_JS)[1])  # cancelled, not failed: no Retry

            p.click("Sync…")
            p.app.wait_for(OPEN)
            p.click("Sync now")
            p.app.wait_for(shown, "syncCancel")
            p.click("Cancel sync")
            p.app.wait_for("return document.getElementById('syncNote').textContent !== '';")
            self.assertEqual(p.js("return document.getElementById('syncNote').textContent;"),
                             "The sync was cancelled: what it had done is kept.")
            self.assertEqual(p.js("return document.getElementById('syncError').textContent;"), "")
            self.assertEqual(p.js("return document.getElementById('syncAccountError').textContent;"), "None")
            self.assertFalse(p.js(shown, "syncCancel"))
        self.assertEqual(sorted(r[0] for r in p.db("SELECT name FROM customers")), ["Ann Lind"])

        # The window closed while its sync at start waits on the server: the program ends by itself.
        with AppProcess(CRM, home) as app:
            window = app.wait_for_window()
            seen = len(dav.requests)
            deadline = time.monotonic() + 30
            while not [r for r in dav.requests[seen:] if r.method == "REPORT" and r.password]:
                self.assertLess(time.monotonic(), deadline, "the sync at start never asked the server")
                time.sleep(0.1)
            xdotool("windowfocus", "--sync", window)
            xdotool("key", "ctrl+w")
            status, err = app.wait_for_exit(timeout=20)  # the trickled listing alone would last minutes
            self.assertEqual(status, 0, err)


if __name__ == "__main__":
    unittest.main()
