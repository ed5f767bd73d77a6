"""The program as a desktop program: keys, dialogs, first start, search, looks.

Keys are sent as a person sends them: WebDriver key actions for the page's
own keys, and real X key presses (xdotool) for the keys the window handles.
"""

import datetime
import os
import tempfile
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from support import CRM, AppProcess, PageTestCase, local_date, new_windows, windows_of, xdotool


class DesktopTest(PageTestCase):
    def test_keys_create_save_search_and_walk_the_rows(self):
        with self.page() as p:
            p.store(name="Bea", company="Bea Co", next_action="2000-01-01")
            p.store(name="Cy")
            p.reload()

            # Ctrl+N: a new contact with the cursor in Name; Enter in a one-line field saves.
            p.ctrl("n")
            self.eventually(p.focus, "#fName")
            self.assertEqual(p.view(), "contacts")
            p.keys("Ada", Keys.TAB, "Acme", Keys.ENTER)
            self.eventually(lambda: p.db("SELECT name, company FROM customers WHERE name = 'Ada'"), [("Ada", "Acme")])
            self.eventually(lambda: p.js("return document.getElementById('fNewNote') !== null;"), True)
            self.assertEqual(p.focus(), "#fCompany", "the save took the cursor out of its field")
            # Ctrl+S saves an edit; Enter in the note field logs the note and saves nothing else.
            p.keys(" Ltd")
            p.js("document.getElementById('fName').dataset.old = '1';")
            p.ctrl("s")
            self.eventually(lambda: p.db("SELECT company FROM customers WHERE name = 'Ada'"), [("Acme Ltd",)])
            self.eventually(lambda: p.js("return !document.getElementById('fName').dataset.old;"), True)
            # An edit left unsaved in Notes, then a note typed in the log field and Enter.
            p.type("fNotes", "not for saving")
            stored = p.db("SELECT * FROM customers WHERE name = 'Ada'")
            p.d.find_element(By.ID, "fNewNote").click()
            p.keys("a note", Keys.ENTER)
            self.eventually(lambda: p.form()["log"], ["a note"])
            self.eventually(lambda: p.db("SELECT note FROM customer_interactions"), [("a note",)])
            time.sleep(1)  # a save sent with the note would have landed by now
            self.assertEqual(p.db("SELECT * FROM customers WHERE name = 'Ada'"), stored)
            self.assertEqual(p.form()["fields"]["fNotes"], "not for saving")
            # Emptied again, so no unsaved change is asked about when another contact opens.
            p.d.find_element(By.ID, "fNotes").clear()

            # Ctrl+F from the Today view: the search box, in the Contacts view.
            p.button("📋 Today 1").click()
            p.ctrl("f")
            self.eventually(p.focus, "#searchInput")
            self.assertEqual(p.view(), "contacts")

            # Tab reaches the rows after the status tabs; the arrows move, Enter opens.
            p.keys(Keys.TAB, Keys.TAB, Keys.TAB, Keys.TAB, Keys.TAB)
            self.assertEqual(p.focus(), ".item Ada", "the open contact's row comes first in the Tab order")
            p.keys(Keys.ARROW_DOWN)
            self.assertEqual(p.focus(), ".item Bea")
            p.keys(Keys.ENTER)
            self.eventually(lambda: p.js("return document.getElementById('fName').value;"), "Bea")
            self.assertEqual(p.focus(), ".item Bea")
            p.keys(Keys.ARROW_DOWN, Keys.ARROW_DOWN, Keys.ARROW_UP, Keys.ARROW_UP, Keys.ARROW_UP, Keys.END)
            self.assertEqual(p.focus(), ".item Cy")
            p.keys(Keys.HOME, " ")
            self.eventually(lambda: p.js("return document.getElementById('fName').value;"), "Ada")
            # The focus ring shows where the keyboard is.
            self.assertNotEqual(p.js("return getComputedStyle(document.activeElement).outlineStyle;"), "none")

            # Today's rows: a Tab stop each, the arrows move between rows, Enter opens.
            p.store(name="Dee", next_action="2000-01-02")
            p.button("📋 Today 1").click()
            self.eventually(lambda: p.js("return document.querySelectorAll('#todayGrid .trow').length;"), 2)
            p.button("📋 Today 2").click()
            p.keys(Keys.TAB, Keys.TAB)
            self.assertEqual(p.focus(), ".trow__main Bea", "Tab after the view tabs reaches the first row")
            p.keys(Keys.ARROW_DOWN)
            self.assertEqual(p.focus(), ".trow__main Dee")
            p.keys(Keys.ENTER)
            self.eventually(lambda: [p.view(), p.js("return document.getElementById('fName').value;")],
                            ["contacts", "Dee"])

            # Escape closes the narrow layout's contacts drawer.
            p.js("document.querySelector('.drawer-btn').click();")
            self.assertTrue(p.js("return document.getElementById('sidebar').classList.contains('open');"))
            p.keys(Keys.ESCAPE)
            self.assertFalse(p.js("return document.getElementById('sidebar').classList.contains('open');"))

    def test_dialogs_hold_the_focus_and_close_on_escape_and_outside(self):
        with self.page() as p:
            # Business, in the top bar's main menu.
            p.click("Business")
            self.assertTrue(p.dialog_open("bizModal"))
            self.assertEqual(p.focus(), "#bizName")
            # Tab stays inside: five stops, then round again; Shift+Tab goes back round.
            stops = []
            for _ in range(6):
                p.keys(Keys.TAB)
                stops.append(p.focus())
            self.assertEqual(stops, ["#bizEmail", "#bizPhone", ".btn Cancel", ".btn Save", "#bizName", "#bizEmail"])
            back = []
            for _ in range(2):
                ActionChains(p.d).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
                back.append(p.focus())
            self.assertEqual(back, ["#bizName", ".btn Save"])

            p.keys(Keys.ESCAPE)
            self.assertFalse(p.dialog_open("bizModal"))
            self.assertEqual(p.focus(), "#menuBtn", "the focus did not go back to the opener")

            # A click outside the dialog cancels it; a drag from a field to outside does not.
            p.click("Business")
            p.keys("Typed")  # the first field's text is selected, as in a desktop dialog
            field = p.d.find_element(By.ID, "bizName")
            ActionChains(p.d).move_to_element(field).click_and_hold().move_by_offset(0, -250).release().perform()
            self.assertTrue(p.dialog_open("bizModal"))
            self.assertIsNone(p.question())
            ActionChains(p.d).move_to_element_with_offset(p.d.find_element(By.ID, "bizModal"), 0, -350) \
                .click().perform()
            # What was typed is asked about first, as Escape does.
            self.eventually(p.question_text, "Your business details have changes that are not saved.")
            p.click("Discard")
            self.assertFalse(p.dialog_open("bizModal"))
            self.assertEqual(p.db("SELECT name FROM business"), [("My Business",)])

            # Enter in a one-line field saves the dialog, and so does Ctrl+S.
            for key in ["enter", "ctrl+s"]:
                with self.subTest(key):
                    p.click("Business")
                    p.d.find_element(By.ID, "bizPhone").click()
                    p.keys(Keys.END, "1")
                    if key == "enter":
                        p.keys(Keys.ENTER)
                    else:
                        p.ctrl("s")
                    self.eventually(lambda: p.dialog_open("bizModal"), False)
                    self.assertEqual(p.focus(), "#menuBtn")
            # The cancelled "Typed" is gone: the dialog opens with the saved values.
            self.assertEqual(p.db("SELECT name, phone FROM business"), [("My Business", "11")])

            # Ctrl+?: the shortcuts, in a dialog of its own; Ctrl+N waits while a dialog is open.
            p.ctrl("?", shift=True)
            self.assertTrue(p.dialog_open("keysModal"))
            rows = p.js("return [...document.querySelectorAll('#keysModal tr')].map((r) => r.innerText.split('\\t'));")
            self.assertIn(["Ctrl + N", "New contact"], rows)
            self.assertIn(["Ctrl + ?", "Show these shortcuts"], rows)
            p.ctrl("n")
            self.assertEqual(p.view(), "today")
            p.keys(Keys.ESCAPE)
            self.assertFalse(p.dialog_open("keysModal"))

    def test_first_start_invites_the_first_contact(self):
        with tempfile.TemporaryDirectory(prefix="crm-e2e-first-") as tmp:
            people = os.path.join(tmp, "people.csv")
            with open(people, "w", encoding="utf-8") as f:
                f.write("Name,E-mail\nAnn,ann@example.com\n")
            with self.page(CRM_TEST_OPEN_PATH=people) as p:
                self.first_start(p)

    def first_start(self, p):
        grid = p.d.find_element(By.ID, "todayGrid")
        self.assertIn("Nobody to reach out to yet", grid.text)
        self.assertIn("a follow-up date you set comes due, or when 30 days pass without contact", grid.text)
        # A desktop program is clicked, not tapped.
        self.assertEqual(p.d.find_element(By.CLASS_NAME, "today-tip").text,
                         "Click ✉ to email, 📞 to call, or ✓ to log that you reached out (keeps your list honest). "
                         "On a row, T, W and M move its follow-up; Ctrl+? lists every key.")
        # Both empty places offer the contacts kept elsewhere beside the first one typed in.
        steps = "return [...document.querySelectorAll(arguments[0] + ' button')].map((b) => b.textContent);"
        for view, where in [("📋 Today 0", "#todayGrid .first-start"), ("👥 Contacts", "#contactList .empty-list")]:
            with self.subTest(where):
                p.button(view).click()
                self.assertEqual(p.js(steps, where), ["Add your first contact", "Import contacts…"])
                p.button("Import contacts…").click()
                self.eventually(lambda: p.dialog_open("importModal"), True)
                self.eventually(lambda: p.d.find_element(By.ID, "importGo").text, "Import 1 contact")
                p.click("Cancel")
                self.eventually(lambda: p.dialog_open("importModal"), False)
        p.button("📋 Today 0").click()
        p.button("Add your first contact").click()
        self.eventually(p.focus, "#fName")
        p.keys("Ada", Keys.ENTER)
        self.eventually(lambda: p.js("return document.querySelectorAll('#contactList .item').length;"), 1)
        p.d.find_element(By.ID, "searchInput").send_keys("zz")
        self.eventually(lambda: p.d.find_element(By.ID, "contactList").text, "No contacts match.")
        p.button("📋 Today 0").click()
        self.eventually(lambda: "No follow-ups due. Nice and clear." in grid.text, True)
        self.assertNotIn("Nobody to reach out to yet", grid.text)

    def test_labels_and_links_behave_as_a_program_not_a_web_page(self):
        with self.page() as p:
            p.button("👥 Contacts").click()
            p.button("+ Contact").click()
            self.eventually(p.focus, "#fName")
            style = ("const e = document.querySelector(arguments[0]); const c = getComputedStyle(e);"
                     "return [c.cursor, c.webkitUserSelect, c.webkitUserDrag];")
            # An arrow and no selection over text that is not typed in; an I-beam in fields.
            for selector in ["label[for=fName]", "h1, h2", ".btn", ".vtab"]:
                with self.subTest(selector):
                    cursor, select, _ = p.js(style, selector)
                    self.assertIn(cursor, ["default", "pointer"])
                    self.assertEqual(select, "none")
            self.assertEqual(p.js(style, "#fName")[:2], ["text", "text"])
            # Links cannot be dragged out of the window.
            for link in p.js("return [...document.querySelectorAll('a')].map((a, i) => i);"):
                self.assertEqual(p.js("return getComputedStyle(document.querySelectorAll('a')[arguments[0]])"
                                      ".webkitUserDrag;", link), "none")

    def test_search_ignores_case_and_accents_and_reads_phone_digits(self):
        with self.page() as p:
            for contact in [dict(name="François Dubois", company="Crème Brûlée SARL"),
                            dict(name="Ana Núñez", tags="Señora, VIP", phone="+1 (555) 010-2"),
                            dict(name="Zoë", email="ZOE@Example.com", phone="555 0199"),
                            dict(name="Bjørn", company="Ørsted")]:
                p.store(**contact)
            p.reload()
            p.button("👥 Contacts").click()
            cases = [
                # (typed, names listed)
                ("francois", ["François Dubois"]),
                ("FRANÇOIS", ["François Dubois"]),
                ("nunez", ["Ana Núñez"]),
                ("creme brulee", ["François Dubois"]),
                ("senora", ["Ana Núñez"]),
                ("zoe@", ["Zoë"]),
                ("ørsted", ["Bjørn"]),
                ("5550102", ["Ana Núñez"]),
                ("(555) 010", ["Ana Núñez"]),
                ("555", ["Ana Núñez", "Zoë"]),
                ("0199", ["Zoë"]),
                ("ana 555", []),  # letters and digits: the digits are not read as a phone number
            ]
            names = lambda: p.js("return [...document.querySelectorAll('#contactList .item-name span:first-child')]"  # noqa
                                 ".map((s) => s.textContent);")
            box = p.d.find_element(By.ID, "searchInput")
            for typed, expected in cases:
                with self.subTest(typed):
                    box.clear()
                    box.send_keys(typed)
                    self.eventually(names, expected)

    def test_today_keeps_its_dates_readable_at_the_minimum_size(self):
        with self.page() as p:
            p.store(name="Quentin Longname-Harrington", next_action="2000-01-01", email="q@example.com",
                    phone="555", next_action_note="call about renewing the annual maintenance contract")
            p.reload()
            window = p.app.window()
            xdotool("windowsize", "--sync", window, "820", "520")
            self.eventually(lambda: p.js("return window.innerWidth;"), 820)
            sub = p.js("const s = document.querySelector('#todayGrid .trow__sub');"
                       "return [s.textContent, s.scrollWidth <= s.clientWidth, s.getClientRects().length,"
                       " s.getBoundingClientRect().right <= s.closest('.oc').getBoundingClientRect().right];")
            late = (datetime.date.fromisoformat(local_date()) - datetime.date(2000, 1, 1)).days
            self.assertEqual(sub, ["call about renewing the annual maintenance contract · overdue %d days" % late,
                                   True, 1, True])
            self.assertGreater(p.js("return document.querySelector('#todayGrid .trow__sub').offsetHeight;"), 20,
                               "the sub-line did not wrap")

    def test_the_save_dialog_starts_in_documents_then_in_the_last_folder(self):
        with tempfile.TemporaryDirectory(prefix="crm-e2e-") as tmp:
            documents, other = os.path.join(tmp, "Documents"), os.path.join(tmp, "other")
            os.makedirs(documents)
            os.makedirs(other)
            os.makedirs(os.path.join(tmp, "config"))
            with open(os.path.join(tmp, "config", "user-dirs.dirs"), "w") as f:
                f.write('XDG_DOCUMENTS_DIR="%s"\n' % documents)
            with self.page(XDG_CONFIG_HOME=os.path.join(tmp, "config"), HOME=tmp) as p:
                p.store(name="Ada")
                pid = p.app.program_pid()
                main_window = windows_of(pid, ".")

                def export_typing(name):
                    p.js("window.exported = 'pending';"
                         "window.crmBridge.invoke('export_csv').then((v) => { window.exported = v; },"
                         "                                         (e) => { window.exported = e; });")
                    dialogs = new_windows(pid, main_window)
                    self.assertTrue(dialogs, "no save dialog appeared")
                    time.sleep(0.5)
                    xdotool("windowfocus", "--sync", dialogs[0])
                    xdotool("key", "ctrl+a")
                    xdotool("type", "--delay", "40", name)
                    # Typing a folder can open the chooser's completion list, whose
                    # first Return only takes the completion: press it again while
                    # the dialog is still there.
                    for _ in range(3):
                        if dialogs[0] not in windows_of(pid, "."):
                            break
                        xdotool("windowfocus", "--sync", dialogs[0])
                        xdotool("key", "Return")
                        time.sleep(2)
                    p.app.wait_for("return window.exported !== 'pending';")
                    return p.js("return window.exported;")

                self.assertEqual(export_typing("first.csv"), os.path.join(documents, "first.csv"))
                self.assertEqual(export_typing(os.path.join(other, "second.csv")), os.path.join(other, "second.csv"))
                self.assertEqual(export_typing("third.csv"), os.path.join(other, "third.csv"))

    def test_ctrl_w_and_ctrl_q_close_the_window(self):
        for key in ["ctrl+w", "ctrl+q"]:
            with self.subTest(key), tempfile.TemporaryDirectory(prefix="crm-e2e-") as home:
                with AppProcess(CRM, home) as app:
                    window = app.wait_for_window()
                    time.sleep(1)  # the page has the keyboard focus once it is drawn
                    xdotool("windowfocus", "--sync", window)
                    xdotool("key", key)
                    status, err = app.wait_for_exit(timeout=20)
                    self.assertEqual(status, 0, err)


if __name__ == "__main__":
    unittest.main()
