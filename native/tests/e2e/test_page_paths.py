"""The user's paths through the page, in the real window.

crm-automation is driven through WebDriver with the real commands on a real
crm.db in a temporary XDG_DATA_HOME. Contacts that a path needs ready-made are
stored through the bridge (and, for contacts gone quiet, given an old
created_at with sqlite3) before the page is loaded again; everything the path
is about is done with clicks and typing, and checked on screen and in crm.db.
"""

import os
import tempfile
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from support import APP_ID, PageTestCase, local_date, query, shown_date, xdotool, zone_off_utc

# The names of the list's rows that are at least partly in view, top to bottom.
VISIBLE_ROWS_JS = """
const box = document.getElementById('contactList').getBoundingClientRect();
return [...document.querySelectorAll('#contactList .item')]
  .filter((r) => { const b = r.getBoundingClientRect(); return b.bottom > box.top + 1 && b.top < box.bottom - 1; })
  .map((r) => r.querySelector('.item-name span').textContent);
"""

# The form field that shows each key of a contact.
FIELD_OF = {"name": "fName", "company": "fCompany", "email": "fEmail", "phone": "fPhone", "address": "fAddress",
            "tags": "fTags", "notes": "fNotes", "next_action_note": "fNextActionNote"}


class PagePathsTest(PageTestCase):
    def check_after(self, page):
        self.assertIsNone(page.js("return window.pwned;"), "page script ran code from contact data")
        self.assert_no_alert(page)

    def test_the_top_bar_keeps_one_row_and_its_main_menu_goes_by_keyboard_and_by_key(self):
        menu = "return document.getElementById('appMenu').hidden ? null : [...document.querySelectorAll" \
               "('#appMenu [role=menuitem]')].map((i) => i.innerText.replace(/\\s+/g, ' ').trim());"
        opened = "return [...document.querySelectorAll('.modal-bg.open')].map((m) => m.id);"
        with tempfile.TemporaryDirectory(prefix="crm-e2e-menu-") as tmp:
            people = os.path.join(tmp, "people.csv")
            with open(people, "w", encoding="utf-8") as f:
                f.write("Name\r\nBo Chan\r\n")
            with self.page(CRM_TEST_OPEN_PATH=people) as p:
                window = p.app.window()
                xdotool("windowsize", "--sync", window, "820", "520")
                self.eventually(lambda: p.js("return window.innerWidth;"), 820)
                # One row: the bar keeps its height, + Contact and the menu's button in sight.
                self.assertEqual(p.js("return document.querySelector('.topbar').getBoundingClientRect().height;"), 60)
                self.assertEqual(p.js("return [...document.querySelectorAll('.topbar-actions > button, .appmenu > button')]"
                                      ".filter((b) => b.getClientRects().length > 0).map((b) => b.textContent);"),
                                 ["+ Contact", "☰"])
                # F10 by the X server opens it on its first item, each item with its key; Escape closes it.
                xdotool("windowfocus", "--sync", window)
                xdotool("key", "F10")
                self.eventually(lambda: p.js(menu), ["Sync… F5", "Mail… Ctrl+M", "Import… Ctrl+I", "Export CSV Ctrl+E",
                                                     "Export vCard… Shift+Ctrl+E",
                                                     "Export for another program… Shift+Ctrl+G", "Backup… Ctrl+B",
                                                     "Business Ctrl+,", "Desktop notification…",
                                                     "Keyboard Shortcuts Ctrl+?"])
                self.assertEqual(p.focus(), "#syncBtn")
                p.keys(Keys.ARROW_UP)
                self.assertEqual(p.js("return document.activeElement.innerText.split('\\n')[0];"), "Keyboard Shortcuts")
                p.keys(Keys.ESCAPE)
                self.eventually(lambda: p.js(menu), None)
                self.assertEqual(p.focus(), "#menuBtn")
                # From its button: Down opens it, Enter chooses, and the dialog gives the focus back to the button.
                p.keys(Keys.ARROW_DOWN, Keys.ARROW_DOWN, Keys.ARROW_DOWN, Keys.ARROW_DOWN, Keys.ARROW_DOWN, Keys.ARROW_DOWN,
                       Keys.ARROW_DOWN)
                self.assertEqual(p.focus(), "#backupBtn")
                p.keys(Keys.ENTER)
                self.eventually(lambda: p.js(opened), ["backupModal"])
                self.assertIsNone(p.js(menu))
                p.keys(Keys.ESCAPE)
                self.eventually(lambda: p.js(opened), [])
                self.assertEqual(p.focus(), "#menuBtn")
                # Each action is reachable by its key without the menu.
                for key, dialog in (("b", "backupModal"), (",", "bizModal"), ("i", "importModal")):
                    with self.subTest(key=key):
                        p.ctrl(key)
                        self.eventually(lambda: p.js(opened), [dialog])
                        p.keys(Keys.ESCAPE)
                        self.eventually(lambda: p.js(opened), [])
                xdotool("windowfocus", "--sync", window)
                xdotool("key", "F5")
                self.eventually(lambda: p.js(opened), ["syncModal"])

    def test_a_company_on_its_own_is_added_by_hand_and_shown_by_its_company(self):
        with self.page() as p:
            p.store(name="Zed")
            p.reload()
            p.click("+ Contact")
            p.type("fCompany", "Acme Ltd")
            p.type("fEmail", "office@acme.example")
            p.click("Save Contact")
            self.expect_toast(p, "Contact saved")
            self.assertEqual(p.db("SELECT name, company FROM customers ORDER BY id"), [("Zed", ""), ("", "Acme Ltd")])
            # Listed by its company, in the company's place by name; asked about and deleted by it.
            self.eventually(lambda: [r[0::2] for r in p.list()["rows"]], [["Acme Ltd", "office@acme.example"],
                                                                            ["Zed", "—"]])
            p.type("fPhone", "555 0100")
            p.click("+ Contact")
            self.eventually(p.question_text, "Acme Ltd has changes that are not saved.")
            p.click("Discard")
            p.make_quiet(2)
            p.reload()
            self.eventually(lambda: p.today()["quiet"]["rows"][0][:2], ["Acme Ltd", "never contacted"])

    def test_create_edit_and_log_from_the_form(self):
        with self.page() as p:
            today = local_date()
            p.click("+ Contact")
            self.eventually(lambda: p.form()["cards"], ["Contact", "Follow-up reminder", "Notes"])
            self.assertEqual(p.form()["buttons"], ["Save Contact"])
            self.assertTrue(p.js("return document.getElementById('viewContacts').style.display === 'flex';"))

            p.type("fName", "   ")
            p.click("Save Contact")
            self.expect_toast(p, "Enter a name or a company")
            self.assertEqual(p.db("SELECT COUNT(*) FROM customers"), [(0,)])

            p.type("fName", "Zed Quinn")
            p.type("fCompany", "acme tools")
            p.type("fEmail", "zed@example.com")
            p.type("fPhone", "(555) 010-7788")
            p.type("fAddress", "1 Harbour Row")
            p.type("fTags", "vip, lead")
            p.set_date("fNextAction", today)
            p.type("fNextActionNote", "send the quote")
            p.type("fNotes", "met at the fair" + Keys.ENTER + "wants a quote")
            p.mark_form()
            p.click("Save Contact")
            self.expect_toast(p, "Contact saved")
            # Drawn again as a saved contact: the log card and all four buttons.
            self.eventually(p.form_redrawn, True)
            self.eventually(lambda: p.form()["cards"], ["Contact", "Follow-up reminder", "Notes", "Interaction log"])
            self.assertEqual(p.form()["buttons"], ["Save Contact", "Email", "Call", "Merge with…", "Delete"])
            self.eventually(p.list, {"all": "1", "due": "1", "empty": None,
                                     "rows": [["Zed Quinn", "today", "acme tools · vip, lead", True]]})
            self.assertEqual(
                p.db("SELECT name, company, email, phone, address, tags, notes, next_action, next_action_note "
                     "FROM customers"),
                [("Zed Quinn", "acme tools", "zed@example.com", "(555) 010-7788", "1 Harbour Row", "vip, lead",
                  "met at the fair\nwants a quote", today, "send the quote")])
            self.eventually(lambda: p.js("return document.getElementById('intBox').textContent;"),
                            "No interactions logged yet.")

            # Edit: a new company, and the follow-up cleared (what to do without a date is refused).
            p.type("fCompany", "Beta Ltd")
            p.set_date("fNextAction", "")
            p.d.find_element(By.ID, "fNextActionNote").clear()
            p.mark_form()
            p.click("Save Contact")
            self.expect_toast(p, "Contact saved")
            self.eventually(p.form_redrawn, True)
            self.eventually(p.list, {"all": "1", "due": "0", "empty": None,
                                     "rows": [["Zed Quinn", "", "Beta Ltd · vip, lead", True]]})
            self.assertEqual(p.db("SELECT company, next_action, notes FROM customers"),
                             [("Beta Ltd", "", "met at the fair\nwants a quote")])
            self.assertEqual(p.form()["fields"]["fNotes"], "met at the fair\nwants a quote")

            # Notes for the log: refused when blank, then with the button and with Enter.
            p.click("Log")
            self.expect_toast(p, "Write a note first")
            p.type("fNewNote", "Called about the quote")
            p.click("Log")
            self.expect_toast(p, "Logged")
            self.eventually(lambda: p.form()["log"], ["Called about the quote"])
            self.assertEqual(p.form()["fields"]["fNewNote"], "")
            p.type("fNewNote", "  Sent the invoice  " + Keys.ENTER)
            self.expect_toast(p, "Logged")
            self.eventually(lambda: p.form()["log"], ["Sent the invoice", "Called about the quote"])
            self.assertEqual(p.db("SELECT note FROM customer_interactions ORDER BY id"),
                             [("Called about the quote",), ("Sent the invoice",)])
            self.assertEqual(p.db("SELECT company, next_action FROM customers"), [("Beta Ltd", "")])

            # The drawer's opener belongs to the narrow layout; the wide one keeps the sidebar in place.
            self.assertEqual(p.js("return [getComputedStyle(document.querySelector('.drawer-btn')).display,"
                                  " getComputedStyle(document.getElementById('sidebar')).position];"),
                             ["none", "static"])

    def test_search_filter_sort_and_open_from_the_list(self):
        # The web view's default locale comes from LANG; in the C locale its
        # collation is ICU's POSIX one, with capitals before small letters.
        with self.page(LANG="en_US.UTF-8") as p:
            p.store(name="bob", company="Acme Tools", tags="lead")
            p.store(name="Ángel", email="angel@example.com", next_action=local_date(days=10))
            # The commands refuse a blank name; another tool may still have left one.
            nameless = p.store(name="nameless", tags="vip")
            p.db("UPDATE customers SET name = '' WHERE id = ?", nameless)
            carol = p.store(name="Carol", company="Zeta", phone="555 0199", next_action=local_date(days=-1))
            p.store(name="bob", company="Bobcat Ltd")
            p.store(name="Alice", company="acme corp", next_action=local_date())
            p.reload()
            p.click("👥 Contacts")

            names = lambda: [r[0] + " " + r[2] for r in p.list()["rows"]]  # noqa: E731
            rows = [["(no name)", "", "— · vip", False],
                    ["Alice", "today", "acme corp", False],
                    ["Ángel", shown_date(local_date(days=10)), "angel@example.com", False],
                    ["bob", "", "Acme Tools · lead", False],
                    ["bob", "", "Bobcat Ltd", False],
                    ["Carol", "overdue", "Zeta", False]]
            self.eventually(p.list, {"all": "6", "due": "3", "empty": None, "rows": rows})

            cases = [
                # (search text as typed, rows shown by name and second line)
                ("ACME", ["Alice acme corp", "bob Acme Tools · lead"]),
                ("tools acme", ["bob Acme Tools · lead"]),     # words in any order
                ("vip", ["(no name) — · vip"]),
                ("ANGEL@", ["Ángel angel@example.com"]),
                ("0199", ["Carol Zeta"]),                       # digits alone match the phone's digits
                ("Zeta 0199", []),
            ]
            for text, expected in cases:
                with self.subTest(search=text):
                    p.type("searchInput", text)
                    self.eventually(names, expected)
                    self.assertEqual((p.list()["all"], p.list()["due"]), ("6", "3"))
            self.assertEqual(p.list()["empty"], "No contacts match.")
            p.type("searchInput", Keys.BACKSPACE * 9, clear=False)
            self.eventually(lambda: len(p.list()["rows"]), 6)

            p.click("Follow-ups 3")
            # Soonest first in place of the name.
            self.eventually(names, ["Carol Zeta", "Alice acme corp", "Ángel angel@example.com"])
            Select(p.d.find_element(By.ID, "sortSel")).select_by_visible_text("Recently added")
            self.eventually(names, ["Alice acme corp", "Carol Zeta", "Ángel angel@example.com"])
            p.click("All 6")
            self.eventually(names, ["Alice acme corp", "bob Bobcat Ltd", "Carol Zeta", "(no name) — · vip",
                                    "Ángel angel@example.com", "bob Acme Tools · lead"])
            self.assertEqual(p.js("return [...document.querySelectorAll('.status-tab.active')]"
                                  ".map((t) => t.dataset.f);"), ["all"])

            p.open_from_list("Carol")
            self.eventually(lambda: p.form()["fields"]["fName"], "Carol")
            fields = p.form()["fields"]
            self.assertEqual((fields["fCompany"], fields["fPhone"], fields["fNextAction"]),
                             ("Zeta", "555 0199", local_date(days=-1)))
            self.assertEqual([r for r in p.list()["rows"] if r[3]], [["Carol", "overdue", "Zeta", True]])
            self.assertEqual(p.current_id(), carol)

    def test_a_long_list_is_virtual_and_shows_any_position_at_once(self):
        with self.page() as p:
            p.db("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                 "INSERT INTO customers (name, company, next_action) "
                 "SELECT printf('c%03d', i), 'Co', CASE WHEN i % 4 = 0 THEN '2000-01-01' ELSE '' END FROM n")
            p.reload()
            p.click("👥 Contacts")
            self.eventually(lambda: (p.list()["all"], p.list()["due"]), ("400", "100"))
            shown = VISIBLE_ROWS_JS
            # From the first drawing the scroll range stands for all 400 rows, while few are in the document.
            geometry = p.js("const b = document.getElementById('contactList');"
                            "const r = b.querySelector('.item').getBoundingClientRect().height;"
                            "return [b.scrollHeight, r, b.querySelectorAll('.item').length];")
            self.assertEqual(geometry[0], 400 * geometry[1])
            self.assertLess(geometry[2], 60)
            self.assertEqual(p.js(shown)[0], "c001")

            cases = [
                # (where the list is moved to, how, the row in view at the top (0) or bottom (-1))
                ("the End key", lambda: (p.open_from_list("c002"),
                                         self.eventually(lambda: p.form()["fields"]["fName"], "c002"),
                                         p.d.switch_to.active_element.send_keys(Keys.END)), -1, "c400"),
                ("the middle", lambda: p.js("document.getElementById('contactList').scrollTop = 200 * arguments[0];",
                                            geometry[1]), 0, "c201"),
                ("the top", lambda: p.js("document.getElementById('contactList').scrollTop = 0;"), 0, "c001"),
            ]
            for where, move, end, name in cases:
                with self.subTest(where=where):
                    move()
                    self.eventually(lambda: (p.js(shown) or [None])[end], name, timeout=5)
                    rows = p.js(shown)
                    self.assertEqual(rows, ["c%03d" % i for i in range(int(rows[0][1:]), int(rows[-1][1:]) + 1)])
            # A contact far down opened from Today: the list shows its row, marked.
            p.click("📋 Today 100")
            p.row_button("oc--call", "c400").click()
            self.eventually(lambda: p.form()["fields"]["fName"], "c400")
            self.eventually(lambda: [r for r in p.list()["rows"] if r[3]], [["c400", "overdue", "Co", True]])
            self.assertIn("c400", p.js(shown))
            p.js("document.getElementById('contactList').scrollTop = 0;")
            self.eventually(lambda: (p.js(shown) or [None])[0], "c001", timeout=5)
            # The overdue chip follows its contact wherever it is drawn.
            self.assertEqual([r[1] for r in p.list()["rows"] if r[0] == "c004"], ["overdue"])
            # A search redraws from the top.
            p.type("searchInput", "c39")
            self.eventually(lambda: [r[0] for r in p.list()["rows"]], ["c%03d" % i for i in range(390, 400)])

    def test_delete_cancelled_then_confirmed(self):
        with self.page() as p:
            keep = p.store(name="Keep Me")
            gone = p.store(name="Gone Soon", company="Temp Co")
            self.assertTrue(p.app.invoke("add_interaction", {"id": gone, "note": "hello", "clear": False})["ok"])
            p.reload()
            p.click("👥 Contacts")
            p.open_from_list("Gone Soon")
            self.eventually(lambda: p.form()["log"], ["hello"])

            p.click("Delete")
            self.eventually(p.question_text, "Delete Gone Soon and their 1 note?")
            p.click("Cancel")
            time.sleep(0.3)
            self.assertEqual(p.form()["fields"]["fName"], "Gone Soon")
            self.assertEqual(p.db("SELECT id FROM customers ORDER BY id"), [(keep,), (gone,)])

            p.click("Delete")
            self.eventually(p.question_text, "Delete Gone Soon and their 1 note?")
            p.d.find_element(By.CSS_SELECTOR, "#askModal button.btn-danger").click()
            self.expect_toast(p, "DeletedUndo")
            self.assertIn("Contact deleted", p.d.find_element(By.ID, "mainArea").text)
            self.assertEqual(p.list()["rows"], [["Keep Me", "", "—", False]])
            self.assertEqual(p.db("SELECT id FROM customers"), [(keep,)])
            self.assertEqual(p.db("SELECT COUNT(*) FROM customer_interactions"), [(0,)])
            self.assertIsNone(p.current_id())

    def test_today_rows_touches_and_opening_a_contact(self):
        # The page runs in a zone whose date is not UTC's: the list's chips must
        # still agree with the native due rule, which uses the local date.
        zone = zone_off_utc()
        with self.page(TZ=zone) as p:
            yesterday, today = local_date(zone, -1), local_date(zone)
            p.store(name="Ada", email="ada@example.com", phone="555-0100", next_action=yesterday,
                    next_action_note="renewal call")
            p.store(name="Ben", next_action=today)
            cleo = p.store(name="Cleo", company="Cleo Co", email="   ")
            dov = p.store(name="Dov", phone="555-0101", next_action=today, next_action_note="check in")
            p.store(name="Eve", next_action=local_date(zone, 1))
            p.make_quiet(cleo)
            p.make_quiet(dov)
            p.reload()

            log = "Log that you reached out"
            report = p.today()
            self.assertEqual(report["badge"], "3")
            self.assertEqual(report["due"]["count"], "3")
            self.assertEqual(sorted(report["due"]["rows"]),
                             [["Ada", "renewal call · due yesterday", ["Email", "Call", log]],
                              ["Ben", "due today", [log]],
                              ["Dov", "check in · due today", ["Call", log]]])
            self.assertEqual(report["quiet"], {"count": "2", "empty": None, "rows": [
                ["Cleo", "Cleo Co · never contacted", ["Email", log]],
                ["Dov", "never contacted", ["Call", log]]]})
            self.assertEqual(p.list()["rows"], [["Ada", "overdue", "ada@example.com", False],
                                                ["Ben", "today", "—", False],
                                                ["Cleo", "", "Cleo Co", False],
                                                ["Dov", "today", "555-0101", False],
                                                ["Eve", shown_date(local_date(zone, 1)), "—", False]])

            p.row_button("oc--cold", "Cleo", "Email").click()
            self.expect_toast(p, "No email on file")

            # ✓ on a quiet row logs only: Dov leaves "Gone quiet" and stays due.
            p.row_button("oc--cold", "Dov", log).click()
            self.expect_toast(p, "LoggedUndo")
            self.eventually(lambda: [r[0] for r in p.today()["quiet"]["rows"]], ["Cleo"])
            self.assertIn("Dov", [r[0] for r in p.today()["due"]["rows"]])
            self.assertEqual(p.db("SELECT next_action FROM customers WHERE id = ?", dov), [(today,)])

            # ✓ on a follow-up row also clears the follow-up.
            p.row_button("oc--call", "Dov", log).click()
            self.expect_toast(p, "LoggedUndo")
            self.eventually(lambda: sorted(r[0] for r in p.today()["due"]["rows"]), ["Ada", "Ben"])
            self.assertEqual(p.today()["badge"], "2")
            self.eventually(lambda: p.list()["due"], "3")
            self.assertEqual(p.db("SELECT note, customer_id FROM customer_interactions ORDER BY id"),
                             [("Reached out", dov), ("Reached out: check in", dov)])
            self.assertEqual(p.db("SELECT next_action FROM customers WHERE id = ?", dov), [("",)])
            # The row buttons act alone: the click does not also open the contact.
            self.assertEqual(p.hook("state"), {"view": "today", "currentId": None})

            p.row_button("oc--call", "Ada").click()
            self.eventually(lambda: p.form()["fields"]["fName"], "Ada")
            self.assertEqual([p.view()] + p.js("return [document.getElementById('viewContacts').style.display,"
                                             " document.querySelector('.vtab.active').dataset.view];"),
                             ["contacts", "flex", "contacts"])
            self.assertEqual(p.form()["fields"]["fNextActionNote"], "renewal call")

            p.click("📋 Today 2")
            self.assertTrue(p.js("return document.getElementById('viewToday').classList.contains('show');"))

    def test_a_long_today_card_draws_every_row_in_order_and_the_keys_reach_them(self):
        # A card shows about eight rows; the others are drawn after the frame.
        with self.page() as p:
            p.db("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
                 "INSERT INTO customers (name, next_action) SELECT printf('d%02d', i), '2000-01-01' FROM n")
            p.reload()
            all_rows = ["d%02d" % i for i in range(1, 31)]
            self.eventually(lambda: [r[0] for r in p.today()["due"]["rows"]], all_rows)
            self.assertEqual(p.today()["due"]["count"], "30")
            p.button("📋 Today 30").click()
            p.keys(Keys.TAB, Keys.TAB)
            self.assertEqual(p.focus(), ".trow__main d01")
            for name in all_rows[1:]:
                p.keys(Keys.ARROW_DOWN)
                self.assertEqual(p.focus(), ".trow__main " + name)

    def test_business_dialog_cancel_and_save(self):
        with self.page() as p:
            visible = lambda: p.dialog_open("bizModal")  # noqa: E731
            p.click("Business")
            self.assertTrue(visible())
            self.assertEqual(p.d.find_element(By.ID, "bizName").get_property("value"), "My Business")
            p.type("bizName", "Brindle Bakes")
            p.click("Cancel")
            self.assertFalse(visible())
            self.assertEqual(p.db("SELECT name, email, phone FROM business"), [("My Business", "", "")])

            # Opening again shows the saved values, not what was cancelled: at every opening.
            p.click("Business")
            self.assertEqual(p.d.find_element(By.ID, "bizName").get_property("value"), "My Business")
            p.type("bizName", "Brindle Bakes")
            p.type("bizEmail", "hello@brindle.example")
            p.type("bizPhone", "555-0142")
            p.click("Save")
            self.expect_toast(p, "Saved")
            self.assertFalse(visible())
            self.assertEqual(p.db("SELECT name, email, phone FROM business"),
                             [("Brindle Bakes", "hello@brindle.example", "555-0142")])

    def test_export_to_a_chosen_path_cancelled_and_failed(self):
        with tempfile.TemporaryDirectory(prefix="crm-e2e-export-") as tmp:
            chosen = os.path.join(tmp, "contacts.csv")
            cases = [
                # (the save dialog's answer, toast, file written)
                (chosen, "Saved: " + chosen, chosen),
                ("", "Export cancelled", None),
                (os.path.join(tmp, "no such folder", "contacts.csv"),
                 "Export failed: No such file or directory (os error 2)", None),
            ]
            for answer, toast, written in cases:
                with self.subTest(answer=answer), self.page(CRM_TEST_SAVE_PATH=answer) as p:
                    p.store(name="Smith, John", email="john@example.com")
                    p.click("👥 Contacts")
                    p.click("Export CSV")
                    self.expect_toast(p, toast)
                    self.assertEqual(p.view(), "contacts")
                    if written:
                        with open(written, "rb") as f:
                            self.assertEqual(f.read(), b"Name,Company,Email,Phone,Address,Tags,Next Action,"
                                                       b"Next Action Note,Notes\r\n"
                                                       b"\"Smith, John\",,john@example.com,,,,,,\r\n")
            self.assertEqual(os.listdir(tmp), ["contacts.csv"])

    def test_an_export_onto_the_store_is_refused_and_the_store_goes_on(self):
        with tempfile.TemporaryDirectory(prefix="crm-e2e-export-") as tmp:
            home = os.path.join(tmp, "home")
            data = os.path.join(home, APP_ID)
            for name in ("crm.db", "crm.db-journal"):
                with self.subTest(name=name), self.page(home, CRM_TEST_SAVE_PATH=os.path.join(data, name)) as p:
                    if name == "crm.db":
                        p.store(name="Kept")
                    p.click("Export CSV")
                    self.expect_toast(p, "Export failed: cannot write over the program's own store (%s): "
                                         "choose another name or folder" % name)
                    self.assertEqual([n for n in os.listdir(data) if n.startswith("crm")], ["crm.db"])
            # The next start finds everything as it was.
            with self.page(home) as p:
                self.assertEqual(query(os.path.join(data, "crm.db"), "SELECT name FROM customers"), [("Kept",)])
                p.click("👥 Contacts")
                self.eventually(lambda: [row[0] for row in p.list()["rows"]], ["Kept"])

    def test_markup_in_contact_data_shows_as_text(self):
        contact = {
            "name": '<img src=x onerror="window.pwned=1">',
            "company": '" onclick="window.pwned=2" x="',
            "email": '"><svg onload=window.pwned=3>',
            "phone": "' onmouseover='window.pwned=4",
            "address": "&amp; &lt;b&gt;",
            "tags": "<b>bold</b>",
            "notes": "</textarea><img src=x onerror=window.pwned=5>",
            "next_action_note": "<script>window.pwned=6</script>",
        }
        note = "<img src=x onerror=window.pwned=7>"
        with tempfile.TemporaryDirectory(prefix="crm-e2e-xss-") as tmp:
            path = os.path.join(tmp, "<img src=x onerror=window.pwned=8>.csv")
            zone = zone_off_utc()
            with self.page(CRM_TEST_SAVE_PATH=path, TZ=zone) as p:
                today = local_date(zone)
                cid = p.store(next_action=today, **contact)
                self.assertTrue(p.app.invoke("add_interaction", {"id": cid, "note": note, "clear": False})["ok"])
                p.db("UPDATE customer_interactions SET created_at = datetime('now', '-60 days')")
                p.make_quiet(cid)
                p.reload()

                report = p.today()
                self.assertEqual(report["due"]["rows"], [[contact["name"],
                                                          contact["next_action_note"] + " · due today",
                                                          ["Email", "Call", "Log that you reached out"]]])
                self.assertEqual([r[:2] for r in report["quiet"]["rows"]],
                                 [[contact["name"], contact["company"] + " · no contact for 60 days (every 30)"]])
                self.assertEqual(p.list()["rows"], [[contact["name"], "today",
                                                     contact["company"] + " · " + contact["tags"], False]])

                p.row_button("oc--call", contact["name"]).click()
                self.eventually(lambda: p.form()["log"], [note])
                fields = p.form()["fields"]
                self.assertEqual({key: fields[field] for key, field in FIELD_OF.items()}, contact)

                p.click("Export CSV")
                self.expect_toast(p, "Saved: " + path)
                self.assertEqual(p.js("return document.getElementById('toast').children.length;"), 0)
                self.assertEqual(p.js("return document.querySelectorAll('img, svg, b, script:not([src])').length;"), 0)


if __name__ == "__main__":
    unittest.main()
