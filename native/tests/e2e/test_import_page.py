"""The import's preview and its undo, in the real window: duplicates beside
the contacts they match, what the file holds that is not kept, the imports of
this run in the Import dialog, and a long reading that leaves the window
answering and can be cancelled.

crm-automation answers the desktop's open dialog from CRM_TEST_OPEN_PATH.
"""

import os
import tempfile
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from support import PageTestCase, query

DUPLICATES_JS = """
return [...document.querySelectorAll('#importDupRows tbody tr')].map((r) =>
  [...r.querySelectorAll('td')].slice(0, 4).map((c) => c.innerText.replace(/\\n/g, ' | ')));
"""

BATCHES_JS = """
const modal = document.getElementById('importsModal');
if (!modal || !modal.classList.contains('open')) return null;
return [...modal.querySelectorAll('#importBatches li')].map((l) => l.innerText.replace(/\\s+/g, ' ').trim());
"""


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    return path


def rows(db_path, sql):
    return query(db_path, sql)


class ImportPageTest(PageTestCase):
    def preview_counts(self, p):
        return p.js("return document.getElementById('importModal').classList.contains('open') ? "
                    "document.getElementById('importCounts').textContent : null;")

    def test_duplicates_are_listed_beside_their_match_and_chosen_row_by_row(self):
        with tempfile.TemporaryDirectory(prefix="crm-e2e-dups-") as tmp:
            people = write(tmp, "office.csv",
                           "Name,E-mail Address,Business Phone,Company\r\n"
                           "Kenji Nakamura,kenji@nakamura.jp,+1 555 010 0100,Nakamura KK\r\n"
                           "JURGEN DUBOIS,,+1 (555) 010-0100,Dubois GmbH\r\n"
                           "Ada Byron,ADA@example.com ,,Analytical\r\n")
            with self.page(os.path.join(tmp, "home"), CRM_TEST_OPEN_PATH=people) as p:
                jurgen = p.store(name="Jürgen Dubois", phone="+1 555 010 0100")
                p.store(name="Ada Lovelace", email="ada@example.com", company="")
                p.click("Import…")
                self.eventually(lambda: self.preview_counts(p), "3 contacts in the file: 1 new, 2 duplicates.")
                self.assertEqual(p.js(DUPLICATES_JS), [
                    ["3", "JURGEN DUBOIS | Dubois GmbH | +1 (555) 010-0100", "Jürgen Dubois (here) | +1 555 010 0100",
                     "phone and name"],
                    ["4", "Ada Byron | Analytical | ADA@example.com", "Ada Lovelace (here) | ada@example.com", "e-mail"]])
                self.assertEqual(p.button("Import 1 contact").get_attribute("id"), "importGo")

                selects = p.d.find_elements(By.CSS_SELECTOR, "#importDupRows select")
                Select(selects[0]).select_by_visible_text("Fill in what is missing")
                Select(selects[1]).select_by_visible_text("Import anyway")
                p.click("Import 2 contacts and fill in 1")
                self.eventually(p.toast, "Imported 2 contacts, filled in 1Undo")
                self.assertEqual(rows(p.app.db_path, "SELECT name, company FROM customers ORDER BY id"), [
                    ("Jürgen Dubois", "Dubois GmbH"), ("Ada Lovelace", ""), ("Kenji Nakamura", "Nakamura KK"),
                    ("Ada Byron", "Analytical")])
                self.assertEqual(jurgen, 1)

    def test_the_preview_says_what_is_not_kept_and_where_a_name_came_from(self):
        with tempfile.TemporaryDirectory(prefix="crm-e2e-kept-") as tmp:
            people = write(tmp, "export.csv",
                           "First Name,Last Name,E-mail Address,E-mail 2 Address,Birthday,Company,Nickname\r\n"
                           "Ann,Lee,ann@example.com,ann.lee@home.example,1990-04-01,,Annie\r\n"
                           ",,,,,Acme Ltd,\r\n"
                           ",,bo@example.com,bo2@example.com,,,Bo\r\n")
            with self.page(os.path.join(tmp, "home"), CRM_TEST_OPEN_PATH=people) as p:
                p.click("Import…")
                self.eventually(lambda: self.preview_counts(p), "3 contacts in the file: 3 new.")
                self.assertEqual(p.js("return document.getElementById('importNotKept')?.textContent;"),
                                 "Not kept, as this program has no place for them yet: Nickname (2 values).")
                names = p.js("return [...document.querySelectorAll('#importSample tbody tr td:first-child')]"
                             ".map((c) => c.textContent);")
                self.assertEqual(names, ["Ann Lee", "Acme Ltd (name from company)", "bo@example.com (name from e-mail)"])

    def test_an_import_can_be_undone_from_the_import_dialog_after_its_toast(self):
        with tempfile.TemporaryDirectory(prefix="crm-e2e-undo-") as tmp:
            people = write(tmp, "people.csv", "Name,Email\r\nAnn Lee,ann@example.com\r\nBo Chan,bo@example.com\r\n")
            with self.page(os.path.join(tmp, "home"), CRM_TEST_OPEN_PATH=people) as p:
                p.store(name="Kept")
                p.click("Import…")
                self.eventually(lambda: self.preview_counts(p), "2 contacts in the file: 2 new.")
                p.click("Import 2 contacts")
                self.eventually(p.toast, "Imported 2 contactsUndo")
                p.js("document.getElementById('toast').classList.remove('show');")  # its time has passed

                p.click("Import…")
                self.eventually(lambda: p.js(BATCHES_JS), ["people.csv: 2 contacts added Undo"])
                p.d.find_element(By.CSS_SELECTOR, "#importBatches button").click()
                self.eventually(p.toast, "Import undone: 2 contacts removed")
                self.assertEqual(rows(p.app.db_path, "SELECT name FROM customers"), [("Kept",)])
                self.assertFalse(p.dialog_open("importsModal"))

                # Nothing left to undo: Import… goes to the file at once.
                p.click("Import…")
                self.eventually(lambda: self.preview_counts(p), "2 contacts in the file: 2 new.")

    def test_today_is_drawn_again_after_an_import_from_the_empty_store_and_its_undo(self):
        today = "return document.getElementById('todayGrid').innerText.split('\\n')[0];"
        with tempfile.TemporaryDirectory(prefix="crm-e2e-first-") as tmp:
            people = write(tmp, "people.csv", "Name,Email\r\nAnn Lee,ann@example.com\r\n")
            with self.page(os.path.join(tmp, "home"), CRM_TEST_OPEN_PATH=people) as p:
                self.eventually(lambda: p.js(today), "Nobody to reach out to yet")
                p.click("Import contacts…")
                self.eventually(lambda: self.preview_counts(p), "1 contact in the file: 1 new.")
                p.click("Import 1 contact")
                self.eventually(p.toast, "Imported 1 contactUndo")
                self.eventually(lambda: p.js(today), "📞")  # the follow-ups card's icon, then its title
                p.d.find_element(By.CSS_SELECTOR, "#toast .toast-action").click()
                self.eventually(p.toast, "Import undone: 1 contact removed")
                self.eventually(lambda: p.js(today), "Nobody to reach out to yet")

    def test_a_long_reading_shows_progress_leaves_the_window_answering_and_can_be_cancelled(self):
        with tempfile.TemporaryDirectory(prefix="crm-e2e-long-") as tmp:
            big = os.path.join(tmp, "big.csv")
            with open(big, "w", encoding="utf-8", newline="") as f:
                f.write("Name,Email,Phone,Company,Notes\r\n")
                for i in range(400000):
                    f.write("Person %d,p%d@example.com,+1 555 %07d,Company %d,a note about them\r\n" % (i, i, i, i % 97))
            with self.page(os.path.join(tmp, "home"), CRM_TEST_OPEN_PATH=big) as p:
                p.click("Import…")
                self.eventually(lambda: (p.app.invoke("import_progress").get("value") or {}).get("done", 0) > 0, True)
                answer = p.app.invoke("get_business")  # the window answers while the file is read
                self.assertTrue(answer["ok"], answer)
                self.assertFalse(p.dialog_open("importModal"), "the window answered only once the file was read")
                self.eventually(lambda: p.dialog_open("importWaitModal"), True)
                self.assertTrue(p.js("return document.getElementById('importWaitText').textContent.startsWith('Line ');"))
                p.click("Cancel")
                self.eventually(p.toast, "Import cancelled")
                self.assertFalse(p.dialog_open("importWaitModal"))
                self.assertFalse(p.dialog_open("importModal"))
                self.assertEqual(rows(p.app.db_path, "SELECT count(*) FROM customers"), [(0,)])


if __name__ == "__main__":
    unittest.main()
