"""docs/architecture.md names each folder of the tree on one line, and only folders that exist."""

import os
import re
import unittest
from pathlib import Path

ROOT = Path(os.environ.get("CRM_SOURCE_ROOT", Path(__file__).resolve().parents[3]))
PAGE = ROOT / "docs" / "architecture.md"
# Not the tree's own: version control, build output, caches.
NOT_OURS = {".git", "build", "__pycache__", "node_modules"}
# A line of the folder list: the folder's path from the top, ending in "/", then what it holds.
FOLDER_LINE = re.compile(r"^(\S+/) +\S")


def subfolders(folder):
    return sorted(p for p in folder.iterdir() if p.is_dir() and p.name not in NOT_OURS)


def held_folders():
    """The folders the page must name: the top level's, native/'s, native/tests/'s,
    and every folder under native/src/ and src/."""
    found = set(subfolders(ROOT)) | set(subfolders(ROOT / "native")) | set(subfolders(ROOT / "native" / "tests"))
    for base in (ROOT / "native" / "src", ROOT / "src"):
        for where, names, _ in os.walk(base):
            names[:] = [n for n in names if n not in NOT_OURS]
            found.update(Path(where) / n for n in names)
    return {p.relative_to(ROOT).as_posix() + "/" for p in found}


def folder_lines(text):
    """The lines of the fenced block under "## Folders"."""
    section = text.split("\n## Folders\n", 1)[1].split("\n## ", 1)[0]
    block = section.split("```\n", 2)[1]
    return block.splitlines()


class ArchitecturePage(unittest.TestCase):
    def setUp(self):
        self.lines = folder_lines(PAGE.read_text(encoding="utf-8"))
        self.named = [m.group(1) for m in map(FOLDER_LINE.match, self.lines) if m]

    def test_each_line_is_a_folder_and_what_it_holds(self):
        self.assertEqual([line for line in self.lines if not FOLDER_LINE.match(line)], [])

    def test_each_folder_of_the_tree_has_its_line(self):
        missing = sorted(held_folders() - set(self.named))
        self.assertEqual(missing, [], f"{PAGE} has no line for these folders: add one each to its list of folders "
                         "(the path, then in a few words what the folder holds)")

    def test_each_line_names_a_folder_that_exists_once(self):
        gone = [name for name in self.named if not (ROOT / name).is_dir()]
        self.assertEqual(gone, [], f"{PAGE} names folders that are not in the tree")
        twice = sorted({name for name in self.named if self.named.count(name) > 1})
        self.assertEqual(twice, [], f"{PAGE} names these folders on more than one line")


if __name__ == "__main__":
    unittest.main()
