"""The vCard export against an independent reader (Debian's python3-vobject)
and read back by the program's own import, over hand-made contacts and over
every file of the import fuzzer's corpus: what the store holds is what the
other reader sees, and what the import makes of the file again."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

import vobject

BRIDGE = os.environ["CRM_BRIDGE"]
CORPUS = os.environ["CRM_IMPORT_CORPUS"]
KINDS = (("emails", "email"), ("phones", "tel"), ("addresses", "adr"))


class Bridge:
    """crm-bridge over a fresh store: one JSON line in, one out."""

    def __init__(self, folder):
        self.proc = subprocess.Popen([BRIDGE, folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, encoding="utf-8")

    def call(self, cmd, args=None, dialog=None):
        line = {"cmd": cmd}
        if args is not None:
            line["args"] = args
        if dialog is not None:
            line["dialog"] = dialog
        self.proc.stdin.write(json.dumps(line) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def ok(self, cmd, args=None, dialog=None):
        answer = self.call(cmd, args, dialog)
        if "ok" not in answer:
            raise AssertionError(f"{cmd} failed: {answer}")
        return answer["ok"]

    def contacts(self):
        """Every contact in full, in the order of their ids."""
        ids = sorted(c["id"] for c in self.ok("list_contacts"))
        return [self.ok("get_contact", {"id": i}) for i in ids]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def text(value):
    """A stored text as a vCard can carry it: line ends of any kind one line
    feed, the other control characters gone."""
    value = value.replace("\r\n", "\n").replace("\r", "\n")
    return "".join(ch for ch in value if ch in "\t\n" or not (ord(ch) < 0x20 or ord(ch) == 0x7F))


def tags(value):
    """Tags as categories: one per comma, trimmed."""
    return [t.strip(" \t") for t in text(value).split(",") if t.strip(" \t")]


def comparable(contact):
    """What a card keeps of a contact, in the forms it keeps them."""
    details = contact["details"]
    out = {k: text(contact[k]) for k in ("name", "company", "email", "phone", "notes", "next_action",
                                         "next_action_note")}
    for key in ("email", "phone"):
        out[key] = out[key] if out[key].strip() else ""  # white space is no value
    out["address"] = text(contact["address"]).strip(" \t")
    out["tags"] = tags(contact["tags"])
    out["birthday"] = details["birthday"]
    for key, _ in KINDS:
        # A value of control characters alone is written empty, and an empty value is no value.
        out[key] = [(text(d["label"]), text(d["value"]).strip(" \t") if key == "addresses" else text(d["value"]),
                     d["preferred"]) for d in details[key] if text(d["value"]).strip()]
    return out


def seen_by_vobject(card):
    """The same from the other reader's view of one card."""
    def one(name):
        items = card.contents.get(name, [])
        return items[0].value if items else ""

    out = {"name": one("fn"), "company": one("org"), "notes": one("note"),
           "next_action": one("x-brindlecove-next-action"), "next_action_note": one("x-brindlecove-next-action-note")}
    if isinstance(out["company"], list):
        out["company"] = ";".join(out["company"])
    out["tags"] = [c for item in card.contents.get("categories", []) for c in item.value]
    bday = one("bday")
    out["birthday"] = (f"--{bday[2:4]}-{bday[4:]}" if bday.startswith("--") else
                       f"{bday[:4]}-{bday[4:6]}-{bday[6:]}" if bday else "")
    for key, prop in KINDS:
        listed = []
        for item in card.contents.get(prop, []):
            value = item.value
            if prop == "adr":
                value = value.street
            preferred = item.params.get("PREF") == ["1"]
            listed.append((value, preferred))
        out[key] = listed
    return out


def check_lines(test, data):
    for number, line in enumerate(data.split(b"\r\n")[:-1], 1):
        test.assertLessEqual(len(line), 75, f"line {number} is longer than 75 octets")
        test.assertNotIn(b"\n", line, f"line {number} holds a bare line feed")
        line.decode("utf-8")  # each folded piece is whole UTF-8: no character is split
    test.assertTrue(data == b"" or data.endswith(b"\r\n"))


class RoundTrip(unittest.TestCase):
    def export_and_read_back(self, folder, originals, bridge):
        out = os.path.join(folder, "out.vcf")
        self.assertEqual(bridge.ok("export_vcard", dialog=out), out)
        with open(out, "rb") as f:
            data = f.read()
        check_lines(self, data)
        cards = list(vobject.readComponents(data.decode("utf-8")))
        self.assertEqual(len(cards), len(originals))
        uids = [c.uid.value for c in cards]
        self.assertEqual(len(set(uids)), len(uids), "every contact has its own UID")
        # The file lists contacts by name (bytes), then id.
        ordered = sorted(originals, key=lambda c: (c["name"].encode("utf-8"), c["id"]))
        for card, contact in zip(cards, ordered):
            self.assertEqual(card.version.value, "4.0")
            want = comparable(contact)
            seen = seen_by_vobject(card)
            for key in ("name", "company", "notes", "next_action", "next_action_note", "tags", "birthday"):
                expected = want[key]
                if key == "company" and not contact["company"]:
                    expected = ""
                self.assertEqual(seen[key], expected, f"{key} of {contact['name']!r} as vobject reads it")
            for key, _ in KINDS:
                self.assertEqual(seen[key], [(v, p) for _, v, p in want[key]],
                                 f"{key} of {contact['name']!r} as vobject reads it")

        # The program's own import, into a store of its own, gives the same contacts.
        again = Bridge(os.path.join(folder, "again"))
        try:
            preview = again.ok("import_preview", dialog=out)
            # A name of control characters alone is written empty, and a card with nothing to name it by is left out.
            kept = [c for c in ordered if text(c["name"]).strip() or text(c["company"]).strip()
                    or c["email"].strip() or c["phone"].strip()]
            self.assertEqual((preview["total"], preview["invalid"], preview["not_kept"]),
                             (len(cards), len(ordered) - len(kept), []))
            again.ok("import_commit", {"token": preview["token"], "duplicates": "import"})
            for contact, back in zip([c for c in kept if text(c["name"]).strip()], again.contacts()):
                self.assertEqual(comparable(back), comparable(contact), f"{contact['name']!r} read back")
        finally:
            again.close()

    def test_hand_made_contacts(self):
        def d(label, value, preferred=False):
            return {"label": label, "value": value, "preferred": preferred}

        people = [
            {"name": "Zoë Östberg; \"Z\"", "company": "Acme, Ltd; Leeds\\York", "tags": "lead, vip",
             "notes": "two\r\nlines and 日本語 " + "ü" * 60, "next_action": "2030-01-02",
             "next_action_note": "Call, then write",
             "details": {"emails": [d("work", "zoe@acme.test"), d("home", "zoe@home.test", True),
                                    d("Gym, club", "z@gym.test")],
                         "phones": [d("mobile", "+46 70 123", True), d("car^\"x\"", "0209")],
                         "addresses": [d("home", "Storgatan 1\nSE-111 22 Stockholm", True)],
                         "birthday": "--02-29"}},
            {"name": "Bob", "details": {"birthday": "1980-03-14"}},
            {"name": "Ctrl\x01 \x7f name", "notes": "tab\tend"},
        ]
        with tempfile.TemporaryDirectory() as folder:
            bridge = Bridge(os.path.join(folder, "store"))
            try:
                for person in people:
                    bridge.ok("save_contact", {"contact": person})
                self.export_and_read_back(folder, bridge.contacts(), bridge)
            finally:
                bridge.close()

    def test_every_file_of_the_import_corpus(self):
        names = sorted(os.listdir(CORPUS))
        self.assertGreater(len(names), 100)
        tried = 0
        for name in names:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                bridge = Bridge(os.path.join(folder, "store"))
                try:
                    preview = bridge.call("import_preview", dialog=os.path.join(CORPUS, name))
                    if "ok" not in preview or preview["ok"]["total"] == preview["ok"]["invalid"]:
                        continue  # a file the import refuses, or one without a contact
                    bridge.ok("import_commit", {"token": preview["ok"]["token"], "duplicates": "import"})
                    tried += 1
                    self.export_and_read_back(folder, bridge.contacts(), bridge)
                finally:
                    bridge.close()
        print(f"{tried} of {len(names)} corpus files held contacts", file=sys.stderr)
        self.assertGreater(tried, 50)


if __name__ == "__main__":
    unittest.main()
