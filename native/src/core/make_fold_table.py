#!/usr/bin/env python3
"""Writes fold_table.inc, the search's letter table (fold.cpp), from Python's Unicode database:

    python3 native/src/core/make_fold_table.py > native/src/core/fold_table.inc

Each row maps a code point to what search compares in its place: lower case
without accents ("É" -> "e"), the letters that carry no accent to strip
spelled out ("ß" -> "ss", "ø" -> "o", "ł" -> "l", "æ" -> "ae"), punctuation
and modifier symbols to nothing (so "O'Connor" and "OConnor" match), other
spaces and controls to a space. Code points outside the rows stay as they are
(ASCII is folded in fold.cpp itself).
"""
import unicodedata

# Letters whose decomposition keeps no plain base letter, spelled as people type them.
SPELLED = {
    "ß": "ss", "ẞ": "ss", "ø": "o", "Ø": "o", "ł": "l", "Ł": "l", "æ": "ae", "Æ": "ae", "œ": "oe", "Œ": "oe",
    "đ": "d", "Đ": "d", "ð": "d", "Ð": "d", "þ": "th", "Þ": "th", "ı": "i", "ħ": "h", "Ħ": "h", "ŀ": "l",
    "Ŀ": "l", "ĸ": "k", "ŧ": "t", "Ŧ": "t", "ƒ": "f", "ĳ": "ij", "Ĳ": "ij", "ŉ": "n", "ſ": "s", "ŋ": "n",
    "Ŋ": "n", "ƀ": "b", "Ɓ": "b", "ƈ": "c", "Ƈ": "c", "ɗ": "d", "Ɗ": "d", "ɨ": "i", "Ɨ": "i", "ƚ": "l",
    "Ƚ": "l", "ɵ": "o", "Ɵ": "o", "ƶ": "z", "Ƶ": "z", "ǥ": "g", "Ǥ": "g",
}
# Latin, Greek, Cyrillic and general punctuation.
RANGES = [(0x80, 0x250), (0x370, 0x400), (0x400, 0x530), (0x1E00, 0x1F00), (0x2000, 0x2070)]


def folded(c):
    cat = unicodedata.category(c)
    if cat.startswith("P") or cat in ("Sk", "Cf"):
        return ""
    if cat.startswith("Z") or cat.startswith("C"):
        return " "
    if c in SPELLED:
        return SPELLED[c]
    bare = "".join(ch for ch in unicodedata.normalize("NFD", c.lower()) if not unicodedata.category(ch).startswith("M"))
    return bare or c


def literal(text):
    # One literal per byte beyond ASCII: "\xC3" "\xA9", never "\xC3\xA9a", which C++ reads as one escape.
    return " ".join(f'"\\x{b:02X}"' for b in text.encode()) if any(ord(ch) > 127 for ch in text) else f'"{text}"'


def main():
    print("// Made by make_fold_table.py from Python " + unicodedata.unidata_version + "'s Unicode data; do not edit.")
    for first, end in RANGES:
        for cp in range(first, end):
            c = chr(cp)
            if unicodedata.category(c) in ("Cn", "Cs", "Co"):
                continue
            f = folded(c)
            if f != c:
                print(f"{{0x{cp:04X}, {literal(f)}}},")


if __name__ == "__main__":
    main()
