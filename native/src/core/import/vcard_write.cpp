#include "vcard_write.hpp"

#include "unicode.hpp"

namespace crm::vcard {

namespace {

bool is_control(unsigned char ch) { return (ch < 0x20 && ch != '\t') || ch == 0x7F; }

// Line ends of any kind become one "\n" in text, "^n" in a parameter.
template <class Append>
void each_char(std::string_view text, Append&& append) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            append('\n');
        } else if (ch == '\n' || !is_control(static_cast<unsigned char>(ch))) {
            append(ch);
        }
    }
}

// A parameter value in double quotes, with RFC 6868's ^^, ^n and ^' for
// what a quoted value cannot hold.
std::string quoted_parameter(std::string_view text) {
    std::string out = "\"";
    each_char(to_valid_utf8(text), [&out](char ch) {
        if (ch == '^') out += "^^";
        else if (ch == '\n') out += "^n";
        else if (ch == '"') out += "^'";
        else out += ch;
    });
    return out += '"';
}

void property(std::string& out, std::string_view name, std::string_view value_escaped) {
    std::string line(name);
    line += ':';
    line += value_escaped;
    append_folded(out, line);
}

// The tags, one category each: "lead, vip" is CATEGORIES:lead,vip.
std::string categories(std::string_view tags) {
    std::string out;
    std::size_t start = 0;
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

// 1980-03-07 as 19800307, --03-07 as --0307.
std::string date_value(std::string_view birthday) {
    std::string out;
    if (birthday.substr(0, 2) == "--") out = "--";
    for (const char ch : birthday) {
        if (ch >= '0' && ch <= '9') out += ch;
    }
    return out;
}

constexpr std::string_view property_name(DetailKind kind) {
    switch (kind) {
    case DetailKind::email: return "EMAIL";
    case DetailKind::phone: return "TEL";
    default: return "ADR";
    }
}

} // namespace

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
    while (line.size() > room) {
        std::size_t cut = room;
        // Back to the start of a character: a UTF-8 sequence is never split.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        if (cut == 0) cut = room; // not UTF-8 at all: octets are all there is to go by
        out.append(line.substr(0, cut));
        out += "\r\n ";
        line.remove_prefix(cut);
        room = k_fold_octets - 1;
    }
    out.append(line);
    out += "\r\n";
}

std::string type_parameter(DetailKind kind, std::string_view label) {
    if (label.empty()) return {};
    if (label == k_label_work || label == k_label_home || label == k_label_other) return ";TYPE=" + std::string(label);
    if (label == k_label_mobile && kind == DetailKind::phone) return ";TYPE=cell";
    // The user's own words, quoted, so a reader takes them as they are.
    return ";TYPE=" + quoted_parameter(label);
}

void append_card(std::string& out, const Contact& c) {
    out += "BEGIN:VCARD\r\nVERSION:4.0\r\n";
    property(out, "PRODID", "-//Brindlecove//CRM//EN");
    const ContactDetails& details = *c.details;
    property(out, "UID", escape_text(details.uid));
    property(out, "FN", escape_text(c.name));
    if (!c.company.empty()) property(out, "ORG", escape_text(c.company));
    for (const DetailKindInfo& kind : k_detail_kinds_info) {
        for (const Detail& d : details.of(kind.kind)) {
            const std::string value = escape_text(d.value);
            if (is_blank(value)) continue; // control characters alone: nothing a card can hold
            std::string name(property_name(kind.kind));
            name += type_parameter(kind.kind, d.label);
            if (d.preferred) name += ";PREF=1";
            // The whole address is its street: the program keeps it as one text.
            property(out, name, kind.kind == DetailKind::address ? ";;" + value + ";;;;" : value);
        }
    }
    if (!details.birthday.empty()) property(out, "BDAY", date_value(details.birthday));
    if (const std::string tags = categories(c.tags); !tags.empty()) property(out, "CATEGORIES", tags);
    if (!c.notes.empty()) property(out, "NOTE", escape_text(c.notes));
    if (!c.next_action.empty()) property(out, k_next_action, escape_text(c.next_action));
    if (!c.next_action_note.empty()) property(out, k_next_action_note, escape_text(c.next_action_note));
    out += "END:VCARD\r\n";
}

} // namespace crm::vcard
