"""The page never loses what the user typed or meant, in the real window.

Unsaved edits are asked about before anything replaces the form (another
contact, a new one, closing the window); a double click on a Today row acts
once; a half-typed date is refused; the context menu offers nothing that
reloads; times show in the user's zone; an address that cannot be opened is
reported; the delete question is the program's own; Escape in the Business dialog and
Backup…, Restore… or Import… ask about typing not yet saved. (That the Business dialog
shows what is saved at every opening is in test_page_paths.py.)
"""

import ctypes
import datetime
import os
import tempfile
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from support import APP_ID, PageTestCase, local_date, query, xdotool

LOG_TIMES_JS = "return [...document.querySelectorAll('#intBox .log-row .when')].map((w) => w.textContent);"


def close_window(window):
    """Asks the window to close as a window manager does (WM_DELETE_WINDOW)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    assert display, "no X display"
    try:
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


class KeepsWorkTest(PageTestCase):
    def check_after(self, page):
        self.assert_no_alert(page)

    def test_unsaved_edits_are_asked_about_before_the_form_is_replaced(self):
        with self.page() as p:
            ada = p.store(name="Ada", company="Old Co", next_action=local_date(days=-1))
            ben = p.store(name="Ben")
            p.reload()
            p.click("👥 Contacts")
            p.open_from_list("Ada")
            self.eventually(lambda: p.form()["fields"]["fName"], "Ada")

            # Opening and then leaving without a change asks nothing.
            p.open_from_list("Ben")
            self.eventually(lambda: p.form()["fields"]["fName"], "Ben")
            self.assertIsNone(p.question())
            p.open_from_list("Ada")
            self.eventually(lambda: p.form()["fields"]["fName"], "Ada")

            asked = {"title": "Unsaved changes", "text": "Ada has changes that are not saved.",
                     "buttons": ["Keep editing", "Discard", "Save and continue"], "focused": "Keep editing"}
            ways = [
                # (how the user leaves the form, how the question is answered)
                ("a list row", lambda: p.open_from_list("Ben"), Keys.ESCAPE),
                ("+ Contact", lambda: p.click("+ Contact"), Keys.ENTER),
                ("a Today row", lambda: (p.click("📋 Today 1"), p.row_button("oc--call", "Ada").click()),
                 Keys.ESCAPE),
            ]
            p.type("fCompany", "New Co")
            for way, leave, key in ways:
                with self.subTest(way=way):
                    leave()
                    self.eventually(p.question, asked)
                    # Keep editing is the default: Enter and Escape both keep the typing.
                    p.d.switch_to.active_element.send_keys(key)
                    self.eventually(p.question, None)
                    self.assertEqual((p.form()["fields"]["fName"], p.form()["fields"]["fCompany"]), ("Ada", "New Co"))
                    self.assertEqual(p.current_id(), ada)
            self.assertEqual(p.db("SELECT company FROM customers WHERE id = ?", ada), [("Old Co",)])

            # Discard: Ben opens and Ada keeps what was stored.
            p.open_from_list("Ben")
            self.eventually(lambda: p.question() is not None, True)
            p.click("Discard")
            self.eventually(lambda: p.form()["fields"]["fName"], "Ben")
            self.assertEqual(p.db("SELECT company FROM customers WHERE id = ?", ada), [("Old Co",)])

            # Save and continue: Ben's notes are stored, then the new form opens.
            p.type("fNotes", "call back in May")
            p.click("+ Contact")
            self.eventually(p.question_text, "Ben has changes that are not saved.")
            p.click("Save and continue")
            self.eventually(lambda: p.form()["cards"], ["Contact", "Follow-up reminder", "Notes"])
            self.assertEqual(p.db("SELECT notes FROM customers WHERE id = ?", ben), [("call back in May",)])

            # A new contact counts as changed once anything is typed; a save
            # that fails keeps everything typed, and so does a failed
            # "Save and continue".
            p.type("fName", "Cleo")
            p.type("fTags", "vip")
            p.open_from_list("Ada")
            self.eventually(p.question_text, "Cleo has changes that are not saved.")
            p.click("Keep editing")
            p.fail("save_contact", "disk full")
            p.click("Save Contact")
            self.eventually(p.toast, "disk full")
            p.open_from_list("Ada")
            self.eventually(lambda: p.question() is not None, True)
            p.click("Save and continue")
            self.eventually(p.toast, "disk full")
            self.assertIsNone(p.question())
            self.assertEqual((p.form()["fields"]["fName"], p.form()["fields"]["fTags"]), ("Cleo", "vip"))
            self.assertIsNone(p.current_id())
            self.assertEqual(p.db("SELECT COUNT(*) FROM customers"), [(2,)])

    def test_escape_in_the_business_dialog_asks_about_unsaved_edits(self):
        with self.page() as p:
            self.assertTrue(p.app.invoke("save_business", {"business": {"name": "Brindle", "email": "",
                                                                        "phone": ""}})["ok"])
            p.reload()
            stored = lambda: p.db("SELECT name, phone FROM business")
            # Nothing typed: Escape closes at once.
            p.click("Business")
            self.assertTrue(p.dialog_open("bizModal"))
            p.keys(Keys.ESCAPE)
            self.eventually(lambda: p.dialog_open("bizModal"), False)
            self.assertIsNone(p.question())

            asked = {"title": "Unsaved changes", "text": "Your business details have changes that are not saved.",
                     "buttons": ["Keep editing", "Discard", "Save and continue"], "focused": "Keep editing"}
            p.click("Business")
            p.type("bizPhone", "555 0100")
            cases = [
                # (the answer, the key or button that gives it, the dialog open after it, the stored row)
                ("keep editing", Keys.ESCAPE, True, ("Brindle", "")),
                ("discard", "Discard", False, ("Brindle", "")),
                ("save and continue", "Save and continue", False, ("Brindle", "555 0100")),
            ]
            for answer, how, still_open, row in cases:
                with self.subTest(answer=answer):
                    if not p.dialog_open("bizModal"):
                        p.click("Business")
                        p.type("bizPhone", "555 0100")
                    p.keys(Keys.ESCAPE)
                    self.eventually(p.question, asked)
                    if how == Keys.ESCAPE:
                        p.keys(how)
                    else:
                        p.click(how)
                    self.eventually(p.question, None)
                    self.eventually(lambda: p.dialog_open("bizModal"), still_open)
                    self.assertEqual(stored(), [row])
            # The page's copy took the saved value: the dialog opens with it.
            p.click("Business")
            self.assertEqual(p.js("return document.getElementById('bizPhone').value;"), "555 0100")

    def test_backup_and_restore_ask_about_unsaved_edits_before_the_file_is_chosen(self):
        with tempfile.TemporaryDirectory(prefix="crm-e2e-backup-") as tmp:
            backup = os.path.join(tmp, "backup.db")
            home = os.path.join(tmp, "home")
            with self.page(home, CRM_TEST_SAVE_PATH=backup, CRM_TEST_OPEN_PATH=backup) as p:
                ada = p.store(name="Ada", phone="555 0001")
                p.reload()
                p.click("👥 Contacts")
                p.open_from_list("Ada")
                self.eventually(lambda: p.form()["fields"]["fName"], "Ada")
                kept = lambda: sorted(os.listdir(tmp)) + sorted(n for n in os.listdir(os.path.join(home, APP_ID))
                                                                if n.startswith("crm-before-restore-"))
                phone = lambda: p.form()["fields"]["fPhone"]
                for button in ("Back up…", "Restore…"):
                    with self.subTest(button=button):
                        # Keep editing: no file is asked for, nothing is written.
                        p.type("fPhone", "555 0002")
                        p.click("Backup…")
                        p.click(button)
                        self.eventually(p.question_text, "Ada has changes that are not saved.")
                        self.assertEqual(kept(), ["home"])
                        p.click("Keep editing")
                        self.eventually(p.question, None)
                        time.sleep(0.5)
                        self.assertEqual(kept(), ["home"])
                        self.assertEqual(phone(), "555 0002")

                # Save and continue: the backup holds the edit.
                p.click("Backup…")
                p.click("Back up…")
                self.eventually(lambda: p.question() is not None, True)
                p.click("Save and continue")
                self.eventually(p.toast, "Backup saved: " + backup)
                self.assertEqual(query(backup, "SELECT phone FROM customers"), [("555 0002",)])
                self.assertEqual(phone(), "555 0002")

                # Discard: the restore goes ahead and the form shows what it brought back.
                p.type("fPhone", "555 0003")
                p.click("Backup…")
                p.click("Restore…")
                self.eventually(lambda: p.question() is not None, True)
                p.click("Discard")
                # Then the file's contents beside what is here, and the question whether to replace.
                self.eventually(lambda: p.js("return document.getElementById('restoreModal').classList.contains('open');"),
                                True)
                p.click("Replace")
                self.eventually(lambda: (p.toast() or "").startswith("Restored 1 contact."), True)
                self.eventually(phone, "555 0002")
                self.assertIsNone(p.question())
                self.assertEqual(p.db("SELECT phone FROM customers WHERE id = ?", ada), [("555 0002",)])

    def test_import_asks_about_unsaved_edits_before_the_file_is_read(self):
        with tempfile.TemporaryDirectory(prefix="crm-e2e-import-") as tmp:
            people = os.path.join(tmp, "people.csv")
            with open(people, "w", encoding="utf-8") as f:
                f.write("Name,Email\r\nBo Chan,bo@example.com\r\n")
            with self.page(os.path.join(tmp, "home"), CRM_TEST_OPEN_PATH=people) as p:
                ada = p.store(name="Ada", company="Old Co")
                p.reload()
                p.open_contact(ada)
                self.eventually(lambda: p.form()["fields"]["fName"], "Ada")
                preview = lambda: p.dialog_open("importModal")
                company = lambda: p.form()["fields"]["fCompany"]
                p.type("fCompany", "New Co")
                # Keep editing: the file is not read and the typing stays.
                p.click("Import…")
                self.eventually(p.question_text, "Ada has changes that are not saved.")
                p.click("Keep editing")
                self.eventually(p.question, None)
                time.sleep(0.5)
                self.assertFalse(preview())
                self.assertEqual(company(), "New Co")
                # Save and continue: the edit is stored, the import goes on and the form keeps it.
                p.click("Import…")
                self.eventually(lambda: p.question() is not None, True)
                p.click("Save and continue")
                self.eventually(preview, True)
                p.click("Import 1 contact")
                self.eventually(p.toast, "Imported 1 contactUndo")
                self.assertEqual(p.db("SELECT company FROM customers WHERE id = ?", ada), [("New Co",)])
                self.eventually(company, "New Co")

    def test_closing_the_window_asks_about_unsaved_edits(self):
        with self.page() as p:
            p.store(name="Ada")
            p.reload()
            window = p.app.window()
            p.click("👥 Contacts")
            p.open_from_list("Ada")
            self.eventually(lambda: p.form()["fields"]["fName"], "Ada")
            p.type("fPhone", "555-0100")

            close_window(window)
            self.eventually(p.question_text, "Ada has changes that are not saved.")
            p.click("Keep editing")
            time.sleep(0.5)
            self.assertEqual(p.form()["fields"]["fPhone"], "555-0100")

            close_window(window)
            self.eventually(lambda: p.question() is not None, True)
            pid = p.app.program_pid()  # before the click: the program may be gone right after it
            p.click("Save and continue")
            deadline = time.monotonic() + 20
            while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertFalse(os.path.exists("/proc/%d" % pid), "the window did not close")
            self.assertEqual(p.db("SELECT phone FROM customers"), [("555-0100",)])
            p.app.driver = None  # the session ended with the window

    def test_a_double_click_on_a_today_row_acts_on_one_row(self):
        # The first click's redraw moves the next row up under the pointer
        # before the second click arrives.
        cases = [
            # (card, the button clicked, what Ada's row holds after: notes logged, follow-up date)
            ("oc--call", "Log that you reached out", 1, ""),
            ("oc--cold", "Log that you reached out", 1, local_date(days=-1)),
            ("oc--call", "Tomorrow", 0, local_date(days=1)),
        ]
        for card, button, notes, due in cases:
            with self.subTest(card=card, button=button), self.page() as p:
                first = p.store(name="Ada", next_action=local_date(days=-1))
                second = p.store(name="Ben", next_action=local_date(days=-1))
                p.make_quiet(first)
                p.make_quiet(second)
                p.reload()
                target = p.js("const row = [...document.querySelectorAll('#todayGrid .' + arguments[0] + ' .trow')]"
                              "  .find((r) => r.querySelector('.trow__nm').textContent === 'Ada');"
                              "return [...row.querySelectorAll('button')]"
                              "  .find((b) => b.title === arguments[1] || b.textContent === arguments[1]);", card, button)
                (ActionChains(p.d).move_to_element(target).click().pause(0.15).click().perform())
                self.eventually(lambda: (p.toast() or "").endswith("Undo"), True)
                time.sleep(1)
                self.assertEqual(p.db("SELECT next_action FROM customers WHERE id = ?", first), [(due,)])
                self.assertEqual(p.db("SELECT customer_id FROM customer_interactions"), [(first,)] * notes)
                self.assertEqual(p.db("SELECT next_action FROM customers WHERE id = ?", second),
                                 [(local_date(days=-1),)])

    def test_a_tick_right_after_today_is_drawn_is_taken(self):
        # One click, aimed at rows just drawn (as when it follows the click that showed Today).
        with self.page() as p:
            ada = p.store(name="Ada", next_action=local_date(days=-1))
            p.reload()
            tick = p.js("window.crmTestHook.redrawToday();"
                        "return document.querySelector('#todayGrid .trow button[title=\"Log that you reached out\"]');")
            ActionChains(p.d).move_to_element(tick).click().perform()
            self.eventually(p.toast, "LoggedUndo")
            self.assertEqual(p.db("SELECT customer_id FROM customer_interactions"), [(ada,)])

    def test_a_double_click_on_a_today_row_opens_that_contact(self):
        # The first click shows Contacts; the second lands on the list row now drawn under the pointer.
        with self.page() as p:
            for n in range(30):
                p.store(name="Filler %02d" % n)
            p.store(name="Ada", next_action=local_date(days=-1))
            p.reload()
            x, y = p.js("const r = document.querySelector('#todayGrid .trow__main').getBoundingClientRect();"
                        "return [Math.round(r.left + 20), Math.round(r.top + r.height / 2)];")
            # A person's double click, through the X server: the second click follows the first's redraw.
            xdotool("mousemove", "--window", p.app.window(), str(x), str(y), "click", "--repeat", "2", "--delay", "80", "1")
            self.eventually(lambda: p.form()["fields"]["fName"], "Ada")
            time.sleep(1)
            self.assertEqual(p.form()["fields"]["fName"], "Ada")

    def test_a_half_typed_date_is_refused_and_clear_removes_the_date(self):
        with self.page() as p:
            due = local_date(days=5)
            ada = p.store(name="Ada", next_action=due)
            p.reload()
            p.click("👥 Contacts")
            p.open_from_list("Ada")
            self.eventually(lambda: p.form()["fields"]["fNextAction"], due)

            # The date field's month emptied: the field is incomplete.
            parts = "return [...document.querySelectorAll('#fNextAction input')].map((i) => i.dataset.part + i.value);"
            p.d.find_element(By.ID, "fNextAction-month").click()
            p.keys(Keys.END, Keys.BACKSPACE, Keys.BACKSPACE)
            self.assertEqual(p.js(parts), ["month", "day" + due[8:], "year" + due[:4]])
            self.assertEqual(p.form()["fields"]["fNextAction"], "")
            p.click("Save Contact")
            self.eventually(p.toast, "Next action date is not a whole date: finish it or Clear it")
            self.assertEqual(p.db("SELECT next_action FROM customers WHERE id = ?", ada), [(due,)])

            p.click("Clear")
            self.assertEqual(p.js(parts), ["month", "day", "year"])
            self.assertEqual(p.focus(), "#fNextAction-month")
            p.click("Save Contact")
            self.eventually(p.toast, "Contact saved")
            self.eventually(lambda: p.db("SELECT next_action FROM customers WHERE id = ?", ada), [("",)])

    def test_delete_asks_in_the_programs_own_dialog(self):
        with self.page() as p:
            maya = p.store(name="Maya Thornton")
            for note in ("met", "called", "sent quote"):
                self.assertTrue(p.app.invoke("add_interaction", {"id": maya, "note": note, "clear": False})["ok"])
            p.reload()
            p.click("👥 Contacts")
            p.open_from_list("Maya Thornton")
            self.eventually(lambda: len(p.form()["log"]), 3)

            asked = {"title": "Delete contact", "text": "Delete Maya Thornton and their 3 notes?",
                     "buttons": ["Cancel", "Delete"], "focused": "Cancel"}
            for key in (Keys.ESCAPE, Keys.ENTER):  # Cancel is the default
                with self.subTest(key=repr(key)):
                    p.click("Delete")
                    self.eventually(p.question, asked)
                    p.d.switch_to.active_element.send_keys(key)
                    self.eventually(p.question, None)
                    self.assertEqual(p.db("SELECT COUNT(*) FROM customers"), [(1,)])
            p.click("Delete")
            self.eventually(lambda: p.question() is not None, True)
            p.d.find_element(By.CSS_SELECTOR, "#askModal button.btn-danger").click()
            self.eventually(p.toast, "DeletedUndo")
            self.assertEqual(p.db("SELECT COUNT(*) FROM customers"), [(0,)])

    def test_stored_times_show_in_the_local_zone(self):
        zone = "Pacific/Auckland"
        with self.page(TZ=zone) as p:
            ada = p.store(name="Ada")
            for note in ("first", "second"):
                self.assertTrue(p.app.invoke("add_interaction", {"id": ada, "note": note, "clear": False})["ok"])
            stamps = ["2025-06-30 20:00:00", "2026-01-10 22:14:00"]
            p.db("UPDATE customer_interactions SET created_at = CASE note WHEN 'first' THEN ? ELSE ? END", *stamps)
            p.make_quiet(ada)
            p.reload()

            # Today counts whole days since the newest note, wherever the desktop is.
            quiet = datetime.datetime.now(datetime.timezone.utc) - datetime.datetime(2026, 1, 10, 22, 14,
                                                                                    tzinfo=datetime.timezone.utc)
            self.assertEqual(p.today()["quiet"]["rows"][0][1], "no contact for %d days (every 30)" % quiet.days)
            p.row_button("oc--cold", "Ada").click()
            self.eventually(lambda: p.js(LOG_TIMES_JS), ["01/11/2026 11:14 AM", "07/01/2025 08:00 AM"])

    def test_an_address_that_cannot_be_opened_is_reported(self):
        # The system's shared data without its desktop entries: no program handles mailto:, tel: or https:.
        with tempfile.TemporaryDirectory(prefix="crm-e2e-nohandlers-") as shared:
            for name in os.listdir("/usr/share"):
                if name != "applications":
                    os.symlink(os.path.join("/usr/share", name), os.path.join(shared, name))
            with self.page(XDG_DATA_DIRS=shared) as p:
                p.store(name="Ada", email="ada@example.com", phone="555 0100", next_action=local_date(days=-1))
                p.reload()
                cases = [
                    # (what the user clicks, the toast)
                    (lambda: p.row_button("oc--call", "Ada", "Email").click(),
                     "No app is set up to open e-mail addressesCopy address"),
                    (lambda: p.row_button("oc--call", "Ada", "Call").click(),
                     "No app is set up to make phone callsCopy number"),
                    (lambda: (p.click("👥 Contacts"),
                              p.d.find_element(By.CSS_SELECTOR, ".sidebar-foot a").click()),
                     "No web browser is set up to open web pages"),
                ]
                for click, toast in cases:
                    with self.subTest(toast=toast):
                        p.js("document.getElementById('toast').classList.remove('show');")
                        click()
                        self.eventually(p.toast, toast)

    def test_the_context_menu_only_edits_text_and_nothing_reloads(self):
        with tempfile.TemporaryDirectory(prefix="crm-e2e-menu-") as tmp:
            log = os.path.join(tmp, "menus")
            with self.page(CRM_TEST_CONTEXT_MENU_LOG=log) as p:
                window = p.app.window()
                p.click("👥 Contacts")
                p.type("searchInput", "some words")
                p.js("window.kept = 1;")

                def right_click(element_id):
                    x, y = p.js("const r = document.getElementById(arguments[0]).getBoundingClientRect();"
                                "return [Math.round(r.left + 10), Math.round(r.top + r.height / 2)];", element_id)
                    xdotool("mousemove", "--window", window, str(x), str(y))
                    xdotool("click", "3")
                    time.sleep(0.8)
                    xdotool("key", "Escape")
                    time.sleep(0.3)

                right_click("mainArea")
                right_click("searchInput")
                with open(log, encoding="utf-8") as f:
                    menus = [line.split() for line in f.read().splitlines()]
                self.assertEqual(len(menus), 2, menus)
                self.assertEqual(menus[0], ["(none)"])
                self.assertTrue({"copy", "paste", "select-all"} <= set(menus[1]), menus[1])
                allowed = {"cut", "copy", "paste", "paste-as-plain-text", "delete", "select-all", "input-methods",
                           "unicode", "insert-emoji", "spelling-guess", "no-guesses-found", "ignore-spelling",
                           "learn-spelling", "ignore-grammar"}
                self.assertLessEqual(set(menus[1]), allowed)

                # Keys that reload in a browser do nothing here.
                p.d.find_element(By.ID, "searchInput").click()
                for key in ("F5", "ctrl+r", "ctrl+shift+r"):
                    xdotool("key", "--clearmodifiers", key)
                time.sleep(1)
                self.assertEqual(p.js("return [window.kept, document.getElementById('searchInput').value];"),
                                 [1, "some words"])


if __name__ == "__main__":
    unittest.main()
