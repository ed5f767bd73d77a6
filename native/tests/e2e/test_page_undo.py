"""Quick actions can be taken back, in the real window.

✓ on Today logs what there was to do and clears the follow-up; its row stays
in place for a moment so that a second click does not reach the next person,
and the toast's Undo puts everything back, that note and no other. A deleted
contact comes back with its id, every column and every note through the toast's Undo.
"""

import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

from crm_contract import LOG_FIRST_PAGE
from support import PageTestCase, local_date

TICK = "Log that you reached out"

# The rows of a Today card: name, whether it is held as logged, its buttons.
CARD_ROWS_JS = """
return [...document.querySelectorAll('#todayGrid .' + arguments[0] + ' .trow')].map((r) => [
  r.querySelector('.trow__nm').textContent, r.classList.contains('trow--logged'),
  r.querySelector('.trow__acts').textContent]);
"""

# Every column, those added later too.
CONTACT_SQL = "SELECT * FROM customers ORDER BY id"
NOTES_SQL = "SELECT * FROM customer_interactions ORDER BY id"
LOG_SQL = "SELECT customer_id, note FROM customer_interactions ORDER BY id"


class UndoTest(PageTestCase):
    def check_after(self, page):
        self.assert_no_alert(page)

    def undo(self, page):
        page.d.find_element(By.CSS_SELECTOR, "#toast .toast-action").click()

    def test_a_tick_logs_the_task_keeps_its_row_and_can_be_undone(self):
        with self.page() as p:
            # Notes of someone else first, so that no contact's id is the id of a note logged here:
            # Ada's note will have Ben's id, and Ben's Cleo's.
            zed = p.store(name="Zed")
            for note in ("met", "called"):
                self.assertTrue(p.app.invoke("add_interaction", {"id": zed, "note": note, "clear": False})["ok"])
            overdue = local_date(days=-2)
            ada = p.store(name="Ada", next_action=overdue, next_action_note="renewal call")
            ben = p.store(name="Ben", next_action=local_date(days=-1), next_action_note="send the quote")
            cleo = p.store(name="Cleo", next_action=local_date(), next_action_note="")
            p.db("UPDATE customers SET updated_at = '2001-01-01 00:00:00'")
            before = p.db(CONTACT_SQL)
            p.reload()
            ticks = lambda: p.js(CARD_ROWS_JS, "oc--call")
            self.assertEqual(ticks(), [["Ada", False, "✓"], ["Ben", False, "✓"], ["Cleo", False, "✓"]])

            # Two clicks on Ada's ✓, the second well after the double-click time:
            # the row stays where it was, so the second click reaches nobody else.
            tick = p.row_button("oc--call", "Ada", TICK)
            ActionChains(p.d).move_to_element(tick).click().pause(0.8).click().perform()
            self.eventually(p.toast, "LoggedUndo")
            self.eventually(ticks, [["Ada", True, "Logged"], ["Ben", False, "✓"], ["Cleo", False, "✓"]])
            time.sleep(0.5)
            kept_log = [(zed, "met"), (zed, "called"), (ada, "Reached out: renewal call")]
            self.assertEqual(p.db(LOG_SQL), kept_log)
            self.assertEqual(p.db("SELECT id FROM customer_interactions WHERE customer_id = ?", ada), [(ben,)])
            self.assertEqual(p.db("SELECT next_action, next_action_note FROM customers WHERE id = ?", ada), [("", "")])
            self.assertEqual(p.today()["due"]["count"], "2")
            # A few seconds later the row goes.
            self.eventually(ticks, [["Ben", False, "✓"], ["Cleo", False, "✓"]])

            # Undo takes the note back and puts the follow-up back as it was.
            cases = [("Ben", ben, "Reached out: send the quote"), ("Cleo", cleo, "Reached out")]
            for name, contact, note in cases:
                with self.subTest(name=name):
                    p.row_button("oc--call", name, TICK).click()
                    self.eventually(p.toast, "LoggedUndo")
                    self.eventually(lambda: p.db("SELECT note FROM customer_interactions WHERE customer_id = ?",
                                                 contact), [(note,)])
                    self.undo(p)
                    self.eventually(p.toast, "Undone")
                    # That note gone, and only that one.
                    self.assertEqual(p.db(LOG_SQL), kept_log)
                    self.assertEqual([r for r in p.db(CONTACT_SQL) if r[0] == contact],
                                     [r for r in before if r[0] == contact])
                    self.eventually(lambda: [r[:2] for r in ticks()], [["Ben", False], ["Cleo", False]])
            self.assertEqual(p.today()["due"]["rows"][0][1], "send the quote · due yesterday")

    def test_a_deleted_contact_comes_back_with_its_id_and_every_note(self):
        with self.page() as p:
            p.store(name="Ann")
            maya = p.store(name="Maya Thornton", company="Acme", email="maya@example.com", phone="555 0100",
                           address="41 Main St\nSpringfield", tags="vip", notes="met at the fair",
                           next_action=local_date(days=3), next_action_note="renewal call")
            for i in range(34):
                answer = p.app.invoke("add_interaction", {"id": maya, "note": "note %d" % i, "clear": False})
                self.assertTrue(answer["ok"], answer)
            p.db("UPDATE customers SET created_at = '2024-05-05 10:00:00', updated_at = '2025-06-06 11:00:00'")
            p.db("UPDATE customers SET next_action_repeat = '3m', keep_in_touch_days = 90, "
                 "quiet_hidden_at = '2025-07-07 12:00:00' WHERE id = ?", maya)
            p.db("UPDATE customer_interactions SET created_at = '2025-01-01 09:00:00' WHERE id <= 10")
            contacts, notes = p.db(CONTACT_SQL), p.db(NOTES_SQL)
            p.reload()
            p.click("👥 Contacts")
            p.open_from_list("Maya Thornton")
            self.eventually(lambda: len(p.form()["log"]), LOG_FIRST_PAGE)

            p.click("Delete")
            self.eventually(lambda: p.question() is not None, True)
            p.d.find_element(By.CSS_SELECTOR, "#askModal button.btn-danger").click()
            self.eventually(p.toast, "DeletedUndo")
            self.assertEqual(p.db("SELECT COUNT(*) FROM customer_interactions"), [(0,)])
            self.eventually(lambda: [r[0] for r in p.list()["rows"]], ["Ann"])

            self.undo(p)
            self.eventually(p.toast, "Delete undone")
            self.assertEqual((p.db(CONTACT_SQL), p.db(NOTES_SQL)), (contacts, notes))
            self.eventually(lambda: [r[0] for r in p.list()["rows"]], ["Ann", "Maya Thornton"])
            # The placeholder the delete left gives way to the contact again.
            self.eventually(lambda: (p.current_id(), p.form()["fields"]["fName"], len(p.form()["log"])),
                            (maya, "Maya Thornton", 30))


if __name__ == "__main__":
    unittest.main()
