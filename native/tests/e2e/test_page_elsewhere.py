"""A contact changed elsewhere while its form is open, in the real window.

Elsewhere is the console (crm-bridge) on the same store, as another program,
or Today's ✓ in the same window. A save keeps what changed elsewhere and the
user left alone; where both changed a field the user's value is saved and
the other one is noted in the log; a form holding no typing shows the new
values at once, and one holding typing keeps it and says what changed.
"""

import json
import os
import subprocess
import unittest

from support import PageTestCase, local_date

BRIDGE = os.environ["CRM_BRIDGE"]
TICK = "Log that you reached out"
LOG_JS = """return [...document.querySelectorAll('#intBox .log-row')]
  .map((r) => [...r.querySelectorAll('.log-kind, .log-note')].map((e) => e.textContent));"""
NOTICE_JS = "const n = document.getElementById('formChanged'); return n ? n.textContent : null;"
FIELD_JS = "const f = document.getElementById(arguments[0]); return f ? f.value : null;"


def console(data_dir, *commands):
    """Runs the console on the store, one command a line; answers its replies' values."""
    lines = "".join(json.dumps({"cmd": name, "args": args}) + "\n" for name, args in commands)
    done = subprocess.run([BRIDGE, data_dir], input=lines, capture_output=True, text=True, timeout=60, check=True)
    replies = [json.loads(line) for line in done.stdout.splitlines()]
    assert len(replies) == len(commands) and all("ok" in r for r in replies), replies
    return [r["ok"] for r in replies]


def change_elsewhere(page, contact_id, **fields):
    """Another program opens the contact, changes fields and saves it, as the console does today."""
    contact = console(page.app.data_dir, ("get_contact", {"id": contact_id}))[0]
    contact.update(fields)
    if "phone" in fields:
        contact["details"]["phones"] = [{"label": "", "value": fields["phone"], "preferred": True}]
    console(page.app.data_dir, ("save_contact", {"contact": contact}))


class ChangedElsewhereTest(PageTestCase):
    def open_ana(self, p):
        ana = p.store(name="Ana", phone="555-0100", notes="met at expo")
        p.reload()
        p.open_contact(ana)
        self.eventually(lambda: p.js(FIELD_JS, "fPhone"), "555-0100")
        return ana

    def saved(self, p, contact_id, *columns):
        return p.db("SELECT " + ",".join(columns) + " FROM customers WHERE id = ?", contact_id)

    def test_a_change_by_another_program_stays_when_the_form_saves_its_typing(self):
        with self.page() as p:
            ana = self.open_ana(p)
            p.type("fNotes", "asked about the spring order")
            change_elsewhere(p, ana, phone="555-0888")
            # The typing stays; the form says what changed meanwhile.
            self.eventually(lambda: (p.js(NOTICE_JS) or "").startswith("Changed elsewhere since you began editing: "
                                                                        "Phone."), True)
            self.assertEqual(p.js(FIELD_JS, "fNotes"), "asked about the spring order")
            p.click("Save Contact")
            self.eventually(lambda: self.saved(p, ana, "phone", "notes"), [("555-0888", "asked about the spring order")])
            self.eventually(lambda: p.js(FIELD_JS, "fPhone"), "555-0888")
            self.assertEqual(p.db("SELECT count(*) FROM customer_interactions"), [(0,)])

    def test_done_on_today_while_the_form_is_open_is_not_undone_by_its_save(self):
        with self.page() as p:
            bo = p.store(name="Bo", next_action=local_date(), next_action_note="send the offer")
            p.reload()
            p.open_contact(bo)
            self.eventually(lambda: p.js(FIELD_JS, "fNextActionNote"), "send the offer")
            p.type("fNotes", "prefers mornings")
            p.show("today")
            p.row_button("oc--call", "Bo", TICK).click()
            self.eventually(p.toast, "LoggedUndo")
            self.eventually(lambda: self.saved(p, bo, "next_action", "next_action_note"), [("", "")])
            p.show("contacts")
            self.eventually(lambda: "Next action date, What to do." in (p.js(NOTICE_JS) or ""), True)
            p.click("Save Contact")
            self.eventually(lambda: self.saved(p, bo, "notes"), [("prefers mornings",)])
            self.assertEqual(self.saved(p, bo, "next_action", "next_action_note"), [("", "")])
            self.eventually(lambda: p.js(FIELD_JS, "fNextActionNote"), "")

    def test_a_field_changed_on_both_sides_takes_the_users_value_and_logs_the_other(self):
        with self.page() as p:
            ana = self.open_ana(p)
            p.type("fPhone", "555-0199")
            change_elsewhere(p, ana, phone="555-0888")
            p.click("Save Contact")
            self.eventually(lambda: self.saved(p, ana, "phone"), [("555-0199",)])
            note = "Changed elsewhere while edited here: phone elsewhere: 555-0888"
            self.assertEqual(p.db("SELECT note, kind FROM customer_interactions WHERE customer_id = ?", ana),
                             [(note, "save")])
            # Seen in the log of the form drawn again, as the program's own note.
            self.eventually(lambda: p.js(LOG_JS), [["Saved over", note]])
            self.assertEqual(p.js(FIELD_JS, "fPhone"), "555-0199")

    def test_a_form_without_typing_shows_a_change_made_elsewhere_at_once(self):
        with self.page() as p:
            ana = self.open_ana(p)
            p.mark_form()
            change_elsewhere(p, ana, phone="555-0888", company="Initech")
            self.eventually(lambda: [p.js(FIELD_JS, "fPhone"), p.js(FIELD_JS, "fCompany")], ["555-0888", "Initech"])
            self.assertTrue(p.form_redrawn())
            self.assertIsNone(p.js(NOTICE_JS))

    def test_the_business_dialog_keeps_a_change_made_elsewhere(self):
        with self.page() as p:
            self.assertTrue(p.app.invoke("save_business", {"business": {"name": "Cove", "email": "a@cove.test",
                                                                         "phone": "555-0001"}})["ok"])
            p.reload()
            p.js("document.querySelector('[data-action=\"business\"]').click();")
            self.eventually(lambda: p.dialog_open("bizModal"), True)
            p.type("bizName", "Cove Ltd")
            p.type("bizPhone", "555-0003")
            console(p.app.data_dir, ("save_business", {"business": {"name": "Cove", "email": "b@cove.test",
                                                                    "phone": "555-0002"}}))
            p.click("Save")
            self.eventually(lambda: p.db("SELECT name, email, phone FROM business"),
                            [("Cove Ltd", "b@cove.test", "555-0003")])
            self.eventually(p.toast, "Saved. Yours replaced what changed elsewhere meanwhile: phone elsewhere: 555-0002")


if __name__ == "__main__":
    unittest.main()
