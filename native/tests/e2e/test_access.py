"""Accessibility of every view and dialog, measured with axe-core in the real page, in both palettes.

axe-core comes from scripts/fetch-axe.sh (pinned); its file is CRM_AXE_JS.
"""

import contextlib
import os
import tempfile
import time
import unittest

from selenium.webdriver.common.keys import Keys

from support import AXE_JS, PageTestCase
import test_page_sync as sync_page

# axe's own text runs as a WebDriver script of its own: the page's policy allows no eval.
RUN_AXE = """
const [done] = arguments;
axe.run(document, {resultTypes: ['violations']}).then(
  (r) => done(r.violations.map((v) => ({id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' '))}))),
  (e) => done(String(e)));
"""

PALETTES = {"light": {}, "dark": {"GTK_THEME": "Adwaita:dark"}}

# The moderate and minor findings known and accepted, as (rule, target), e.g.
# ("region", "#toast"): any other fails the test. One that no longer turns up
# is printed, so that it can be struck off. There are none at present.
KNOWN_BELOW_SERIOUS = frozenset()

CONTACTS = [
    dict(name="Ada Lovelace", company="Analytical Engines", email="ada@example.com", phone="555-0100",
         next_action="2000-01-01", next_action_note="renewal call", tags="vip"),
    dict(name="Grace Hopper", company="Navy", next_action="2999-01-01"),
    dict(name="Ana Núñez", phone="555-0101"),
]

# A file for the import preview: one new contact, one already stored, one line with nothing to import.
IMPORT_CSV = "Name,Email,Phone\nLinus Example,linus@example.com,\nAda Lovelace,ada@example.com,\n,,\n"

# Each dialog: its element, the control that opens it (with the open contact's form shown), and the one that cancels it.
CTRL_QUESTION = "document.dispatchEvent(new KeyboardEvent('keydown', {key: '?', ctrlKey: true, shiftKey: true}));"
DIALOGS = [
    ("bizModal", "[data-action='business']", "#bizModal [data-action='biz-cancel']"),
    ("keysModal", CTRL_QUESTION, "#keysModal [data-action='keys-close']"),
    ("noticeModal", "[data-action='notice']", "#noticeModal [data-action='notice-cancel']"),
    ("backupModal", "#backupBtn", "#backupModal [data-action='backup-cancel']"),
    ("importModal", "#importBtn", "#importModal [data-action='import-cancel']"),
    ("askModal", "#mainArea [data-action='delete-contact']", "#askModal [data-answer='0']"),
    ("syncModal", "#syncBtn", "#syncClose"),
]
CLICK = "document.querySelector(arguments[0]).click();"
# Ada as a phone holds her on the server: the same e-mail.
ADA_CARD = ("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:access-ada\r\nFN:Ada L.\r\nN:L.;Ada;;;\r\n"
            "EMAIL:ada@example.com\r\nEND:VCARD\r\n")


def fetch_axe():
    if not os.path.isfile(AXE_JS):
        raise AssertionError(AXE_JS + " is missing: scripts/fetch-axe.sh fetches it (scripts/test.sh runs it)")
    with open(AXE_JS, encoding="utf-8") as f:
        return f.read()


class AccessTest(PageTestCase):
    @contextlib.contextmanager
    def palette_page(self, palette, import_file):
        with self.page(CRM_TEST_OPEN_PATH=import_file, **PALETTES[palette]) as p:
            self.assertEqual(p.js("return matchMedia('(prefers-color-scheme: dark)').matches;"), palette == "dark")
            yield p

    def audit(self, p, where):
        """The serious and critical violations on screen now; the moderate and minor ones are kept."""
        if not p.js("return Boolean(window.axe);"):
            p.js(self.axe)
        found = p.d.execute_async_script(RUN_AXE)
        self.assertIsInstance(found, list, found)
        for v in found:
            if v["impact"] not in ("serious", "critical"):
                for target in v["nodes"]:
                    self.minor.setdefault((v["id"], target), set()).add((where, v["impact"]))
        return [(v["id"], v["impact"], v["nodes"]) for v in found if v["impact"] in ("serious", "critical")]

    def setUp(self):
        self.axe = fetch_axe()
        self.minor = {}  # (rule, target): {(where, impact)}

    def test_every_view_and_dialog_in_both_palettes(self):
        with tempfile.TemporaryDirectory(prefix="crm-e2e-") as tmp:
            import_file = os.path.join(tmp, "contacts.csv")
            with open(import_file, "w", encoding="utf-8") as f:
                f.write(IMPORT_CSV)
            # A CardDAV server holding Ada's card, for the first sync's preview.
            self.dav = sync_page.start_radicale(self, tmp)
            sync_page.put_card(self.dav, "ada.vcf", ADA_CARD)
            for palette in PALETTES:
                with self.subTest(palette), self.palette_page(palette, import_file) as p:
                    self.audit_views_and_dialogs(p)
        gone = KNOWN_BELOW_SERIOUS - self.minor.keys()
        if gone:
            print("\nknown moderate and minor findings no longer seen:", sorted(gone))
        new = {finding: sorted(seen) for finding, seen in self.minor.items() if finding not in KNOWN_BELOW_SERIOUS}
        self.assertEqual(new, {}, "moderate or minor findings not in KNOWN_BELOW_SERIOUS")

    def audit_views_and_dialogs(self, p):
        self.assertEqual(self.audit(p, "first start: Today"), [])
        p.show("contacts")
        self.assertEqual(self.audit(p, "first start: Contacts"), [])

        ids = [p.store(**contact) for contact in CONTACTS]
        p.make_quiet(ids[2])
        p.reload()
        self.assertEqual(self.audit(p, "Today"), [])
        # The top bar's main menu open, and a follow-up's date being picked.
        p.js(CLICK, "#menuBtn")
        p.app.wait_for("return !document.getElementById('appMenu').hidden;")
        self.assertEqual(self.audit(p, "the main menu"), [])
        p.keys(Keys.ESCAPE)
        p.js("document.querySelector('#todayGrid .oc--call .trow__main').focus();")
        p.keys("d")
        p.app.wait_for("return document.getElementById('todayPick') !== null;")
        self.assertEqual(self.audit(p, "Today with a date being picked"), [])
        p.keys(Keys.ESCAPE)

        p.open_contact(ids[0])
        p.app.wait_for("return document.querySelector('#intBox') !== null"
                       " && !document.getElementById('intBox').textContent.includes('Loading');")
        self.assertEqual(self.audit(p, "Contacts with a contact open"), [])

        for dialog, opener, cancel in DIALOGS:
            p.js(opener if opener.endswith(";") else CLICK, opener)
            p.app.wait_for("const e = document.getElementById(arguments[0]);"
                           " return e !== null && e.classList.contains('open');", dialog)
            time.sleep(0.3)  # the dialog's fade-in, if any, is over
            self.assertEqual(self.audit(p, dialog), [], dialog)
            p.js(CLICK, cancel)
            p.app.wait_for("const e = document.getElementById(arguments[0]);"
                           " return e === null || !e.classList.contains('open');", dialog)

        # A sync account whose last sync failed: the top bar's error with Retry, and the account in the dialog.
        p.db("INSERT INTO sync_account (id, url, user, error, on_start) VALUES (1, 'http://127.0.0.1:9/ann/contacts/',"
             " 'ann', 'the server did not answer', 0)")
        p.reload()
        p.app.wait_for("return !document.getElementById('syncRetry').hidden;")
        self.assertEqual(self.audit(p, "the sync error in the top bar"), [])
        p.js(CLICK, "#syncBtn")
        p.app.wait_for("return document.getElementById('syncModal').classList.contains('open')"
                       " && !document.getElementById('syncAccount').hidden;")
        time.sleep(0.3)
        self.assertEqual(self.audit(p, "syncModal with an account"), [])
        p.js(CLICK, "#syncClose")

        # An account not synced yet: the dialog shows what its first sync would do.
        answer = p.app.invoke("sync_setup", {"url": self.dav["book"], "user": self.dav["user"],
                                             "password": self.dav["password"], "addressbook": self.dav["book"],
                                             "on_start": False, "every_minutes": 0})
        self.assertTrue(answer["ok"], answer)
        p.reload()
        p.js(CLICK, "#syncBtn")
        p.app.wait_for("return document.getElementById('syncModal').classList.contains('open')"
                       " && !document.getElementById('syncPreview').hidden;")
        time.sleep(0.3)
        self.assertEqual(self.audit(p, "syncModal with the first sync's preview"), [])
        p.js(CLICK, "#syncNotNow")

        # A dialog over Today follows Today's headings, not the form's.
        p.show("today")
        p.js(CLICK, "#importBtn")
        p.app.wait_for("return document.getElementById('importModal').classList.contains('open');")
        time.sleep(0.3)
        self.assertEqual(self.audit(p, "importModal over Today"), [])
        p.js(CLICK, "#importModal [data-action='import-cancel']")


if __name__ == "__main__":
    unittest.main()
