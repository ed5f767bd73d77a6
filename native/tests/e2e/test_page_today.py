"""The morning routine on Today, in the real window: a follow-up snoozed by
mouse or key and taken back, how late each one is, a repeating follow-up
done, the phone and e-mail copied, "Not now" on a contact gone quiet, and an
import that does not fill Today a month later.
"""

import calendar
import datetime
import os
import shutil
import subprocess
import tempfile
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from support import AppSession, Page, PageTestCase, READY_JS, local_date, shown_date, xdotool

TICK = "Log that you reached out"

# A card's rows: name, second line, the class of how late it is, and the row's move buttons.
ROWS_JS = """
return [...document.querySelectorAll('#todayGrid .' + arguments[0] + ' .trow')].map((r) => {
  const late = r.querySelector('.late');
  return [r.querySelector('.trow__nm').textContent, r.querySelector('.trow__sub').textContent,
          late ? late.className.replace('late ', '') : null,
          [...r.querySelectorAll('.trow__moves button')].map((b) => b.textContent)];
});
"""

# The button of a row's lower lines, by card, contact name and its words or title.
ROW_MOVE_JS = """
const [cls, name, words] = arguments;
const row = [...document.querySelectorAll('#todayGrid .' + cls + ' .trow')]
  .find((r) => r.querySelector('.trow__nm').textContent === name);
return row ? [...row.querySelectorAll('.trow__moves button, .trow__reach button')]
  .find((b) => b.textContent === words || b.title === words) || null : null;
"""


def months_on(iso, months):
    day = datetime.date.fromisoformat(iso)
    month = day.month - 1 + months
    year, month = day.year + month // 12, month % 12 + 1
    return datetime.date(year, month, min(day.day, calendar.monthrange(year, month)[1])).isoformat()


def clipboard():
    """The desktop's clipboard as another program reads it."""
    return subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, text=True,
                          timeout=10).stdout


class TodayTest(PageTestCase):
    def rows(self, p, card="oc--call"):
        return p.js(ROWS_JS, card)

    def names(self, p, card="oc--call"):
        return [r[0] for r in self.rows(p, card)]

    def move(self, p, card, name, words):
        element = p.js(ROW_MOVE_JS, card, name, words)
        self.assertIsNotNone(element, (card, name, words))
        return element

    def undo(self, p):
        p.d.find_element(By.CSS_SELECTOR, "#toast .toast-action").click()

    def next_action(self, p, contact):
        return p.db("SELECT next_action FROM customers WHERE id = ?", contact)[0][0]

    def focus_row(self, p, card, name):
        p.js("arguments[0].focus();", p.row_button(card, name))

    def test_a_follow_up_is_snoozed_by_mouse_and_by_key_and_undone(self):
        with self.page() as p:
            six_late = local_date(days=-6)
            ada = p.store(name="Ada", next_action=six_late, next_action_note="VAT return")
            ben = p.store(name="Ben", next_action=local_date())
            cleo = p.store(name="Cleo", next_action=local_date(days=-1))
            p.reload()
            moves = ["Tomorrow", "Next week", "Next month", "Pick a date…"]
            self.assertEqual(self.rows(p), [["Ada", "VAT return · overdue 6 days", "late--over", moves],
                                            ["Cleo", "due yesterday", "late--over", moves],
                                            ["Ben", "due today", "late--today", moves]])

            # One click: the row leaves at once, the toast takes it back.
            ActionChains(p.d).move_to_element(self.move(p, "oc--call", "Ada", "Next week")).click().perform()
            self.eventually(lambda: self.names(p), ["Cleo", "Ben"])
            self.eventually(p.toast, "Moved to next weekUndo")
            self.assertEqual(self.next_action(p, ada), local_date(days=7))
            self.assertEqual(p.today()["badge"], "2")
            self.undo(p)
            self.eventually(p.toast, "Undone")
            self.eventually(lambda: self.names(p), ["Ada", "Cleo", "Ben"])
            self.assertEqual(p.db("SELECT next_action, next_action_note FROM customers WHERE id = ?", ada),
                             [(six_late, "VAT return")])

            # One key on the focused row, each move; the focus stays in the card.
            cases = [("Ben", ben, "t", local_date(days=1), "tomorrow"),
                     ("Cleo", cleo, "m", months_on(local_date(), 1), "next month")]
            for name, contact, key, date, words in cases:
                with self.subTest(key=key):
                    self.focus_row(p, "oc--call", name)
                    p.keys(key)
                    self.eventually(lambda: name in self.names(p), False)
                    self.eventually(p.toast, "Moved to " + words + "Undo")
                    self.assertEqual(self.next_action(p, contact), date)
                    self.assertTrue((p.focus() or "").startswith(".trow__main "), p.focus())
                    self.undo(p)
                    self.eventually(lambda: name in self.names(p), True)
                    self.assertNotEqual(self.next_action(p, contact), date)

            # D opens a date field on the row; Escape closes it, Enter moves to the date typed.
            picked = local_date(days=10)
            for keys, gone in (([Keys.ESCAPE], False), ([Keys.ENTER], True)):
                with self.subTest(keys=keys):
                    self.focus_row(p, "oc--call", "Cleo")
                    p.keys("d")
                    self.eventually(p.focus, "#todayPick-month")
                    p.keys(shown_date(picked), *keys)
                    self.eventually(lambda: "Cleo" in self.names(p), not gone)
            self.eventually(p.toast, "Moved to " + shown_date(picked) + "Undo")
            self.assertEqual(self.next_action(p, cleo), picked)
            self.assertEqual(p.db("SELECT COUNT(*) FROM customer_interactions"), [(0,)])

    def test_a_date_typed_in_the_pick_field_is_the_one_moved_to(self):
        # Typed at once, with or without its separators, by WebDriver and by real X keys.
        target = local_date(days=47)
        shown = shown_date(target)
        cases = [
            # (how the field is opened, who types, what is typed)
            ("D", "webdriver", shown),
            ("Pick a date…", "xdotool", shown),
            ("D", "xdotool", shown.replace("/", "")),
            ("Pick a date…", "webdriver", shown.replace("/", "")),
        ]
        with self.page() as p:
            ada = p.store(name="Ada", next_action=local_date(days=-1))
            p.reload()
            for opened, typist, typed in cases:
                with self.subTest(opened=opened, typist=typist, typed=typed):
                    if opened == "D":
                        self.focus_row(p, "oc--call", "Ada")
                        p.keys("d")
                    else:
                        self.move(p, "oc--call", "Ada", opened).click()
                    self.eventually(lambda: p.js("return document.getElementById('todayPick') !== null;"), True)
                    if typist == "xdotool":
                        xdotool("windowfocus", "--sync", p.app.window())
                        xdotool("type", "--delay", "40", typed)
                        xdotool("key", "Return")
                    else:
                        p.keys(typed, Keys.ENTER)
                    self.eventually(p.toast, "Moved to " + shown + "Undo")
                    self.assertEqual(self.next_action(p, ada), target)
                    self.undo(p)
                    self.eventually(lambda: self.next_action(p, ada), local_date(days=-1))
                    self.eventually(lambda: "Ada" in self.names(p), True)
            # A day the month does not have moves nothing, and says what to type.
            self.focus_row(p, "oc--call", "Ada")
            p.keys("d", "02/30/2027", Keys.ENTER)
            self.eventually(p.toast, "Not a whole date: type its month, day and year")
            self.assertEqual(p.focus(), "#todayPick-month")
            self.assertEqual(self.next_action(p, ada), local_date(days=-1))

    def test_gone_quiet_counts_all_past_their_rhythm_and_shows_them_all_in_the_list(self):
        with self.page() as p:
            # Quiet 186 the longest quiet, Quiet 001 the least: the reverse of their order by name.
            p.db("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 186) "
                 "INSERT INTO customers (name, created_at) "
                 "SELECT printf('Quiet %03d', i), datetime('now', '-' || (31 + i) || ' days') FROM n")
            p.reload()
            self.eventually(lambda: p.today()["quiet"]["count"], "186")
            today = self.names(p, "oc--cold")
            self.assertEqual(today[:2], ["Quiet 186", "Quiet 185"])
            p.click("50 of 186 — show all")
            self.eventually(p.view, "contacts")
            self.assertEqual(p.js("return document.querySelector('.status-tab.active').dataset.f;"), "quiet")
            self.eventually(lambda: [r[0] for r in p.list()["rows"]][:20], today[:20])
            p.js("const box = document.getElementById('contactList'); box.scrollTop = box.scrollHeight;")
            self.eventually(lambda: [r[0] for r in p.list()["rows"]][-1:], ["Quiet 001"])

    def test_done_on_a_quarterly_follow_up_moves_it_on_from_its_due_date(self):
        with self.page() as p:
            due = local_date(days=-10)
            ada = p.store(name="Ada", next_action=due, next_action_note="VAT return", tags="vat, clients")
            ben = p.store(name="Ben", tags="VAT")
            self.assertTrue(p.app.invoke("set_followup_repeat", {"id": ada, "repeat": "3m"})["ok"])
            p.reload()
            self.assertEqual(self.rows(p)[0][1], "VAT return · overdue 10 days · repeats every quarter")

            p.row_button("oc--call", "Ada", TICK).click()
            self.eventually(p.toast, "LoggedUndo")
            self.eventually(lambda: p.db("SELECT next_action, next_action_note FROM customers WHERE id = ?", ada),
                            [(months_on(due, 3), "VAT return")])
            self.assertEqual(p.db("SELECT note FROM customer_interactions"), [("Reached out: VAT return",)])

            # The form shows the repeat beside the date, and changes it.
            p.open_contact(ada)
            self.eventually(lambda: p.js("const r = document.getElementById('fRepeat'); return r && r.value;"), "3m")
            hidden = lambda: p.js("return ['fRepeatDays', 'fKeepInTouchDays']"
                                  ".map((id) => document.getElementById(id).hidden);")
            self.assertEqual(hidden(), [True, True])
            Select(p.d.find_element(By.ID, "fRepeat")).select_by_visible_text("Every … days")
            self.assertEqual(hidden(), [False, True])
            p.type("fRepeatDays", "45")
            # The keep-in-touch rhythm beside it, and the same for everyone sharing a tag.
            Select(p.d.find_element(By.ID, "fKeepInTouch")).select_by_visible_text("Don't remind me")
            p.mark_form()
            p.click("Save Contact")
            self.eventually(lambda: p.db("SELECT next_action_repeat, keep_in_touch_days FROM customers WHERE id = ?",
                                         ada), [("45d", 0)])
            # The saved contact is drawn again: its fields are new elements.
            self.eventually(p.form_redrawn, True)
            Select(p.d.find_element(By.ID, "fKeepInTouch")).select_by_visible_text("Every quarter")
            Select(p.d.find_element(By.ID, "fRhythmTag")).select_by_visible_text("vat")
            self.eventually(p.toast, "Keep in touch every 90 days: 2 contacts tagged vat")
            self.assertEqual(p.db("SELECT id, keep_in_touch_days FROM customers ORDER BY id"), [(ada, 90), (ben, 90)])

    def test_the_phone_and_address_are_copied_from_the_row_and_a_failed_call(self):
        # The system's shared data without its desktop entries: no program handles mailto: or tel:.
        with tempfile.TemporaryDirectory(prefix="crm-e2e-nohandlers-") as shared:
            for name in os.listdir("/usr/share"):
                if name != "applications":
                    os.symlink(os.path.join("/usr/share", name), os.path.join(shared, name))
            with self.page(XDG_DATA_DIRS=shared) as p:
                p.store(name="Ada", email="ada@example.com", phone="+44 20 7946 0018", next_action=local_date())
                p.reload()
                self.assertEqual(p.js("return document.querySelector('#todayGrid .trow__reach').textContent;"),
                                 "+44 20 7946 0018Copyada@example.comCopy")
                cases = [("Copy number", "+44 20 7946 0018", "Number copied: +44 20 7946 0018"),
                         ("Copy address", "ada@example.com", "Address copied: ada@example.com")]
                for title, copied, toast in cases:
                    with self.subTest(title=title):
                        self.move(p, "oc--call", "Ada", title).click()
                        self.eventually(p.toast, toast)
                        self.eventually(clipboard, copied)
                # The toast of a call or an e-mail that found no program copies instead.
                for button, toast, copied in (("Call", "No app is set up to make phone calls", "+44 20 7946 0018"),
                                              ("Email", "No app is set up to open e-mail addresses",
                                               "ada@example.com")):
                    with self.subTest(button=button):
                        p.row_button("oc--call", "Ada", button).click()
                        label = "Copy number" if button == "Call" else "Copy address"
                        self.eventually(p.toast, toast + label)
                        self.undo(p)
                        self.eventually(clipboard, copied)

    def test_a_syncs_own_note_is_marked_in_the_log_and_is_no_contact(self):
        with self.page() as p:
            ada = p.store(name="Ada")
            self.assertTrue(p.app.invoke("add_interaction", {"id": ada, "note": "met", "clear": False})["ok"])
            p.db("UPDATE customers SET created_at = datetime('now', '-60 days')")
            p.db("UPDATE customer_interactions SET created_at = datetime('now', '-40 days')")
            p.db("INSERT INTO customer_interactions (customer_id, note, kind) VALUES "
                 "(?, 'Changed on the server while edited here: phone on the server: 555 0101', 'sync')", ada)
            p.reload()
            self.assertEqual(self.rows(p, "oc--cold"), [["Ada", "no contact for 40 days (every 30)", None, ["Not now"]]])
            p.row_button("oc--cold", "Ada").click()
            self.eventually(lambda: p.js(
                "return [...document.querySelectorAll('#intBox .log-row')].map((r) => "
                "[r.classList.contains('log-row--own'), r.querySelector('.log-kind')?.textContent ?? null, "
                "r.querySelector('.log-note').textContent]);"),
                [[True, "Sync", "Changed on the server while edited here: phone on the server: 555 0101"],
                 [False, None, "met"]])

    def test_not_now_hides_a_quiet_contact_for_one_rhythm_and_undo_brings_it_back(self):
        with self.page() as p:
            ada = p.store(name="Ada", company="Acme")
            cleo = p.store(name="Cleo", phone="555 0100")
            dan = p.store(name="Dan")
            self.assertTrue(p.app.invoke("add_interaction", {"id": cleo, "note": "met", "clear": False})["ok"])
            p.db("UPDATE customers SET created_at = datetime('now', '-60 days')")
            p.db("UPDATE customer_interactions SET created_at = datetime('now', '-47 days', '-1 hour')")
            self.assertTrue(p.app.invoke("set_keep_in_touch", {"ids": [cleo], "days": 14})["ok"])
            self.assertTrue(p.app.invoke("set_keep_in_touch", {"ids": [dan], "days": 90})["ok"])
            p.reload()
            # 47 days against 14 is further past its rhythm than 60 against 30.
            self.assertEqual(self.rows(p, "oc--cold"), [["Cleo", "no contact for 47 days (every 14)", None, ["Not now"]],
                                                        ["Ada", "Acme · never contacted", None, ["Not now"]]])

            self.move(p, "oc--cold", "Ada", "Not now").click()
            self.eventually(lambda: self.names(p, "oc--cold"), ["Cleo"])
            self.eventually(p.toast, "Hidden for 30 daysUndo")
            self.assertEqual(p.db("SELECT quiet_hidden_at IS NOT NULL FROM customers WHERE id = ?", ada), [(1,)])
            self.undo(p)
            self.eventually(p.toast, "Undone")
            self.eventually(lambda: self.names(p, "oc--cold"), ["Cleo", "Ada"])
            self.assertEqual(p.db("SELECT quiet_hidden_at FROM customers WHERE id = ?", ada), [(None,)])

            # N on the focused row.
            self.focus_row(p, "oc--cold", "Cleo")
            p.keys("n")
            self.eventually(lambda: self.names(p, "oc--cold"), ["Ada"])
            self.eventually(p.toast, "Hidden for 14 daysUndo")
            # Nothing was logged.
            self.assertEqual(p.db("SELECT COUNT(*) FROM customer_interactions"), [(1,)])


class LocaleTest(PageTestCase):
    def test_dates_on_screen_are_written_one_way_in_the_desktops_locale(self):
        # The C locale, the one this machine has: the web view writes its dates as en-US does,
        # the date fields included, and so do the log, the delete question and Today's toast.
        with self.page(LANG="C.UTF-8", TZ="UTC") as p:
            ada = p.store(name="Ada", next_action=local_date(days=-1))
            self.assertTrue(p.app.invoke("add_interaction", {"id": ada, "note": "met", "clear": False})["ok"])
            p.db("UPDATE customer_interactions SET created_at = '2026-01-05 12:46:00'")
            p.reload()
            p.row_button("oc--call", "Ada").click()
            self.eventually(lambda: p.js("return [...document.querySelectorAll('#intBox .when')]"
                                         ".map((w) => w.textContent);"), ["01/05/2026 12:46 PM"])
            p.d.find_element(By.CSS_SELECTOR, ".log-row button[title='Delete this note']").click()
            self.eventually(p.question_text, "Delete the note “met” of 01/05/2026?")
            p.click("Cancel")
            p.show("today")
            self.focus_row_main(p, "Ada")
            p.keys("d")
            self.eventually(p.focus, "#todayPick-month")
            p.keys("03/09/2027", Keys.ENTER)
            self.eventually(p.toast, "Moved to 03/09/2027Undo")

    def focus_row_main(self, p, name):
        p.js("arguments[0].focus();", p.row_button("oc--call", name))


class ImportQuietTest(PageTestCase):
    def import_file(self, p, choice):
        p.click("Import…")
        p.app.wait_for("return document.getElementById('importModal').classList.contains('open');")
        now = lambda: p.js("return document.getElementById('importRhythmNow').textContent;")
        self.assertEqual(now(), "Chosen: don't remind me. They stay off Today's gone-quiet card until you give "
                                "them a rhythm.")
        if choice is not None:
            Select(p.d.find_element(By.ID, "importRhythmSel")).select_by_visible_text(choice)
            self.assertEqual(now(), "Chosen: every 30 days. Today lists them once 30 days pass without contact.")
        p.d.find_element(By.ID, "importGo").click()
        self.eventually(lambda: (p.toast() or "").startswith("Imported 2 contacts"), True)

    def test_an_import_left_at_dont_remind_stays_off_today_35_days_later(self):
        with tempfile.TemporaryDirectory(prefix="crm-e2e-quiet-") as tmp:
            home = os.path.join(tmp, "home")
            quiet = os.path.join(tmp, "quiet.csv")
            with open(quiet, "w", encoding="utf-8") as f:
                f.write("Name,Email\r\nIrma Import,irma@example.com\r\nIvo Import,ivo@example.com\r\n")
            kept = os.path.join(tmp, "kept.csv")
            with open(kept, "w", encoding="utf-8") as f:
                f.write("Name,Email\r\nRita Rhythm,rita@example.com\r\nRon Rhythm,ron@example.com\r\n")
            with self.page(home, CRM_TEST_OPEN_PATH=quiet) as p:
                p.store(name="Hana Hand")
                self.import_file(p, None)
            with self.page(home, CRM_TEST_OPEN_PATH=kept) as p:
                self.import_file(p, "Every 30 days")

            # The same store 35 days later: the program runs under a moved clock.
            wrapper = os.path.join(tmp, "crm-later")
            with open(wrapper, "w") as f:
                f.write("#!/bin/sh\nexec %s '+35 days' %s \"$@\"\n" % (shutil.which("faketime"),
                                                                     os.environ["CRM_AUTOMATION_BINARY"]))
            os.chmod(wrapper, 0o755)
            with AppSession(binary=wrapper, data_home=home) as app:
                p = Page(app)
                app.wait_for(READY_JS)
                self.assertEqual(p.js("return new Date().toISOString().slice(0, 10);"),
                                 (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=35))
                                 .date().isoformat())
                self.eventually(lambda: sorted(r[0] for r in p.today()["quiet"]["rows"]),
                                ["Hana Hand", "Rita Rhythm", "Ron Rhythm"])


if __name__ == "__main__":
    unittest.main()
