"""A contact's details in the real window: a second e-mail and a birthday
typed into the form and still there after a restart, the choice of which
address ✉ hands to the desktop, "Birthdays this week" on Today, and "Export
vCard…" read back by an independent reader (Debian's python3-vobject)."""

import os
import tempfile
import unittest

import vobject
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from support import RENDERER_VARIABLE, PageTestCase, handler_renderer, local_date, record_addresses, recorded_addresses

# The form's details as drawn: the preferred value's label, then each other value and its label.
DETAILS_JS = """
const kind = (field, key) => {
  const line = document.getElementById(field).closest('.detail-row');
  return {label: line.querySelector('.detail-label').value,
          others: [...document.querySelectorAll('.detail-extras[data-kind="' + key + '"] .detail-row')].map(
            (r) => [r.querySelector('.detail-value').value, r.querySelector('.detail-label').value])};
};
const b = document.getElementById('fBirthday');
return {emails: kind('fEmail', 'emails'), phones: kind('fPhone', 'phones'), birthday: b ? b.value : null};
"""

# The items of the open choice of addresses, or null.
CHOICE_JS = """
const m = document.querySelector('.choice-menu');
return m === null ? null : [...m.querySelectorAll('.choice-menu__item')].map((i) => i.textContent);
"""

# Birthdays this week: null when hidden, else each row's name, line and buttons.
BIRTHDAYS_JS = """
const c = document.getElementById('birthdayCard');
return c.hidden ? null : [...c.querySelectorAll('.trow')].map((r) => [
  r.querySelector('.trow__nm').textContent, r.querySelector('.trow__sub').textContent,
  [...r.querySelectorAll('.trow__acts button')].map((b) => b.title)]);
"""


# The import preview's rows: name, e-mail, phone and what else is kept.
PREVIEW_ROWS_JS = """
const modal = document.getElementById('importModal');
if (!modal.classList.contains('open')) return null;
const head = [...modal.querySelectorAll('.import-table th')].map((c) => c.textContent);
const at = (name) => head.indexOf(name);
return [...modal.querySelectorAll('.import-table tbody tr')].map((r) => {
  const cells = [...r.querySelectorAll('td')].map((c) => c.textContent);
  return [cells[at('Name')], cells[at('Email')], cells[at('Phone')], at('Also kept') < 0 ? null : cells[at('Also kept')]];
});
"""


class DetailsTest(PageTestCase):
    def details(self, p):
        return p.js(DETAILS_JS)

    def test_two_emails_and_a_birthday_stay_after_a_restart_and_mail_asks_which(self):
        with tempfile.TemporaryDirectory(prefix="crm-e2e-details-") as home:
            log, env = record_addresses(home)
            data = os.path.join(home, "data")
            with self.page(data, **env) as p:
                p.click("+ Contact")
                p.type("fName", "Ada Lovelace")
                p.type("fEmail", "ada@work.example")
                p.d.find_element(By.CSS_SELECTOR, "#fEmail ~ .detail-label").send_keys("work")
                p.click("+ e-mail")
                # The new row's value has the keyboard; its label is the next field.
                p.keys("ada@home.example", Keys.TAB, "home")
                # A day the calendar does not have is refused before anything is stored.
                p.type("fBirthday", "02-31")
                p.click("Save Contact")
                self.expect_toast(p, "Birthday is not a date: write it 1980-03-07, or 03-07 without the year")
                self.assertEqual(p.focus(), "#fBirthday")
                self.assertEqual(p.db("SELECT count(*) FROM customers"), [(0,)])
                p.type("fBirthday", "1815-12-10")
                p.click("Save Contact")
                self.expect_toast(p, "Contact saved")
                self.eventually(lambda: p.list()["all"], "1")

            with self.page(data, **env) as p:
                contact = p.db("SELECT id FROM customers")[0][0]
                p.open_contact(contact)
                self.eventually(lambda: p.form()["fields"]["fEmail"], "ada@work.example")
                self.assertEqual(self.details(p), {
                    "emails": {"label": "work", "others": [["ada@home.example", "home"]]},
                    "phones": {"label": "", "others": []}, "birthday": "1815-12-10"})

                # ✉ with two addresses asks which; the one chosen is what the desktop is given.
                p.click("Email")
                self.eventually(lambda: p.js(CHOICE_JS), ["work ada@work.example", "home ada@home.example"])
                p.d.find_element(By.XPATH, "//button[contains(@class,'choice-menu__item')][contains(.,'ada@home')]").click()
                self.eventually(lambda: recorded_addresses(log), ["mailto:ada@home.example"])
                # The mail program starts with the desktop's environment, not the renderer chosen for the page.
                self.assertEqual(handler_renderer(log), [os.environ.get(RENDERER_VARIABLE, "unset")])
                self.assertIsNone(p.js(CHOICE_JS))
                # From the keyboard: Down to the second, Enter.
                p.click("Email")
                self.eventually(lambda: p.js(CHOICE_JS) is not None, True)
                p.keys(Keys.DOWN, Keys.ENTER)
                self.eventually(lambda: recorded_addresses(log), ["mailto:ada@home.example"] * 2)

                # ★ makes the home address the preferred one: the contact's own e-mail field follows.
                p.d.find_element(By.CSS_SELECTOR, ".detail-extras[data-kind='emails'] [data-action='detail-prefer']").click()
                p.click("Save Contact")
                self.expect_toast(p, "Contact saved")
                self.eventually(lambda: p.db("SELECT email FROM customers"), [("ada@home.example",)])
                self.assertEqual(p.db("SELECT label, value, preferred FROM contact_details WHERE kind='email' ORDER BY place"),
                                 [("home", "ada@home.example", 1), ("work", "ada@work.example", 0)])
                self.assertEqual(p.db("SELECT birthday FROM contact_cards"), [("1815-12-10",)])

    def test_birthdays_this_week_on_today(self):
        with tempfile.TemporaryDirectory(prefix="crm-e2e-birthdays-") as home:
            log, env = record_addresses(home)
            with self.page(os.path.join(home, "data"), **env) as p:
                self.assertIsNone(p.js(BIRTHDAYS_JS))  # hidden with none
                in_two = local_date(days=2)
                p.store(name="Ada", email="ada@work.example", details={
                    "emails": [{"label": "work", "value": "ada@work.example", "preferred": True},
                               {"label": "home", "value": "ada@home.example"}],
                    "birthday": "1990" + local_date()[4:]})
                p.store(name="Ben", details={"birthday": "--" + in_two[5:]})
                p.store(name="Cleo", email="cleo@example.com", details={"birthday": "--" + local_date(days=9)[5:]})
                p.reload()
                self.eventually(lambda: p.js(BIRTHDAYS_JS), [
                    ["Ada", "today · turns %d" % (int(local_date()[:4]) - 1990), ["Email", "Log that you sent your wishes"]],
                    ["Ben", "in 2 days, " + in_two, ["Log that you sent your wishes"]]])
                p.js("document.querySelector('#birthdayCard .trow [title=\"Email\"]').click();")
                self.eventually(lambda: p.js(CHOICE_JS), ["work ada@work.example", "home ada@home.example"])
                p.keys(Keys.ENTER)
                self.eventually(lambda: recorded_addresses(log), ["mailto:ada@work.example"])
                # ✓ logs the wishes and takes the row away; Undo brings it back.
                p.js("document.querySelectorAll('#birthdayCard .trow')[1].querySelector('[title^=\"Log\"]').click();")
                self.expect_toast(p, "LoggedUndo")
                self.eventually(lambda: [r[0] for r in p.js(BIRTHDAYS_JS)], ["Ada"])
                self.assertEqual(p.db("SELECT note FROM customer_interactions"), [("Wished a happy birthday",)])
                p.d.find_element(By.CSS_SELECTOR, "#toast .toast-action").click()
                self.eventually(lambda: [r[0] for r in p.js(BIRTHDAYS_JS)], ["Ada", "Ben"])
                self.assertEqual(p.db("SELECT note FROM customer_interactions"), [])

    def test_import_preview_shows_the_details_kept(self):
        with tempfile.TemporaryDirectory(prefix="crm-e2e-import-details-") as home:
            people = os.path.join(home, "people.csv")
            with open(people, "w", encoding="utf-8", newline="") as f:
                f.write("Name,E-mail 1 - Type,E-mail 1 - Value,E-mail 2 - Type,E-mail 2 - Value,"
                        "Phone 1 - Type,Phone 1 - Value,Phone 2 - Type,Phone 2 - Value,Birthday\r\n"
                        "Ann Lee,Work,ann@work.example,Home,ann@home.example,Mobile,555-0100,Work,555-0199,1980-03-07\r\n"
                        "Ben,,ben@example.com,,,,,,,\r\n")
            with self.page(os.path.join(home, "data"), CRM_TEST_OPEN_PATH=people) as p:
                p.click("Import…")
                self.eventually(lambda: p.js(PREVIEW_ROWS_JS) not in (None, []), True)
                self.assertEqual(p.js(PREVIEW_ROWS_JS), [
                    ["Ann Lee", "ann@work.example", "555-0100",
                     "ann@home.example (home); 555-0199 (work); birthday 1980-03-07"],
                    ["Ben", "ben@example.com", "", ""]])
                p.click("Import 2 contacts")
                self.eventually(lambda: p.db("SELECT value FROM contact_details WHERE kind='email' ORDER BY id"),
                                [("ann@work.example",), ("ann@home.example",), ("ben@example.com",)])

    def test_export_vcard_reads_back(self):
        with tempfile.TemporaryDirectory(prefix="crm-e2e-vcard-") as home:
            target = os.path.join(home, "people.vcf")
            with self.page(os.path.join(home, "data"), CRM_TEST_SAVE_PATH=target) as p:
                p.store(name="Zoë Ünal", company="Ünal & Co", email="zoe@work.example", phone="+1 555 0100",
                        tags="vip, lead", notes="Met at the fair;\nlikes tea",
                        details={"emails": [{"label": "work", "value": "zoe@work.example", "preferred": True},
                                            {"label": "home", "value": "zoe@home.example"}],
                                 "phones": [{"label": "mobile", "value": "+1 555 0100", "preferred": True}],
                                 "birthday": "--02-29"})
                p.store(name="Ben")
                p.reload()
                p.click("Export vCard…")
                self.expect_toast(p, "Saved: " + target)
                uids = dict(p.db("SELECT name, uid FROM customers JOIN contact_cards ON customer_id = id"))
            with open(target, "rb") as f:
                data = f.read()
            self.assertIn(b"\r\n", data)
            cards = list(vobject.readComponents(data.decode("utf-8")))
            by_name = {c.fn.value: c for c in cards}
            self.assertEqual(sorted(by_name), ["Ben", "Zoë Ünal"])
            zoe = by_name["Zoë Ünal"]
            self.assertEqual(zoe.version.value, "4.0")
            self.assertEqual(sorted(e.value for e in zoe.contents["email"]), ["zoe@home.example", "zoe@work.example"])
            self.assertEqual([t.value for t in zoe.contents["tel"]], ["+1 555 0100"])
            self.assertEqual(zoe.bday.value, "--0229")
            self.assertEqual(zoe.categories.value, ["vip", "lead"])
            self.assertEqual(zoe.note.value, "Met at the fair;\nlikes tea")
            self.assertEqual({name: c.uid.value for name, c in by_name.items()}, uids)


if __name__ == "__main__":
    unittest.main()
