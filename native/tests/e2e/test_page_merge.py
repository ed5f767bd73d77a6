"""Two contacts merged side by side in the real window, and Undo.

"Merge with…" on a contact's form chooses the other contact, the two are shown
in columns with a choice where they differ (the newer edit chosen at first),
Merge makes them one with both logs, and the toast's Undo brings both back,
every column and every note as it was. The dialog passes an axe audit.
"""

import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from support import PageTestCase
from test_access import RUN_AXE, fetch_axe

CONTACT_SQL = "SELECT * FROM customers ORDER BY id"
NOTES_SQL = "SELECT * FROM customer_interactions ORDER BY id"
LISTED_JS = "return [...document.querySelectorAll('#contactList .item[data-id]')].map((r) => Number(r.dataset.id));"
CHOICES_JS = """
return [...document.querySelectorAll('#mergeModal tr[data-choice]')].map((r) => [
  r.dataset.choice, r.querySelector('input:checked').value]);
"""


class MergeTest(PageTestCase):
    def check_after(self, page):
        self.assert_no_alert(page)

    def test_two_contacts_merged_side_by_side_by_keyboard_and_mouse_and_undone(self):
        with self.page() as p:
            ann = p.store(name="Ann Lee", company="Acme", email="ann@acme.example", phone="555-0100",
                          notes="met at the fair")
            other = p.store(name="Ann Lee-Smith", company="Acme Ltd", email="ann@home.example", tags="golf")
            for who, note in ((ann, "called"), (other, "wrote")):
                self.assertTrue(p.app.invoke("add_interaction", {"id": who, "note": note, "clear": False})["ok"])
            p.db("UPDATE customers SET updated_at = CASE id WHEN ? THEN '2024-01-01 00:00:00' "
                 "ELSE '2023-01-01 00:00:00' END", other)
            contacts, notes = p.db(CONTACT_SQL), p.db(NOTES_SQL)
            p.reload()
            p.open_contact(ann)
            self.eventually(lambda: p.current_id(), ann)

            # The mouse opens the merge; the keyboard chooses the other contact and compares.
            p.click("Merge with…")
            self.eventually(lambda: p.dialog_open("mergeModal"), True)
            self.assertEqual(p.js("return document.activeElement.id;"), "mergeOther")
            p.keys(Keys.TAB, Keys.TAB, Keys.ENTER)
            self.eventually(lambda: p.js("return document.querySelector('#mergeModal .merge-table') !== null;"), True)
            # Where they differ the newer edit is chosen at first; the same e-mail of one side is no choice.
            self.assertEqual(p.js(CHOICES_JS), [["name", "other"], ["company", "other"], ["email", "other"]])
            axe = fetch_axe()
            p.js(axe)
            self.assertEqual([v for v in p.d.execute_async_script(RUN_AXE) if v["impact"] in ("serious", "critical")], [])

            # The mouse keeps the first name; the keyboard keeps the first company (arrow keys move in a radio group).
            p.d.find_element(By.CSS_SELECTOR, "#mergeModal input[name='merge-name'][value='keep']").click()
            company = p.d.find_element(By.CSS_SELECTOR, "#mergeModal input[name='merge-company'][value='other']")
            company.send_keys(Keys.LEFT)
            self.assertEqual(p.js(CHOICES_JS), [["name", "keep"], ["company", "keep"], ["email", "other"]])
            p.button("Merge").send_keys(Keys.ENTER)
            self.expect_toast(p, "MergedUndo")
            self.eventually(lambda: p.db("SELECT count(*) FROM customers")[0][0], 1)
            merged = p.app.invoke("get_contact", {"id": ann})["value"]
            self.assertEqual((merged["name"], merged["company"], merged["email"], merged["tags"]),
                             ("Ann Lee", "Acme", "ann@home.example", "golf"))
            self.assertEqual([e["value"] for e in merged["details"]["emails"]], ["ann@acme.example", "ann@home.example"])
            self.assertEqual([n[2] for n in p.db("SELECT * FROM customer_interactions WHERE customer_id = ? ORDER BY id", ann)],
                             ["called", "wrote"])
            self.eventually(lambda: p.js(LISTED_JS), [ann])

            p.d.find_element(By.CSS_SELECTOR, "#toast .toast-action").click()
            self.expect_toast(p, "Merge undone")
            self.eventually(lambda: p.db(CONTACT_SQL), contacts)
            self.assertEqual(p.db(NOTES_SQL), notes)
            self.eventually(lambda: p.js(LISTED_JS), [ann, other])


if __name__ == "__main__":
    unittest.main()
