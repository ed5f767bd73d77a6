"""Accessibility of every view and dialog, measured with axe-core in the real page, in both palettes.

axe-core comes from scripts/fetch-axe.sh (pinned); its file is CRM_AXE_JS.
"""

import contextlib
import os
import sqlite3
import tempfile
import time
import unittest

from crm_webdriver import AppSession

BINARY = os.environ["CRM_AUTOMATION_BINARY"]
DRIVER = os.environ.get("CRM_WEBDRIVER", "WebKitWebDriver")
AXE_JS = os.environ["CRM_AXE_JS"]

READY_JS = """
return document.readyState === 'complete'
  && !document.getElementById('todayGrid').textContent.includes('Loading your day')
  && !document.getElementById('contactList').textContent.includes('No contacts yet.');
"""

RUN_AXE = """
const [source, done] = arguments;
if (!window.axe) (0, eval)(source);
axe.run(document, {resultTypes: ['violations']}).then(
  (r) => done(r.violations.map((v) => ({id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' '))}))),
  (e) => done(String(e)));
"""

PALETTES = {"light": {}, "dark": {"GTK_THEME": "Adwaita:dark"}}

CONTACTS = [
    dict(name="Ada Lovelace", company="Analytical Engines", email="ada@example.com", phone="555-0100",
         next_action="2000-01-01", next_action_note="renewal call", tags="vip"),
    dict(name="Grace Hopper", company="Navy", next_action="2999-01-01"),
    dict(name="Ana Núñez", phone="555-0101"),
]

# A file for the import preview: one new contact, one already stored, one line with nothing to import.
IMPORT_CSV = "Name,Email,Phone\nLinus Example,linus@example.com,\nAda Lovelace,ada@example.com,\n,,\n"

# Each dialog: its element, how the page opens it (given a stored contact's id), how it is cancelled.
DIALOGS = [
    ("bizModal", "openBizModal();", "closeBizModal();"),
    ("keysModal", "openKeysModal();", "closeDialog(document.getElementById('keysModal'));"),
    ("backupModal", "openBackupModal();", "closeDialog(document.getElementById('backupModal'));"),
    ("importModal", "importContacts();", "closeImportModal();"),
    ("askModal", "deleteContact(arguments[0]);", "answerQuestion(question.cancel);"),
]


def fetch_axe():
    if not os.path.isfile(AXE_JS):
        raise AssertionError(AXE_JS + " is missing: scripts/fetch-axe.sh fetches it (scripts/test.sh runs it)")
    with open(AXE_JS, encoding="utf-8") as f:
        return f.read()


class AccessTest(unittest.TestCase):
    @contextlib.contextmanager
    def page(self, palette, import_file):
        env = dict(PALETTES[palette], CRM_TEST_OPEN_PATH=import_file)
        with AppSession(BINARY, driver=DRIVER, extra_env=env) as app:
            app.wait_for(READY_JS)
            self.assertEqual(app.driver.execute_script("return matchMedia('(prefers-color-scheme: dark)').matches;"),
                             palette == "dark")
            yield app

    def audit(self, app, where):
        """The serious and critical violations on screen now; the moderate and minor ones are kept."""
        found = app.driver.execute_async_script(RUN_AXE, self.axe)
        self.assertIsInstance(found, list, found)
        self.minor.extend((where, v["id"], v["impact"]) for v in found if v["impact"] not in ("serious", "critical"))
        return [(v["id"], v["impact"], v["nodes"]) for v in found if v["impact"] in ("serious", "critical")]

    def setUp(self):
        self.axe = fetch_axe()
        self.minor = []

    def test_every_view_and_dialog_in_both_palettes(self):
        with tempfile.TemporaryDirectory(prefix="crm-e2e-") as tmp:
            import_file = os.path.join(tmp, "contacts.csv")
            with open(import_file, "w", encoding="utf-8") as f:
                f.write(IMPORT_CSV)
            for palette in PALETTES:
                with self.subTest(palette), self.page(palette, import_file) as app:
                    self.audit_views_and_dialogs(app)
        if self.minor:
            print("\nmoderate and minor findings:", sorted(set(self.minor)))

    def audit_views_and_dialogs(self, app):
        d = app.driver
        self.assertEqual(self.audit(app, "first start: Today"), [])
        d.execute_script("showView('contacts');")
        self.assertEqual(self.audit(app, "first start: Contacts"), [])

        ids = []
        for contact in CONTACTS:
            answer = app.invoke("save_contact", {"contact": contact})
            self.assertTrue(answer["ok"], answer)
            ids.append(answer["value"])
        with contextlib.closing(sqlite3.connect(app.db_path)) as con:
            con.execute("UPDATE customers SET created_at = datetime('now', '-60 days') WHERE id = ?",
                        (ids[2],))
            con.commit()
        d.refresh()
        app.wait_for(READY_JS)
        self.assertEqual(self.audit(app, "Today"), [])

        d.execute_script("showView('contacts'); loadContact(arguments[0]);", ids[0])
        app.wait_for("return document.querySelector('#intBox') !== null"
                     " && !document.getElementById('intBox').textContent.includes('Loading');")
        self.assertEqual(self.audit(app, "Contacts with a contact open"), [])

        for dialog, open_js, cancel_js in DIALOGS:
            d.execute_script(open_js, ids[0])
            app.wait_for("const e = document.getElementById(arguments[0]);"
                         " return e !== null && e.classList.contains('open');", dialog)
            time.sleep(0.3)  # the dialog's fade-in, if any, is over
            self.assertEqual(self.audit(app, dialog), [], dialog)
            d.execute_script(cancel_js)
            app.wait_for("const e = document.getElementById(arguments[0]);"
                         " return e === null || !e.classList.contains('open');", dialog)


if __name__ == "__main__":
    unittest.main()
