"""Sync against a server that lies (hostile_dav.py): the password never
reaches another host, no request carries a server's value as protocol,
nothing here is deleted because a listing was not whole, and a card the
store cannot hold is said by name and never holds back the rest.

Each case is one row of CASES. The console sets up the account on the book
and syncs once with the server as the row's first options say; then the
server takes its options for the second sync (then), another client deletes
the cards of server_removes, the user does the row's local steps here, and
the console syncs again. After it: what reached each host, the contacts
here, and what the sync's answer and status say."""

import base64
import dataclasses
import json
import os
import random
import resource
import signal
import sqlite3
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostile_dav import HostileDav, OTHER_HOST, PASSWORD, USER, card  # noqa: E402

BRIDGE = os.environ["CRM_BRIDGE"]
CARDS = {"ann.vcf": card("Ann Lind"), "bo.vcf": card("Bo Berg"), "cy.vcf": card("Cy Dahl")}
EVERYONE = {"Ann Lind", "Bo Berg", "Cy Dahl"}
INJECTED = '"1"\r\nX-Injected: yes'


@dataclasses.dataclass
class Case:
    name: str
    first: dict = dataclasses.field(default_factory=dict)  # the server's options from the start
    then: dict = None  # its options for the second sync (None: the first ones)
    server_removes: tuple = ()  # cards another client deletes before the second sync
    # ("edit" | "delete" | "note" | "href as listed", name): the user's steps here before it (the
    # last: the contact's tie stored with the href as the server lists it, as earlier versions kept it)
    local: tuple = ()
    names: set = dataclasses.field(default_factory=lambda: set(EVERYONE))  # the contacts here after it
    says: tuple = ()  # texts the syncs' answers and the status after them hold
    counts: dict = None  # counts the second sync answers
    discover: dict = None  # instead of syncing: what sync_discover answers from the server's root
    cards: dict = dataclasses.field(default_factory=dict)  # the server's cards besides CARDS


def photo(size):
    """A PHOTO property of about size bytes of base64, folded as phones write it."""
    text = base64.b64encode(random.Random(size).randbytes(size * 3 // 4)).decode()
    return "PHOTO;ENCODING=b;TYPE=JPEG:" + "\r\n ".join(text[i:i + 74] for i in range(0, len(text), 74)) + "\r\n"


PHOTO_680K = photo(680 << 10)
PHOTOS = {"p%d.vcf" % i: card("Pat P%d" % i, extra=PHOTO_680K) for i in range(120)}

CASES = [
    # Cards the store cannot hold are said by name, each time they are listed, and the rest go on.
    Case("a card of 12 MB", cards={"dee.vcf": card("Dee Large", extra=photo(12 << 20))}, then={"forget": True},
         names=EVERYONE | {"Dee Large"}),
    Case("a photo of 50 MB", cards={"eli.vcf": card("Eli Huge", extra=photo(50 << 20))}, then={"forget": True},
         says=('"name": "Eli Huge", "reason": "it is larger than 16 MB"',)),
    Case("120 cards with photos of 680 KB", cards=PHOTOS, then={"forget": True},
         names=EVERYONE | {"Pat P%d" % i for i in range(120)}),
    Case("a card of more than 5,000 properties", cards={"flo.vcf": card("Flo Many", extra="X-A:1\r\n" * 5001)},
         then={"forget": True}, local=(("edit", "Ann Lind"),),
         says=('"name": "Flo Many", "reason": "it has more than 5,000 properties',)),
    Case("an honest server's edits and removals go both ways", server_removes=("bo.vcf",),
         local=(("edit", "Ann Lind"), ("delete", "Cy Dahl")), names={"Ann Lind"}),
    # Credentials and requests stay on the account's origin.
    Case("a scheme-relative href to another host", first={"href": {"bo.vcf": "//{other}/book/bo.vcf"}},
         local=(("edit", "Bo Berg"),), names={"Ann Lind", "Cy Dahl"},
         says=("//" + OTHER_HOST, "not on the account's server")),
    Case("a whole URL to another host", first={"href": {"cy.vcf": "http://{other}/book/cy.vcf"}},
         local=(("delete", "Cy Dahl"),), names={"Ann Lind", "Bo Berg"},
         says=("http://" + OTHER_HOST, "not on the account's server")),
    Case("the principal on another host", first={"principal": "http://{other}/principal/"},
         discover={"elsewhere": "http://{other}/principal/"}),
    Case("the address books' home on another host", first={"home": "http://{other}/home/"},
         discover={"elsewhere": "http://{other}/home/"}),
    Case("discovery redirected to another host",
         first={"redirect": {"/": "http://{other}/dav/", "/.well-known/carddav": "http://{other}/dav/"}},
         discover={"elsewhere": "http://{other}/dav/"}),
    Case("a listing redirected to another host", then={"redirect": {"/book/": "http://{other}/book/"}},
         local=(("edit", "Ann Lind"),), says=("another server",)),
    # Nothing deleted because a listing was not whole.
    Case("a full listing with a 507 for the book", then={"forget": True, "truncate": 1},
         says=("only part of the address book",)),
    Case("a PROPFIND listing with a 507 for the book", then={"no_sync": True, "truncate": 1},
         says=("only part of the address book",)),
    Case("a listing cut off halfway", then={"forget": True, "cut": True}, says=("cut off",)),
    Case("a member listed without its ETag", then={"forget": True, "no_etag": ["bo.vcf"]}),
    Case("a tie kept with an href as the server lists it", first={"href": {"bo.vcf": "/book/b\u00f8 berg.vcf"}},
         then={"forget": True, "href": {"bo.vcf": "/book/b\u00f8 berg.vcf"}}, local=(("href as listed", "Bo Berg"),),
         counts={"added": 0, "deleted": 0}),
    Case("a card deleted on the server after a note was logged here", server_removes=("bo.vcf",),
         local=(("note", "Bo Berg"),), says=("Bo Berg", "kept here with its log")),
    # Server values are data.
    Case("an ETag with a line break", first={"etag": {"bo.vcf": INJECTED}}, local=(("edit", "Bo Berg"),),
         names={"Ann Lind", "Cy Dahl"}, says=("/book/bo.vcf", "ETag")),
    Case("an ETag of 2 MB", first={"etag": {"bo.vcf": '"' + "e" * (2 << 20) + '"'}}, local=(("edit", "Ann Lind"),),
         names={"Ann Lind", "Cy Dahl"}, says=("/book/bo.vcf", "ETag")),
    Case("an href with a line break", first={"href": {"bo.vcf": "/book/b\r\nX-Injected: yes.vcf"}},
         names={"Ann Lind", "Cy Dahl"}, says=("address",)),
    Case("an href of 1 MB", first={"href": {"bo.vcf": "/book/" + "b" * (1 << 20) + ".vcf"}},
         local=(("edit", "Ann Lind"),), names={"Ann Lind", "Cy Dahl"}, says=("address",)),
    Case("a sync token of 1 MB with a line break", first={"token": "t\r\n" + "t" * (1 << 20)},
         local=(("edit", "Ann Lind"),)),
]


class Console:
    """One crm-bridge run, answering one line at a time."""

    def __init__(self, data, **popen):
        # No secret service here: the password is kept in memory for the run.
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
        self.process = subprocess.Popen([BRIDGE, data], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        env=env, **popen)

    def __call__(self, cmd, **args):
        self.process.stdin.write(json.dumps({"cmd": cmd, "args": args}) + "\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def ok(self, cmd, **args):
        answer = self(cmd, **args)
        assert "ok" in answer, (cmd, answer)
        return answer["ok"]

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)
        self.process.stdout.close()


class HostileServerTest(unittest.TestCase):
    def run_case(self, case, tmp):
        dav = HostileDav(dict(CARDS, **case.cards))
        self.addCleanup(dav.stop)
        dav.options = dict(case.first)
        console = Console(os.path.join(tmp, "data"))
        self.addCleanup(console.close)
        if case.discover is not None:
            return dav, [console("sync_discover", url=dav.root, user=USER, password=PASSWORD)], {}
        setup = console("sync_setup", url=dav.root, user=USER, password=PASSWORD, addressbook=dav.book)
        self.assertIn("ok", setup)
        answers = [console("sync_now")]
        if case.then is not None:
            dav.options = dict(case.then)
        for name in case.server_removes:
            dav.remove(name)
        ids = {c["name"]: c["id"] for c in console.ok("list_contacts")}
        for step, name in case.local:
            if name not in ids:
                continue  # left out by the first sync
            if step == "edit":
                contact = console.ok("get_contact", id=ids[name])
                console.ok("save_contact", contact=dict(contact, notes="edited here"))
            elif step == "delete":
                console.ok("delete_contact", id=ids[name])
            elif step == "note":
                console.ok("add_interaction", id=ids[name], note="Called about the order", clear=False)
            else:
                db = sqlite3.connect(os.path.join(tmp, "data", "crm.db"))
                db.execute("UPDATE sync_cards SET href = ? WHERE customer_id = ?",
                           (dav.href_of(name.split()[0].lower() + ".vcf"), ids[name]))
                db.commit()
                db.close()
        answers.append(console("sync_now"))
        status = console.ok("sync_status")
        names = {c["name"] for c in console.ok("list_contacts")}
        return dav, answers, {"names": names, "status": status}

    def test_each_case(self):
        for case in CASES:
            with self.subTest(case.name), tempfile.TemporaryDirectory() as tmp:
                dav, answers, after = self.run_case(case, tmp)
                self.assertEqual([r for r in dav.seen(OTHER_HOST) if r.password], [], "the password went elsewhere")
                injected = [r for r in dav.requests if "X-Injected" in r.headers]
                self.assertEqual(injected, [], "a server's value became a header")
                if case.discover is not None:
                    wanted = [{"url": dav.expand(case.discover["elsewhere"]), "name": "", "elsewhere": True}]
                    self.assertEqual(answers[0], {"ok": wanted})
                    continue
                self.assertEqual(after["names"], case.names)
                said = json.dumps(answers + [after["status"]])
                for text in case.says:
                    self.assertIn(text, said)
                for key, value in (case.counts or {}).items():
                    self.assertEqual(answers[-1]["ok"][key], value, said)
                if not case.says:
                    self.assertEqual(answers[-1].get("ok", {}).get("left_out", []), [], said)
                    self.assertEqual(after["status"]["error"], "", said)

    def test_a_crash_after_a_sync_leaves_no_core_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            dav = HostileDav(CARDS)
            self.addCleanup(dav.stop)
            unlimited = (resource.RLIM_INFINITY, resource.RLIM_INFINITY)
            console = Console(os.path.join(tmp, "data"), cwd=tmp,
                              preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, unlimited))
            console.ok("sync_setup", url=dav.root, user=USER, password=PASSWORD, addressbook=dav.book)
            console.ok("sync_now")
            console.process.send_signal(signal.SIGSEGV)
            self.assertEqual(console.process.wait(timeout=30), -signal.SIGSEGV)
            console.process.stdin.close()
            console.process.stdout.close()
            self.assertEqual([f for f in os.listdir(tmp) if f.startswith("core")], [])


if __name__ == "__main__":
    unittest.main()
