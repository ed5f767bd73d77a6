"""The commands the page invokes are commands the native side answers.

The page's scripts are read as text: every invoke('name') or
invokeText('name') names a command of the dispatch table, as the build read
it into crm_contract.COMMANDS."""

import os
import re
import unittest

import crm_contract

PAGE_DIR = os.environ["CRM_PAGE_DIR"]
INVOKED = re.compile(r"""\binvoke(?:Text)?\(\s*(['"`])(.*?)\1""")


def invoked_commands():
    """(file, command) for every command a page script names."""
    found = []
    for root, _, files in os.walk(PAGE_DIR):
        for name in sorted(files):
            if not name.endswith(".js"):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            found += [(os.path.relpath(path, PAGE_DIR), m.group(2)) for m in INVOKED.finditer(text)]
    return found


class PageCommandsTest(unittest.TestCase):
    def test_every_command_the_page_invokes_is_in_the_dispatch_table(self):
        invoked = invoked_commands()
        # The facade names most commands; a pattern that finds none would pass anything.
        self.assertIn(("db.js", "list_contacts"), invoked)
        unknown = sorted({(f, c) for f, c in invoked if c not in crm_contract.COMMANDS})
        self.assertEqual(unknown, [], "commands the page invokes that the dispatch table lacks")


if __name__ == "__main__":
    unittest.main()
