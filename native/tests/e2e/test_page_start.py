"""The page's start: Today is drawn before the contact list, and whatever the
user does before the list is drawn sees the whole list.

crm-automation is driven through WebDriver on a real crm.db. The store is big
enough (100,000 contacts), and each start follows a write by another program,
so that the list's index is made again and its answer is still on its way, or
not yet drawn, when Today's rows appear; each start is caught at that moment by
a script that polls between the page's tasks and makes the user's first move
there, in the same task.
"""

import time
import unittest

from selenium.webdriver.common.keys import Keys

from support import PageTestCase

CONTACTS = 100000

# Waits for Today's first row, then runs the move (a function body) at once.
# Returns the list's count as shown just before the move, and the moment's state.
FIRST_MOVE_JS = """
const [move, done] = arguments;
const moves = {
  contactsTab: () => document.querySelector('.vtab[data-view="contacts"]').click(),
  ctrlF: () => document.dispatchEvent(new KeyboardEvent('keydown', {key: 'f', ctrlKey: true, bubbles: true})),
  newContact: () => [...document.querySelectorAll('.topbar button')].find((b) => b.textContent === '+ Contact').click(),
};
(function poll() {
  if (document.querySelector('#todayGrid .trow') === null) return setTimeout(poll, 0);
  const before = document.getElementById('cAll').textContent;
  moves[move]();
  done({before: before, all: document.getElementById('cAll').textContent,
        box: document.getElementById('contactList').textContent,
        first: [...document.querySelectorAll('#contactList .item-name span:first-child')].slice(0, 3).map((s) => s.textContent)});
})();
"""

# The moves of FIRST_MOVE_JS, by name (the page's policy allows no eval of a move's text).
CONTACTS_TAB = "contactsTab"
CTRL_F = "ctrlF"
NEW_CONTACT = "newContact"

# The page asks for the list's index a second after its first frame (list.js).
INDEX_ASKED_S = 1.5


class PageStartTest(PageTestCase):
    def start_and_move(self, p, move):
        """Starts the page again and makes the move as soon as Today shows a row, before the
        list is drawn. At that moment the list's answer may be in or not: the move shows the
        whole list at once, or says "Loading…" until the answer comes, never an empty list."""
        for _ in range(10):
            # The index made now, after the page's own ask for it a second after its first frame
            # (making it holds the store), then another program's commit: it is made again for the
            # first rows.
            time.sleep(INDEX_ASKED_S)
            p.app.invoke("list_window", {"limit": 0})
            p.db("UPDATE customers SET company = company WHERE id = 1")
            p.d.refresh()
            moment = p.d.execute_async_script(FIRST_MOVE_JS, move)
            if moment["before"] != "0":
                continue  # the list was drawn already: another start
            if moment["box"] == "Loading…":
                self.assertEqual(moment["all"], "0")
            else:
                self.assertEqual((moment["all"], moment["first"]),
                                 (str(CONTACTS), ["c000001", "c000002", "c000003"]))
            return moment
        self.fail("the list was drawn before Today's rows in 10 starts out of 10")

    def test_what_the_user_does_before_the_list_is_drawn_sees_the_whole_list(self):
        with self.page() as p:
            p.db("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                 "INSERT INTO customers (name, company, next_action) SELECT printf('c%06d', i), 'Co', "
                 "CASE WHEN i % 100 = 0 THEN '2000-01-01' ELSE '' END FROM n", CONTACTS)
            all_, due = str(CONTACTS), str(CONTACTS // 100)
            names = lambda: [r[0] for r in p.list()["rows"]]  # noqa: E731

            with self.subTest("the Contacts tab"):
                self.start_and_move(p, CONTACTS_TAB)
                self.eventually(lambda: (p.list()["all"], p.list()["due"], names()[:3]),
                                (all_, due, ["c000001", "c000002", "c000003"]))

            with self.subTest("a search typed at once finds in the whole list"):
                self.start_and_move(p, CTRL_F)
                self.eventually(p.focus, "#searchInput")
                p.keys("c09999")
                self.eventually(names, ["c099990", "c099991", "c099992", "c099993", "c099994", "c099995", "c099996",
                                        "c099997", "c099998", "c099999"])
                self.assertEqual((p.list()["all"], p.list()["due"]), (all_, due))

            with self.subTest("a contact saved at once joins the whole list and stays after the list is drawn"):
                self.start_and_move(p, NEW_CONTACT)
                self.eventually(p.focus, "#fName")
                p.keys("zz new", Keys.ENTER)
                self.expect_toast(p, "Contact saved")
                self.eventually(lambda: p.list()["all"], str(CONTACTS + 1))
                p.type("searchInput", "zz")
                self.eventually(names, ["zz new"])
                self.assertEqual(p.form()["fields"]["fName"], "zz new")

    def test_empty_cards_wait_for_the_list_and_never_invite_a_store_with_contacts(self):
        cases = [
            # (contacts stored, none due or quiet; what Today shows)
            ([], ["Nobody to reach out to yet"]),
            (["Ada"], ["No follow-ups due. Nice and clear.", "Everyone's been contacted recently."]),
        ]
        for names, shown in cases:
            with self.subTest(stored=names), self.page() as p:
                for name in names:
                    p.store(name=name)
                p.reload()
                texts = p.js("return [...document.querySelectorAll('#todayGrid h2, #todayGrid .oc__empty')]"
                             ".map((e) => e.textContent);")
                self.assertEqual(texts, shown)


if __name__ == "__main__":
    unittest.main()
