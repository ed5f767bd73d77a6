/*
 * Builds vCard text by appending to a string the caller owns. append_card walks the contact's
 * field table and writes a whole 4.0 card, while detail_line, date_property and n_value each make
 * one line or value, so they also serve cards written in another style. Names, tags and detail
 * values are escaped first, then joined into a line, and append_folded comes last because it
 * counts the final octets and adds the line end. The only state is the output itself: free_group
 * reads the card so far to find an unused group name.
 */
#include "core/import/vcard_write.hpp"

#include "core/import/text.hpp"
#include "core/unicode.hpp"

namespace crm::vcard {

namespace {

// Tab passes, and so do bytes from 0x80 up, which are parts of UTF-8 characters.
bool is_control(unsigned char ch) { return (ch < 0x20 && ch != '\t') || ch == 0x7F; }

// Line ends of any kind become one "\n" in text, "^n" in a parameter.
template <class Append>
void each_char(std::string_view text, Append&& append) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '\r') {
            // The "\n" of a pair is stepped over, so "a\r\nb" gives one line end and a lone "\r"
            // gives one too.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            append('\n');
        } else if (ch == '\n' || !is_control(static_cast<unsigned char>(ch))) {
            append(ch);
        }
    }
}

// The value must be escaped already: nothing here tells a separator from a comma or semicolon of
// the text.
void property(std::string& out, std::string_view name, std::string_view value_escaped) {
    std::string line(name);
    line += ':';
    line += value_escaped;
    append_folded(out, line);
}

std::string_view property_name(DetailKind kind) { return field_of(kind).property; }

} // namespace

// The tags, one category each: "lead, vip" is CATEGORIES:lead,vip.
std::string categories(std::string_view tags) {
    std::string out;
    std::size_t start = 0;
    // With <= a trailing comma leads to one last, empty tag, which is skipped like a blank one: "
    // lead ,, vip," gives lead,vip. Tags are escaped one by one after the split, so the commas
    // between them stay bare.
    while (start <= tags.size()) {
        const auto comma = tags.find(',', start);
        std::string_view tag = tags.substr(start, comma == std::string_view::npos ? tags.npos : comma - start);
        const auto first = tag.find_first_not_of(" \t");
        if (first != std::string_view::npos) {
            tag = tag.substr(first, tag.find_last_not_of(" \t") - first + 1);
            if (!out.empty()) out += ',';
            out += escape_text(tag);
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// To be applied once to a value: a second pass would escape the backslashes of the first. No "\r"
// reaches the switch, since each_char has made it "\n".
std::string escape_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    each_char(to_valid_utf8(text), [&out](char ch) {
        switch (ch) {
        case '\\': out += "\\\\"; break;
        case ',': out += "\\,"; break;
        case ';': out += "\\;"; break;
        case '\n': out += "\\n"; break;
        default: out += ch;
        }
    });
    return out;
}

void append_folded(std::string& out, std::string_view line) {
    std::size_t room = k_fold_octets; // the first line holds 75 octets, each further one a space and 74
    // A line of exactly 75 octets stays whole; 160 ASCII octets become pieces of 75, 74 and 11.
    while (line.size() > room) {
        // line[cut] is the first octet of the next piece, and exists because the line is longer
        // than room. If a two-octet character sits at 74 and 75, the cut moves from 75 to 74.
        std::size_t cut = room;
        // Back to the start of a character: a UTF-8 sequence is never split.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        // Without this a cut of 0 would take nothing off the line and the loop would never end.
        if (cut == 0) cut = room; // not UTF-8 at all: octets are all there is to go by
        out.append(line.substr(0, cut));
        out += "\r\n ";
        line.remove_prefix(cut);
        room = k_fold_octets - 1;
    }
    out.append(line);
    out += "\r\n";
}

// The match is exact: 2.1, an empty value and anything else unknown are written as 3.0.
Version version_named(std::string_view value) { return value == "4.0" ? Version::v4 : Version::v3; }

// A mobile label on anything but a phone gives "", so append_card writes it as a label of the
// user's own.
std::string label_type(DetailKind kind, std::string_view label, Version version) {
    std::string word;
    if (label == k_label_work || label == k_label_home || label == k_label_other) word = label;
    else if (label == k_label_mobile && kind == DetailKind::phone) word = "cell";
    if (version == Version::v3) {
        // This sum is right for lower-case ASCII letters only, so the standard labels must hold
        // nothing else.
        for (char& ch : word) ch = static_cast<char>(ch - 'a' + 'A');
    }
    return word;
}

// A preferred mobile phone gets ";TYPE=CELL,PREF:" in 3.0 and ";TYPE=cell;PREF=1:" in 4.0. Types
// and params from base are copied as they are, and its two flags keep a word already among them
// from being written twice.
std::string detail_line(DetailKind kind, const Detail& d, Version version, const DetailLine& base) {
    std::string line = base.group.empty() ? std::string() : base.group + ".";
    line += property_name(kind);
    std::vector<std::string> types;
    if (std::string word = base.label_type ? label_type(kind, d.label, version) : ""; !word.empty())
        types.push_back(std::move(word));
    types.insert(types.end(), base.types.begin(), base.types.end());
    const bool preferred = d.preferred && base.preference;
    if (preferred && version == Version::v3) types.emplace_back("PREF");
    if (!types.empty()) {
        line += ";TYPE=";
        for (std::size_t i = 0; i < types.size(); ++i) line += (i ? "," : "") + types[i];
    }
    if (preferred && version == Version::v4) line += ";PREF=1";
    bool uri = false;
    for (const std::string& param : base.params) {
        line += ';' + param;
        // A kept VALUE=uri, in any case, promises a URI, so a phone number then needs its "tel:".
        uri = uri || import::equals_ascii_nocase(param, "value=uri");
    }
    line += ':';
    // Escaping keeps an address at seven parts: "1 High St; Flat 2" becomes ";;1 High St\; Flat
    // 2;;;;". A value from base skips this, as its own semicolons are separators.
    const std::string value = escape_text(d.value);
    if (!base.value.empty()) line += base.value;
    else if (kind == DetailKind::address)
        line += ";;" + value + ";;;;"; // the whole address is its street: the program keeps it as one text
    else line += (uri && kind == DetailKind::phone ? "tel:" : "") + value;
    return line;
}

std::string ab_label_line(std::string_view group, std::string_view label) {
    return std::string(group) + ".X-ABLabel:" + escape_text(label);
}

std::string free_group(std::string_view card) {
    for (int n = 1;; ++n) {
        // The dot is part of the prefix, so "item10." does not make item1 look used. Only line
        // starts are compared; a folded line goes on after a space and cannot match.
        const std::string group = "item" + std::to_string(n), prefix = group + ".";
        bool used = false;
        for (std::size_t at = 0; !used && at < card.size();) {
            used = import::equals_ascii_nocase(card.substr(at, prefix.size()), prefix);
            const auto newline = card.find('\n', at);
            if (newline == std::string_view::npos) break;
            at = newline + 1;
        }
        if (!used) return group;
    }
}

// 1604 is a leap year, so a birthday on 02-29 remains a real date.
DateStyle date_style(Version version) { return version == Version::v4 ? DateStyle{} : DateStyle{true, "1604"}; }

DateStyle date_style_of(std::string_view value, std::string_view omit_year) {
    DateStyle style;
    // The search starts at 2 to pass over a leading "--": "--02-19" is extended, "--0219" is not.
    style.extended = value.size() > 4 && value.find('-', 2) != std::string_view::npos;
    const std::string_view year = value.substr(0, 4);
    // 1604 stands for no year even without a marker; another year does so only when the marker
    // names it. A value starting with "--" leaves no_year empty, so it is written back with "--".
    if (!value.starts_with("--") && (year == "1604" || (!omit_year.empty() && year == omit_year))) style.no_year = year;
    return style;
}

std::string date_property(std::string_view name, std::string_view date, const DateStyle& style,
                          const std::vector<std::string>& params) {
    std::string line(name);
    // The marker is added below from the style, so params must not hold it as well.
    for (const std::string& param : params) line += ';' + param;
    const bool no_year = date.starts_with("--");
    if (no_year && !style.no_year.empty()) line += ";X-APPLE-OMIT-YEAR=" + style.no_year;
    line += ':';
    // The date must be complete, eight digits with a year or four without: the extended forms cut
    // at fixed places, and substr throws when its start lies past the end.
    std::string digits; // YYYYMMDD, or MMDD without a year
    for (const char ch : date) {
        if (ch >= '0' && ch <= '9') digits += ch;
    }
    if (no_year) {
        line += style.no_year.empty() ? "--" : style.no_year + (style.extended ? "-" : "");
        return line + (style.extended ? digits.substr(0, 2) + "-" + digits.substr(2) : digits);
    }
    return line + (style.extended ? digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6) : digits);
}

std::string n_value(std::string_view name, std::string_view company) {
    // Five empty parts, still separated as N requires. The comparison with the company is exact,
    // case included.
    if (name.empty() || name == company) return ";;;;";
    const auto last_space = name.find_last_of(' ');
    if (last_space == std::string_view::npos) return ";" + escape_text(name) + ";;;";
    return escape_text(name.substr(last_space + 1)) + ";" + escape_text(name.substr(0, last_space)) + ";;;";
}

void append_card(std::string& out, const Contact& c) {
    // Where this card begins, as out may already hold others.
    const std::size_t start = out.size();
    out += "BEGIN:VCARD\r\nVERSION:4.0\r\n";
    property(out, "PRODID", k_prodid);
    const ContactDetails& details = *c.details;
    property(out, "UID", escape_text(details.uid));
    for (const ContactField& field : k_contact_fields) {
        const std::string& value = c.*field.member;
        switch (field.card) {
        case CardForm::name:
            property(out, field.property, escape_text(value));
            property(out, "N", n_value(c.name, c.company));
            break;
        case CardForm::text:
        case CardForm::first_part:
            if (!value.empty()) property(out, field.property, escape_text(value));
            break;
        // A value of commas and blanks alone leaves an empty list, and no line is written.
        case CardForm::list:
            if (const std::string list = categories(value); !list.empty()) property(out, field.property, list);
            break;
        case CardForm::details: {
            const DetailKind kind = detail_kind_of(field);
            for (const Detail& d : details.of(kind)) {
                if (is_blank(escape_text(d.value))) continue; // control characters alone: nothing a card can hold
                DetailLine base;
                const bool own_label = !d.label.empty() && label_type(kind, d.label, Version::v4).empty();
                // Only this card is searched, so each card counts from item1 again. Both lines of
                // a group are appended before the next detail asks for a name.
                if (own_label) base.group = free_group(std::string_view(out).substr(start));
                append_folded(out, detail_line(kind, d, Version::v4, base));
                if (own_label) append_folded(out, ab_label_line(base.group, d.label));
            }
            // The birthday, a detail of the card's own, after the last list of them.
            if (kind == k_detail_kinds_info.back().kind && !details.birthday.empty())
                append_folded(out, date_property("BDAY", details.birthday, date_style(Version::v4)));
            break;
        }
        }
    }
    out += "END:VCARD\r\n";
}

} // namespace crm::vcard
