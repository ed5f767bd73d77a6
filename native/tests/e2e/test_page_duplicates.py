"""Possible duplicates in the real window: the Contacts view's entry with its
count, the dialog naming each pair and why, a contact opened from it, and a
pair set aside as two people staying aside after a reload; axe-core finds
nothing in the dialog.
"""

import unittest

from selenium.webdriver.common.by import By

from support import AXE_JS, PageTestCase

ENTRY_JS = """
const b = document.getElementById('dupsBtn');
return b.hidden ? null : b.textContent.replace(/\\s+/g, ' ').trim();
"""

PAIRS_JS = """
const modal = document.getElementById('dupsModal');
if (!modal.classList.contains('open')) return null;
return [...modal.querySelectorAll('#dupsList li')].map((l) => l.innerText.replace(/\\s+/g, ' ').trim());
"""

RUN_AXE = """
const [done] = arguments;
axe.run(document.getElementById('dupsModal'), {resultTypes: ['violations']}).then(
  (r) => done(r.violations.map((v) => [v.id, v.impact, v.nodes.map((n) => n.target.join(' '))])),
  (e) => done(String(e)));
"""


class DuplicatesPageTest(PageTestCase):
    def test_the_pairs_are_listed_with_why_opened_and_set_aside(self):
        with self.page() as p:
            ana = p.store(name="Ana Côté", email="ana@example.com")
            p.store(name="A. Côté", email=" ANA@Example.com")
            # An office phone shared by two people with their own names is no pair.
            p.store(name="Bo Berg", company="Acme", phone="+1 555 010 0100")
            p.store(name="Cy Dahl", company="Acme", phone="(555) 010-0100")
            p.store(name="Côté Ana", phone="+1 555 010 0199")
            p.reload()
            p.show("contacts")
            self.eventually(lambda: p.js(ENTRY_JS), "Possible duplicates 2")

            p.d.find_element(By.ID, "dupsBtn").click()
            self.eventually(lambda: p.js(PAIRS_JS), [
                "Ana Côté and A. Côté the same e-mail Not the same person",
                "Ana Côté and Côté Ana the same name in another order Not the same person",
            ])
            with open(AXE_JS, encoding="utf-8") as f:
                p.js(f.read())
            self.assertEqual(p.d.execute_async_script(RUN_AXE), [])

            # A name opens that contact, the dialog closed.
            p.d.find_element(By.XPATH, "//ul[@id='dupsList']/li[1]//button[normalize-space()='Ana Côté']").click()
            self.eventually(lambda: p.js("return document.getElementById('dupsModal').classList.contains('open');"),
                            False)
            self.eventually(lambda: p.js("const f = document.getElementById('fName'); return f && f.value;"),
                            "Ana Côté")

            p.d.find_element(By.ID, "dupsBtn").click()
            self.eventually(lambda: len(p.js(PAIRS_JS) or []), 2)
            p.d.find_element(By.XPATH, "//ul[@id='dupsList']/li[1]//button[normalize-space()='Not the same person']").click()
            self.eventually(lambda: len(p.js(PAIRS_JS) or []), 1)
            self.eventually(lambda: p.js(ENTRY_JS), "Possible duplicates 1")
            self.assertEqual(p.db("SELECT a, b FROM not_duplicates"), [(ana, ana + 1)])
            p.reload()
            p.show("contacts")
            self.eventually(lambda: p.js(ENTRY_JS), "Possible duplicates 1")


    def test_a_contact_typed_by_hand_with_a_held_email_offers_the_one_holding_it(self):
        with self.page() as p:
            ana = p.store(name="Ana Côté", email="ana@example.com")
            p.reload()
            p.show("contacts")
            p.click("+ Contact")
            p.type("fName", "Ana C.")
            p.type("fEmail", "ANA@example.com")
            p.click("Save Contact")
            self.eventually(lambda: p.js("const t = document.getElementById('askText'); return t && t.textContent;"),
                            "Ana Côté already has this e-mail: open them instead?")
            p.click("Keep editing")
            self.assertEqual(p.db("SELECT count(*) FROM customers"), [(1,)])
            p.click("Save Contact")
            p.app.wait_for("return document.getElementById('askText') !== null;")
            p.click("Open Ana Côté")
            self.eventually(lambda: p.js("return String(document.querySelector('#contactList .item.active')"
                                         " ? document.querySelector('#contactList .item.active').dataset.id : '');"),
                            str(ana))


if __name__ == "__main__":
    unittest.main()
