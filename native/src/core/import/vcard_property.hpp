#pragma once

// One property line of a vCard as the reader takes it (its group, name,
// parameters and value, decoded), and the text rules the card reader and
// the writing back of a server's card share.

#include <array>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crm::import {

struct Property {
    std::string group;  // as written ("item1"), "" for none
    std::string name;   // upper case, without its group
    std::string value;  // decoded to UTF-8, line ends as \n, escapes still in place
    int rank = INT_MAX; // lower is more preferred; INT_MAX: not marked
    bool binary = false;
    std::string label;     // what its TYPE says about the value, as a label
    std::string omit_year; // X-APPLE-OMIT-YEAR: the year that stands for none
};

// "item1.TEL;TYPE=cell;PREF=1" as "item1.TEL", "TYPE=cell", "PREF=1": split
// at each semicolon outside double quotes.
std::vector<std::string_view> split_head(std::string_view head);

// Whether a property's name and parameters say its value is quoted-printable
// (ENCODING=QUOTED-PRINTABLE, or 2.1's bare word): only such a value goes on
// at the next line after a soft line break ("=" at the end of a line).
bool is_quoted_printable(std::string_view head);

// The property of a logical line whose name and parameters end at colon.
Property parse_property(std::string_view line, std::size_t colon);

// The text without the spaces and tabs around it.
std::string_view trim_spaces(std::string_view text);
bool contains_ascii_nocase(std::string_view text, std::string_view word);
// Splits on separator where it is not escaped by a backslash.
std::vector<std::string_view> split_unescaped(std::string_view text, char separator);
// \n or \N, \, \; and \\ ; any other backslash stays as it is.
std::string unescape(std::string_view text);

// The label a TYPE word stands for: "" when it says nothing about where the
// value belongs (voice, internet, pref ...); nothing when it is no word of
// the standard's, so the user's own.
std::optional<std::string_view> standard_label(std::string_view word);

// The label an X-ABLabel line gives the other properties of its group:
// Apple's "_$!<Mobile>!$_" is "mobile", "_$!<HomePage>!$_" "home page", any
// other text is the user's own label as it is.
std::string ab_label(std::string_view value);

// An ADR value's seven parts (post office box, extended, street, locality,
// region, postal code, country), unescaped and trimmed.
inline constexpr std::size_t k_address_parts = 7;
std::array<std::string, k_address_parts> address_parts(std::string_view value);
// An address as the program holds it: the parts that are there joined by
// ", ", the region and postal code as one ("Suite 4, 1 Market St, San
// Francisco, CA 94105, USA").
std::string address_text(const std::array<std::string, k_address_parts>& parts);

} // namespace crm::import
