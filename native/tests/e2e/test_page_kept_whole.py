"""What the user stored comes back whole, in the real window.

Every field's text survives opening and saving byte for byte; the whole
interaction log can be read, and its notes edited and deleted; a reminder
needs a date that can be meant; another contact opens at the top of its form;
toasts cover no control; the 📞 glyph shows in both palettes.
"""

import os
import tempfile
import time
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402
from selenium.common.exceptions import StaleElementReferenceException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

from crm_contract import FIELDS, LOG_FIRST_PAGE  # noqa: E402
from support import SHOWN_DATE, PageTestCase, local_date, local_time, shown_date, window_screenshot, xdotool  # noqa: E402

# Every field but the follow-up date keeps any text.
TEXT_FIELDS = tuple(f.key for f in FIELDS if f.kind != "date")

# What a field can be handed by an import or another tool, and must give back unchanged.
STORED_VALUES = [
    ("a multi-line address", "41 Main St\nSpringfield, IL 62701"),
    ("CR LF line ends", "line one\r\nline two\r\n"),
    ("a lone CR", "one\rtwo"),
    ("tabs", "a\tb\t"),
    ("leading and trailing spaces", "  padded  "),
    ("a leading line break", "\nstarts below"),
    ("marks and symbols", "Zoë & <Núñez> \"📞\""),
    ("very long text", "Zoë Núñez, 41 Main St; " * 2000),
]

LOG_JS = """
const box = document.getElementById('intBox');
const more = box.querySelector('.log-more');
return {notes: [...box.querySelectorAll('.log-row')].map((r) => r.querySelector('.log-note').textContent),
        more: more ? more.textContent : null};
"""

# The controls that the toast covers: those shown where the toast overlaps them.
COVERED_JS = """
const toast = document.getElementById('toast');
const t = toast.getBoundingClientRect();
const controls = 'button, input, select, textarea, a, [tabindex], [onclick]';
toast.style.pointerEvents = 'none';  // the hit test looks through the toast
try {
  return [...document.querySelectorAll(controls)].filter((e) => {
    if (toast.contains(e)) return false;
    const r = e.getBoundingClientRect();
    const left = Math.max(r.left, t.left), right = Math.min(r.right, t.right);
    const top = Math.max(r.top, t.top), bottom = Math.min(r.bottom, t.bottom);
    if (left >= right || top >= bottom) return false;
    const hit = document.elementFromPoint((left + right) / 2, (top + bottom) / 2);
    return hit !== null && e.contains(hit);
  }).map((e) => e.id || e.textContent.trim() || e.className);
} finally {
  toast.style.pointerEvents = '';
}
"""


def luminance(rgb):
    def channel(c):
        c = c / 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    hi, lo = sorted((luminance(a), luminance(b)), reverse=True)
    return (hi + 0.05) / (lo + 0.05)


def strongest_contrast(png_path, rect):
    """The highest contrast between any pixel in rect (x, y, w, h) and the most common one there."""
    image = GdkPixbuf.Pixbuf.new_from_file(png_path)
    x, y, w, h = (int(round(v)) for v in rect)
    pixels, stride, n = image.get_pixels(), image.get_rowstride(), image.get_n_channels()
    seen = {}
    for row in range(y, y + h):
        for col in range(x, x + w):
            at = row * stride + col * n
            rgb = tuple(pixels[at:at + 3])
            seen[rgb] = seen.get(rgb, 0) + 1
    background = max(seen, key=seen.get)
    return max(contrast(rgb, background) for rgb in seen)


class KeptWholeTest(PageTestCase):
    def check_after(self, page):
        self.assert_no_alert(page)

    def open(self, p, contact_id):
        # The list may be drawn again (after the last save) between finding the row and clicking it.
        selector = "#contactList .item[data-id='%d']" % contact_id
        for attempt in range(5):
            try:
                self.wait_for_element(p, selector).click()
                break
            except StaleElementReferenceException:
                if attempt == 4:
                    raise
        self.eventually(p.current_id, contact_id)

    def wait_for_element(self, p, selector):
        deadline = time.monotonic() + 20
        while True:
            found = p.d.find_elements(By.CSS_SELECTOR, selector)
            if found or time.monotonic() > deadline:
                self.assertTrue(found, selector)
                return found[0]
            time.sleep(0.05)

    def test_every_field_comes_back_from_open_and_save_byte_for_byte(self):
        with self.page() as p:
            ids = {}
            for what, value in STORED_VALUES:
                ids[what] = p.store(**{key: value for key in TEXT_FIELDS}, next_action=local_date(days=3))
            p.reload()
            p.click("👥 Contacts")
            moved = local_date(days=9)
            for what, value in STORED_VALUES:
                with self.subTest(what):
                    self.open(p, ids[what])
                    # Setting the follow-up is enough to save every field.
                    p.set_date("fNextAction", moved)
                    p.mark_form()
                    p.click("Save Contact")
                    self.eventually(p.form_redrawn, True)
                    self.eventually(lambda: p.db("SELECT next_action FROM customers WHERE id = ?", ids[what]),
                                    [(moved,)])
                    row = p.db("SELECT %s FROM customers WHERE id = ?" % ", ".join(TEXT_FIELDS), ids[what])[0]
                    self.assertEqual({k: v for k, v in zip(TEXT_FIELDS, row) if v != value}, {})

            # The address is a field of several lines: a line typed into it is stored as a line.
            self.open(p, ids["a multi-line address"])
            address = p.d.find_element(By.ID, "fAddress")
            address.click()
            address.send_keys(Keys.CONTROL, Keys.END)
            address.send_keys(Keys.ENTER, "USA")
            p.click("Save Contact")
            self.eventually(lambda: p.db("SELECT address FROM customers WHERE id = ?", ids["a multi-line address"]),
                            [("41 Main St\nSpringfield, IL 62701\nUSA",)])

    def test_the_whole_log_is_shown_on_demand_and_its_notes_edited_and_deleted(self):
        with self.page() as p:
            ann = p.store(name="Ann")
            for i in range(1, 48):
                p.db("INSERT INTO customer_interactions (customer_id, note, created_at) "
                     "VALUES (?, ?, datetime('2026-01-05 12:00:00', ? || ' minutes'))", ann, "n%d" % i, str(i))
            p.reload()
            p.click("👥 Contacts")
            self.open(p, ann)
            newest = ["n%d" % i for i in range(47, 0, -1)]
            self.eventually(lambda: p.js(LOG_JS), {"notes": newest[:LOG_FIRST_PAGE], "more": "Show 15 older notes"})
            p.click("Show 15 older notes")
            self.eventually(lambda: p.js(LOG_JS), {"notes": newest[:45], "more": "Show 2 older notes"})
            p.click("Show 2 older notes")
            self.eventually(lambda: p.js(LOG_JS), {"notes": newest, "more": None})

            # The delete question counts every note.
            p.click("Delete")
            self.eventually(p.question_text, "Delete Ann and their 47 notes?")
            p.click("Cancel")
            self.eventually(p.question, None)

            # A note logged late: its text and its day are corrected, and it moves to its place.
            p.d.find_element(By.CSS_SELECTOR, ".log-row[data-note] button[title='Edit this note']").click()
            text = p.d.find_element(By.ID, "logEditText")
            self.assertEqual(p.focus(), "#logEditText")
            text.clear()
            text.send_keys("called back about renewal")
            p.set_date("logEditDate", "2025-12-31")
            p.click("Save note")
            self.expect_toast(p, "Note saved")
            self.eventually(lambda: p.js(LOG_JS)["notes"], newest[1:] + ["called back about renewal"])
            stored = p.db("SELECT note, created_at FROM customer_interactions WHERE note LIKE 'called%'")
            self.assertEqual(len(stored), 1)
            self.assertEqual(stored[0][0], "called back about renewal")
            self.assertEqual(local_time(stored[0][1]), "2025-12-31")
            self.assertEqual(local_time(stored[0][1], fmt="%H:%M"), local_time("2026-01-05 12:47:00", fmt="%H:%M"))

            # Deleting asks first; Cancel keeps the note, Delete note removes it alone.
            delete_first = ".log-row[data-note] button[title='Delete this note']"
            day = local_time("2026-01-05 12:46:00", fmt=SHOWN_DATE)
            for answer, kept in [("Cancel", 47), ("Delete note", 46)]:
                with self.subTest(answer):
                    p.d.find_element(By.CSS_SELECTOR, delete_first).click()
                    self.eventually(p.question_text, "Delete the note “n46” of %s?" % day)
                    p.click(answer)
                    self.eventually(lambda: p.db("SELECT count(*) FROM customer_interactions")[0][0], kept)
            self.eventually(lambda: p.js(LOG_JS)["notes"], newest[2:] + ["called back about renewal"])
            self.assertEqual(p.db("SELECT count(*) FROM customer_interactions WHERE note = 'n46'"), [(0,)])

    def test_a_reminder_needs_a_date_that_can_be_meant_and_takes_typed_keys(self):
        with self.page() as p:
            ann = p.store(name="Ann")
            p.reload()
            p.click("👥 Contacts")
            self.open(p, ann)
            stored = lambda: p.db("SELECT next_action, next_action_note FROM customers WHERE id = ?", ann)[0]

            # What to do without a date: the empty field shows today's date greyed, yet nothing is set.
            p.type("fNextActionNote", "call about renewal")
            p.click("Save Contact")
            self.expect_toast(p, "Pick a date for this reminder, or clear what to do")
            self.assertEqual(stored(), ("", ""))
            self.assertEqual(p.focus(), "#fNextAction-month")

            refused = "Pick a date from 1900 to 2200 for this reminder"
            cases = [
                # (real keys typed into the empty field from its first part, what is then stored)
                (["12", Keys.TAB, "31", Keys.TAB, "2201"], refused),
                (["01", Keys.TAB, "01", Keys.TAB, "1899"], refused),
                # Up in each part of an empty field, the year last: the first of January this year.
                ([Keys.ARROW_UP, Keys.ARROW_RIGHT, Keys.ARROW_UP, Keys.ARROW_RIGHT, Keys.ARROW_UP],
                 local_date()[:4] + "-01-01"),
                (["03", Keys.TAB, "15", Keys.TAB, "2027"], "2027-03-15"),
            ]
            for keys, expected in cases:
                with self.subTest(keys=keys):
                    p.click("Clear")
                    self.assertEqual(p.focus(), "#fNextAction-month")
                    p.keys(*keys)
                    p.click("Save Contact")
                    if expected == refused:
                        self.expect_toast(p, refused)
                        self.assertEqual(stored(), ("", ""))
                    else:
                        self.eventually(stored, (expected, "call about renewal"))
                    p.js("document.getElementById('toast').classList.remove('show');")

            # A reminder stored earlier without its date (by an older version or another tool)
            # does not stand in the way of another change.
            ben = p.store(name="Ben", next_action_note="old task")
            p.reload()
            p.click("👥 Contacts")
            self.open(p, ben)
            p.type("fPhone", "555-0100")
            p.click("Save Contact")
            self.eventually(lambda: p.db("SELECT phone, next_action_note FROM customers WHERE id = ?", ben),
                            [("555-0100", "old task")])

    def test_a_date_typed_into_the_follow_up_field_is_the_one_saved(self):
        # Reached from the field before it, the date is typed at once, with or without its
        # separators, by WebDriver and by real X keys, over a stored date or into an empty field.
        target = local_date(days=47)
        shown = shown_date(target)
        cases = [
            # (the date stored before, who types, what is typed)
            (local_date(days=3), "webdriver", shown),
            ("", "xdotool", shown),
            (local_date(days=3), "xdotool", shown.replace("/", "")),
            ("", "webdriver", shown.replace("/", "")),
        ]
        with self.page() as p:
            ann = p.store(name="Ann", next_action_note="call about renewal")
            p.reload()
            p.click("👥 Contacts")
            stored = lambda: p.db("SELECT next_action FROM customers WHERE id = ?", ann)[0][0]
            for before, typist, typed in cases:
                with self.subTest(before=before, typist=typist, typed=typed):
                    p.db("UPDATE customers SET next_action = ? WHERE id = ?", before, ann)
                    p.reload()
                    p.click("👥 Contacts")
                    self.open(p, ann)
                    p.d.find_element(By.ID, "fBirthday").click()
                    if typist == "xdotool":
                        xdotool("windowfocus", "--sync", p.app.window())
                        xdotool("key", "Tab")
                        xdotool("type", "--delay", "40", typed)
                        xdotool("key", "Return")
                    else:
                        p.keys(Keys.TAB, typed, Keys.ENTER)
                    self.expect_toast(p, "Contact saved")
                    self.eventually(stored, target)

    def test_another_contact_opens_at_the_top_and_toasts_cover_no_control(self):
        with self.page() as p:
            long_notes = "\n".join("line %d" % i for i in range(80))
            ann = p.store(name="Ann", notes=long_notes, phone="555", next_action=local_date(days=-1))
            ben = p.store(name="Ben", notes=long_notes)
            p.reload()
            for i in range(40):
                p.db("INSERT INTO customer_interactions (customer_id, note) VALUES (?, ?)", ann, "note %d" % i)

            # Today: the ✓ of a row and its toast.
            p.row_button("oc--call", "Ann", "Log that you reached out").click()
            self.eventually(lambda: p.toast() is not None, True)
            time.sleep(0.4)  # the toast's slide ends
            self.assertEqual(p.js(COVERED_JS), [])

            # The form scrolled to its buttons, then saved.
            p.click("👥 Contacts")
            self.open(p, ann)
            self.eventually(lambda: len(p.js(LOG_JS)["notes"]), LOG_FIRST_PAGE)
            to_bottom = "const m = document.getElementById('mainArea'); m.scrollTop = m.scrollHeight;"
            p.js(to_bottom)
            p.mark_form()
            p.click("Save Contact")
            self.eventually(p.form_redrawn, True)
            self.eventually(lambda: len(p.js(LOG_JS)["notes"]), LOG_FIRST_PAGE)
            p.js(to_bottom)  # the redrawn form, with Delete in view
            self.assertEqual(p.toast(), "Contact saved")
            time.sleep(0.3)
            self.assertEqual(p.js(COVERED_JS), [])

            # Ben opens at his name, not where Ann's form was scrolled to.
            self.assertGreater(p.js("return document.getElementById('mainArea').scrollTop;"), 0)
            self.open(p, ben)
            self.eventually(lambda: p.form()["fields"]["fName"], "Ben")
            self.assertEqual(p.js("return document.getElementById('mainArea').scrollTop;"), 0)

    def test_the_call_glyph_stands_out_in_both_palettes(self):
        for theme in ["Adwaita", "Adwaita:dark"]:
            with self.subTest(theme), self.page(GTK_THEME=theme) as p:
                p.store(name="Ann", phone="555", next_action=local_date(days=-1))
                p.reload()
                self.eventually(lambda: len(p.today()["due"]["rows"]), 1)
                dark = p.js("return matchMedia('(prefers-color-scheme: dark)').matches;")
                self.assertEqual(dark, theme.endswith(":dark"))
                places = {
                    "the row's Call button": p.row_button("oc--call", "Ann", "Call"),
                    "the card's icon": p.d.find_element(By.CSS_SELECTOR, ".oc--call .oc__ic"),
                }
                time.sleep(0.3)
                handle, shot = tempfile.mkstemp(prefix="crm-e2e-glyph-", suffix=".png")
                os.close(handle)
                self.addCleanup(os.remove, shot)
                window_screenshot(p.app.window(), shot)
                ratio = p.js("return devicePixelRatio;")
                for where, element in places.items():
                    r = p.js("const r = arguments[0].getBoundingClientRect();"
                             "return [r.left + 3, r.top + 3, r.width - 6, r.height - 6];", element)
                    with self.subTest(theme=theme, where=where):
                        self.assertGreaterEqual(strongest_contrast(shot, [v * ratio for v in r]), 3.0)


if __name__ == "__main__":
    unittest.main()
