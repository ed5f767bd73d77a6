"""Moving contacts in and keeping backups, in the real window.

crm-automation answers the desktop's open dialog from CRM_TEST_OPEN_PATH and
its save dialog from CRM_TEST_SAVE_PATH, so the page's own buttons drive the
real commands on a real crm.db. A restore reads a different file than the
import, so it runs in a second program on the same data folder.
"""

import os
import tempfile
import unittest

from selenium.webdriver.common.by import By

from support import APP_ID, SHOWN_DATE, PageTestCase, local_time, query

PREVIEW_JS = """
const modal = document.getElementById('importModal');
if (!modal.classList.contains('open')) return null;
return {
  file: document.getElementById('importFile').textContent,
  counts: document.getElementById('importCounts').textContent,
  head: [...modal.querySelectorAll('.import-table th')].map((c) => c.textContent),
  rows: [...modal.querySelectorAll('.import-table tbody tr')].map((r) =>
    [...r.querySelectorAll('td')].map((c) => c.textContent)),
  problems: [...modal.querySelectorAll('.import-problems li')].map((l) => l.textContent),
  button: document.getElementById('importGo').textContent,
  focused: document.activeElement.id,
};
"""

RESTORE_JS = """
const modal = document.getElementById('restoreModal');
if (!modal.classList.contains('open')) return null;
return {
  file: document.getElementById('restoreFile').textContent,
  rows: [...modal.querySelectorAll('tbody tr')].map((r) => [...r.children].map((c) => c.textContent)),
  focused: document.activeElement.id,
};
"""


def names_in(db_path):
    return [row[0] for row in query(db_path, "SELECT name FROM customers ORDER BY id")]


class ImportBackupTest(PageTestCase):
    def list_names(self, page):
        return [row[0] for row in page.list()["rows"]]

    def test_import_preview_commit_undo_then_backup_and_restore(self):
        with tempfile.TemporaryDirectory(prefix="crm-e2e-import-") as tmp:
            home = os.path.join(tmp, "home")
            people = os.path.join(tmp, "people.csv")
            backup = os.path.join(tmp, "backup.db")
            with open(people, "w", encoding="utf-8", newline="") as f:
                f.write("First Name,Last Name,E-mail Address,Mobile Phone,Company,Categories\r\n"
                        "Ann,Lee,ann@example.com,555-0100,Acme,Clients;VIP\r\n"
                        "Again,Here,DUP@example.com,,,\r\n"
                        ",,,,,Nobody\r\n")

            with self.page(home, CRM_TEST_OPEN_PATH=people, CRM_TEST_SAVE_PATH=backup) as p:
                p.store(name="Existing", email="dup@example.com")
                p.reload()
                p.click("👥 Contacts")
                self.eventually(lambda: self.list_names(p), ["Existing"])

                p.click("Import…")
                self.eventually(lambda: (p.js(PREVIEW_JS) or {}).get("button"), "Import 1 contact")
                preview = p.js(PREVIEW_JS)
                self.assertEqual(preview["file"], people + " (CSV)")
                self.assertEqual(preview["counts"], "3 contacts in the file: 1 new, 1 duplicate, "
                                                    "1 without a name, e-mail or phone.")
                self.assertEqual(preview["head"], ["Name", "Company", "Email", "Phone", "Address", "Tags", "Notes",
                                                   "Also kept"])
                self.assertEqual(preview["rows"], [
                    ["Ann Lee", "Acme", "ann@example.com", "555-0100", "", "Clients, VIP", "", ""],
                    ["Again Here", "", "DUP@example.com", "", "", "", "", ""]])
                self.assertEqual(preview["problems"], ["Line 4: no name, company, e-mail or phone: not imported"])
                self.assertEqual(preview["focused"], "importGo")
                self.assertEqual(names_in(p.app.db_path), ["Existing"])  # a preview writes nothing

                # Both choices are offered; the count follows the choice.
                p.d.find_element(By.CSS_SELECTOR, 'input[name="importDups"][value="import"]').click()
                self.assertEqual(p.js(PREVIEW_JS)["button"], "Import 2 contacts")
                p.d.find_element(By.CSS_SELECTOR, 'input[name="importDups"][value="skip"]').click()
                p.click("Import 1 contact")
                self.eventually(p.toast, "Imported 1 contactUndo")
                self.assertIsNone(p.js(PREVIEW_JS))
                self.eventually(lambda: self.list_names(p), ["Ann Lee", "Existing"])
                self.assertEqual(names_in(p.app.db_path), ["Existing", "Ann Lee"])

                p.d.find_element(By.CSS_SELECTOR, "#toast .toast-action").click()
                self.eventually(p.toast, "Import undone: 1 contact removed")
                self.eventually(lambda: self.list_names(p), ["Existing"])
                self.assertEqual(names_in(p.app.db_path), ["Existing"])

                p.click("Backup…")
                p.click("Back up…")
                self.eventually(p.toast, "Backup saved: " + backup)
                self.assertEqual(names_in(backup), ["Existing"])
                p.store(name="Added after the backup")
                query(p.app.db_path, "INSERT INTO customer_interactions (customer_id, note, created_at) "
                                     "VALUES (1, 'called', '2026-03-01 10:00:00')")

            data_dir = os.path.join(home, APP_ID)
            with self.page(home, CRM_TEST_OPEN_PATH=backup) as p:
                p.click("👥 Contacts")
                self.eventually(lambda: self.list_names(p), ["Added after the backup", "Existing"])
                # What the file holds beside what is here, and a question; Cancel changes nothing.
                p.click("Backup…")
                p.click("Restore…")
                self.eventually(lambda: (p.js(RESTORE_JS) or {}).get("file"), backup)
                shown = p.js(RESTORE_JS)
                newest = local_time("2026-03-01 10:00:00", fmt=SHOWN_DATE)
                self.assertEqual(shown["rows"], [["Contacts", "1", "2"], ["Notes", "0", "1"],
                                                 ["Newest note", "—", newest]])
                self.assertEqual(shown["focused"], "restoreCancel")
                p.click("Cancel")
                self.assertIsNone(p.js(RESTORE_JS))
                self.assertEqual(names_in(p.app.db_path), ["Existing", "Added after the backup"])
                self.assertEqual([n for n in os.listdir(data_dir) if n.startswith("crm-before-restore-")], [])

                p.click("Backup…")
                p.click("Restore…")
                self.eventually(lambda: (p.js(RESTORE_JS) or {}).get("file"), backup)
                p.click("Replace")
                safety = [n for n in os.listdir(data_dir) if n.startswith("crm-before-restore-")]
                self.eventually(lambda: p.toast(),
                                "Restored 1 contact. The data from before is in " +
                                os.path.join(data_dir, (safety or [""])[0]))
                self.eventually(lambda: self.list_names(p), ["Existing"])
                self.assertEqual(len(safety), 1)
                self.assertRegex(safety[0], r"^crm-before-restore-\d{8}-\d{6}\.db$")
                self.assertEqual(names_in(os.path.join(data_dir, safety[0])), ["Existing", "Added after the backup"])

    def test_a_file_that_is_not_a_backup_is_refused_on_screen(self):
        with tempfile.TemporaryDirectory(prefix="crm-e2e-restore-") as tmp:
            wrong = os.path.join(tmp, "notes.db")
            with open(wrong, "w") as f:
                f.write("Width,Height\n1,2\n" + "x" * 600)
            with self.page(os.path.join(tmp, "home"), CRM_TEST_OPEN_PATH=wrong) as p:
                p.store(name="Kept")
                p.click("Backup…")
                p.click("Restore…")
                self.eventually(p.toast, "Restore failed: cannot restore from this file: file is not a database")
                p.click("Import…")
                self.eventually(p.toast, "Import failed: the file is neither vCard nor CSV with a column for a "
                                         "name, e-mail or phone; the headers found: \"Width\", \"Height\"")
                self.assertEqual(names_in(p.app.db_path), ["Kept"])


if __name__ == "__main__":
    unittest.main()
