#pragma once

// Writing contacts as vCard 4.0 (RFC 6350), and the lines of a 3.0 or 4.0
// card another program wrote: UTF-8, CR LF line ends, lines
// folded at 75 octets (never inside a character), text escaped. One card per
// contact; the reader beside it reads every property written here back into
// the same fields.

#include <string>
#include <string_view>
#include <vector>

#include "core/fields.hpp"

namespace crm::vcard {

inline constexpr std::size_t k_fold_octets = 75;
inline constexpr std::string_view k_prodid = "-//Brindlecove//CRM//EN";

// The tags as one CATEGORIES value: "lead, vip" is lead,vip.
std::string categories(std::string_view tags);

// Appends the card of c: its fields and c.details (which it must carry), UID included.
void append_card(std::string& out, const Contact& c);

// How a card's properties are written: 3.0 (RFC 2426, also for a 2.1 card's
// new lines) or 4.0 (RFC 6350).
enum class Version { v3, v4 };
Version version_named(std::string_view value);

// What a detail's line keeps of the line it replaces, or a new line's start.
struct DetailLine {
    std::string group;               // "" for none
    std::vector<std::string> types;  // TYPE words beside the label's and the preference (VOICE, INTERNET ...)
    std::vector<std::string> params; // other parameters as written ("VALUE=uri"), each without its ';'
    bool label_type = true;          // false: the label's TYPE word, if any, is among types already
    bool preference = true;          // false: the preference, if any, is among types and params already
    std::string value;               // the value as written, escaped (an address's parts); "" to write the detail's
};

// A detail's property line, unfolded and without its line end: the label as
// a TYPE word when it is one of the standard's (a label of the user's own is
// its group's X-ABLabel line: see ab_label_line), preferred as TYPE=PREF in
// 3.0 and PREF=1 in 4.0.
std::string detail_line(DetailKind kind, const Detail& d, Version version, const DetailLine& base);
// The TYPE word of a label in a card of version ("CELL" or "cell"), "" for a label of the user's own or none.
std::string label_type(DetailKind kind, std::string_view label, Version version);
// "item1.X-ABLabel:Assistant": the line that gives a group the user's own label.
std::string ab_label_line(std::string_view group, std::string_view label);
// A free group name for a card: "item" and the lowest number no line of it uses.
std::string free_group(std::string_view card);

// How a card writes a birthday: 1980-02-29 or 19800229; without a year as
// --0219 or --02-19, or as Apple does, with a year that stands for none
// (X-APPLE-OMIT-YEAR=1604:1604-02-19).
struct DateStyle {
    bool extended = false;
    std::string no_year; // "" or the year that stands for none
};
// The style of a new card of version.
DateStyle date_style(Version version);
// The style of the property value (and marker) a card wrote a date in.
DateStyle date_style_of(std::string_view value, std::string_view omit_year);
// The BDAY line's parameters after its name (with their ';', the marker
// included) and its value, for a stored birthday.
std::string date_property(std::string_view name, std::string_view date, const DateStyle& style,
                          const std::vector<std::string>& params = {});

// N's value for a name never split: the last word the family name, the words
// before it the given name ("Ann Marie Lind" is Lind;Ann Marie;;;), a single
// word the given name; a company's card (named after it) has an empty N.
std::string n_value(std::string_view name, std::string_view company);

// The pieces, for their tests.
// A text value with \\, \, , \; and \n escaped; other control characters dropped.
std::string escape_text(std::string_view text);
// One property line, folded, with its CR LF.
void append_folded(std::string& out, std::string_view line);

} // namespace crm::vcard
