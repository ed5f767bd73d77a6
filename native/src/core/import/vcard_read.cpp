// The vCard reader: versions 2.1, 3.0 and 4.0, any number of cards.

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/import/read.hpp"
#include "core/import/text.hpp"
#include "core/import/vcard_property.hpp"
#include "core/import/vcard_source.hpp"
#include "core/import/vcard_write.hpp"
#include "core/unicode.hpp"

namespace crm::import {

namespace {

// Apple's year that stands for none, when a card does not say which it used.
constexpr std::string_view k_apple_no_year = "1604";

class CardBuilder {
public:
    explicit CardBuilder(CardSource* source) : m_source(source) {}

    // The card's index-th property.
    void add(const Property& p, std::size_t index) {
        m_index = index;
        if (p.binary) {
            m_unkept.push_back(p.name);
            return;
        }
        if (p.name == "X-ABLABEL") {
            return; // its group's label, read with the group's other properties
        } else if (const ContactField* field = field_of_property(p.name)) {
            add_field(*field, p);
        } else if (p.name == "N") {
            if (!m_n.empty()) return;
            hold(Held::n);
            const auto parts = split_unescaped(p.value, ';');
            std::string name;
            // Given, additional, family: components 1, 2 and 0.
            for (const std::size_t index : {std::size_t{1}, std::size_t{2}, std::size_t{0}}) {
                if (index >= parts.size()) continue;
                const std::string part(trim_spaces(unescape(parts[index])));
                if (part.empty()) continue;
                if (!name.empty()) name += ' ';
                name += part;
            }
            m_n = name.empty() ? " " : name;
        } else if (p.name == "BDAY") {
            if (m_birthday_seen) return m_unkept.push_back(p.name);
            m_birthday_seen = true;
            auto birthday = parse_birthday(unescape(p.value));
            if (!birthday) return m_unkept.push_back(p.name);
            // A year that stands for none: the one Apple's marker names, or Apple's own.
            const std::string_view year = std::string_view(*birthday).substr(0, 4);
            if (year == k_apple_no_year || year == p.omit_year) {
                birthday->erase(0, 4).insert(0, "-");
            }
            hold(Held::birthday);
            m_details.birthday = std::move(*birthday);
        } else if (p.name == "UID") {
            // Kept as the contact's own only when it is a plain short text.
            const std::string uid = unescape(p.value);
            if (m_details.uid.empty() && uid.size() <= k_max_uid_bytes && !is_blank(uid)) {
                m_details.uid = uid;
                hold(Held::uid);
            }
        } else if (!is_bookkeeping(p.name) && !is_blank(p.value)) {
            m_unkept.push_back(p.name);
        }
    }

    // The values of the card that went into no field, by property name.
    void report_unkept(Sink& sink) const {
        for (const std::string& name : m_unkept) sink.not_kept(name);
    }

    Contact& finish() {
        m_contact.name = !is_blank(m_fn) ? m_fn : std::string(trim_spaces(m_n));
        // The most preferred value of each kind (the first of equals) fills the contact's own field.
        for (const DetailKindInfo& kind : k_detail_kinds_info) {
            auto& list = m_details.of(kind.kind);
            const auto& ranks = m_ranks[static_cast<std::size_t>(kind.kind)];
            std::size_t best = 0;
            for (std::size_t i = 1; i < ranks.size(); ++i) {
                if (ranks[i] < ranks[best]) best = i;
            }
            if (!list.empty()) list[best].preferred = true;
            m_contact.*kind.field = list.empty() ? std::string() : list[best].value;
        }
        m_contact.details = std::move(m_details);
        return m_contact;
    }

private:
    // A property the field table names; a field of one value takes the first the card gives.
    void add_field(const ContactField& field, const Property& p) {
        std::string& value = m_contact.*field.member;
        const std::size_t at = index_of(field);
        if (field.card == CardForm::details)
            return add_detail(detail_kind_of(field), p, detail_value(detail_kind_of(field), p));
        if (field.card == CardForm::name) {
            if (!m_fn.empty()) return;
            m_fn = unescape(p.value);
            return hold(held_of(field));
        }
        if (field.card != CardForm::list) {
            if (m_seen[at]) return m_unkept.push_back(p.name);
            m_seen[at] = true;
        }
        hold(held_of(field));
        if (field.card == CardForm::text) value = unescape(p.value);
        else if (field.card == CardForm::first_part) value = unescape(split_unescaped(p.value, ';').front());
        else {
            for (const std::string_view item : split_unescaped(p.value, ',')) {
                const std::string text(trim_spaces(unescape(item)));
                if (text.empty()) continue;
                if (!value.empty()) value += ", ";
                value += text;
            }
        }
    }

    static std::string detail_value(DetailKind kind, const Property& p) {
        if (kind == DetailKind::address) return address(p.value);
        std::string value = unescape(p.value);
        // A number written as a URI (VALUE=uri) is the same number.
        if (kind == DetailKind::phone && value.size() > 4 &&
            equals_ascii_nocase(std::string_view(value).substr(0, 4), "tel:"))
            value.erase(0, 4);
        return value;
    }

    // What the card says about itself, or what another property holds as well.
    static bool is_bookkeeping(std::string_view name) {
        for (const std::string_view known : {"BEGIN", "END", "VERSION", "PRODID", "REV", "KIND", "LABEL", "SORT-STRING",
                                             "CLIENTPIDMAP", "NAME", "PROFILE", "SOURCE", "X-ABUID"}) {
            if (name == known) return true;
        }
        return false;
    }

    void add_detail(DetailKind kind, const Property& p, std::string value) {
        if (is_blank(value)) return;
        auto& list = m_details.of(kind);
        if (list.size() >= k_max_details_per_kind) return m_unkept.push_back(p.name);
        list.push_back(Detail{p.label, std::move(value), false});
        hold(held_of(kind));
        m_ranks[static_cast<std::size_t>(kind)].push_back(p.rank);
    }

    static std::string address(std::string_view value) { return address_text(address_parts(value)); }

    void hold(Held what) {
        if (m_source) m_source->of(what).push_back(m_index);
    }

    // A UID longer than this is no identifier another program would keep.
    static constexpr std::size_t k_max_uid_bytes = 1000;

    Contact m_contact;
    ContactDetails m_details;
    std::array<std::vector<int>, k_detail_kinds> m_ranks; // each detail's preference, in card order
    std::string m_fn, m_n;
    std::vector<std::string> m_unkept;
    std::array<bool, k_contact_field_count> m_seen{}; // by field: a property of one value read already
    bool m_birthday_seen = false;
    CardSource* m_source;
    std::size_t m_index = 0;
};

bool is_marker(std::string_view line, std::string_view marker) {
    return equals_ascii_nocase(trim_spaces(line.substr(0, line.find_last_not_of(" \t\r") + 1)), marker);
}

// The lines of a text one at a time, without their line ends, numbered from first.
class LineCursor {
public:
    LineCursor(std::string_view text, std::int64_t first) : m_text(text), m_number(first - 1) {}

    bool next(std::string_view& line) {
        if (m_pos >= m_text.size()) return false;
        m_start = m_pos;
        const auto end = m_text.find('\n', m_pos);
        line = m_text.substr(m_pos, end == std::string_view::npos ? m_text.npos : end - m_pos);
        m_pos = end == std::string_view::npos ? m_text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++m_number;
        return true;
    }
    bool more() const { return m_pos < m_text.size(); }
    std::int64_t number() const { return m_number; }
    std::size_t start() const { return m_start; } // where the last line read begins
    std::size_t end() const { return m_pos; }     // where the next line begins

private:
    std::string_view m_text;
    std::size_t m_pos = 0, m_start = 0;
    std::int64_t m_number;
};

// One logical line as it is being joined: folded lines and quoted-printable
// soft line breaks appended. The end of its name and parameters is looked for
// only in the text added since the last look, so joining stays linear in the
// line's length however many pieces it has.
class LogicalLine {
public:
    void start(std::string_view text) {
        m_text.assign(text);
        m_colon = std::string::npos;
        m_scanned = 0;
        m_quoted = false;
        m_quoted_printable = false;
        find_colon();
    }
    void append(std::string_view text) {
        m_text.append(text);
        find_colon();
    }
    // A quoted-printable value that ends in "=" goes on at the next line: drops the "=".
    bool take_soft_break() {
        if (!m_quoted_printable || m_text.back() != '=') return false;
        m_text.pop_back();
        m_scanned = std::min(m_scanned, m_text.size());
        return true;
    }
    const std::string& text() const { return m_text; }
    std::size_t colon() const { return m_colon; }

private:
    // The first ':' outside double quotes ends the name and parameters.
    void find_colon() {
        for (; m_colon == std::string::npos && m_scanned < m_text.size(); ++m_scanned) {
            const char ch = m_text[m_scanned];
            if (ch == '"') m_quoted = !m_quoted;
            if (ch == ':' && !m_quoted) {
                m_colon = m_scanned;
                m_quoted_printable = is_quoted_printable(std::string_view(m_text).substr(0, m_colon));
            }
        }
    }

    std::string m_text;
    std::size_t m_colon = std::string::npos, m_scanned = 0;
    bool m_quoted = false, m_quoted_printable = false;
};

// Each property of one card (the text between BEGIN:VCARD and END:VCARD) as
// a logical line, handed to use with its colon and where it begins and ends
// in body; first is the number of the text's first line.
template <class Use>
void each_property(std::string_view body, std::int64_t first, bool version_21, std::int64_t begin_line, Use&& use) {
    std::size_t properties = 0, begin = 0, end = 0;
    LogicalLine logical;
    bool open = false;
    const auto finish_property = [&] {
        if (!open) return;
        open = false;
        const std::size_t colon = logical.colon();
        if (colon == std::string::npos || colon == 0) return; // not a property: loose data of a binary value
        if (++properties > k_max_properties_per_card) {
            throw TooManyProperties("the card at line " + std::to_string(begin_line) + " has more than " +
                                    with_thousands(k_max_properties_per_card) + " properties; an import reads up to " +
                                    with_thousands(k_max_properties_per_card) + " per card: the file is refused");
        }
        use(logical.text(), colon, begin, end);
    };
    LineCursor lines(body, first);
    std::string_view text;
    while (lines.next(text)) {
        const bool folded = !text.empty() && (text.front() == ' ' || text.front() == '\t');
        if (folded) {
            // 3.0 and 4.0 fold by inserting a line end and one white space
            // character; 2.1 folds at white space that belongs to the value.
            // A folded line with nothing before it continues BEGIN:VCARD.
            if (open) {
                logical.append(version_21 ? text : text.substr(1));
                end = lines.end();
            }
            continue;
        }
        finish_property();
        logical.start(text);
        begin = lines.start();
        open = true;
        while (lines.more() && logical.take_soft_break()) {
            lines.next(text);
            logical.append(text);
        }
        end = lines.end();
    }
    finish_property();
}

// "item1.X-ABLabel;…": the line names a group's label.
bool names_a_label(std::string_view line) {
    const auto end = line.find_first_of(";:");
    const std::string_view name = line.substr(0, end);
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && equals_ascii_nocase(name.substr(dot + 1), "x-ablabel");
}

std::string group_key(std::string_view group) {
    std::string key;
    for (const char ch : group) key += ascii_lower(ch);
    return key;
}

// Reads one card: its group labels first (an X-ABLabel line may come before
// or after the property it labels), then its properties. With a source, also
// where each value came from (offset is where body begins in the text).
void read_card(std::string_view body, std::int64_t first, bool version_21, std::int64_t begin_line, Sink& sink,
               CardSource* source = nullptr, std::size_t offset = 0) {
    std::vector<std::pair<std::string, std::string>> labels; // group (lower case), label
    each_property(body, first, version_21, begin_line,
                  [&](const std::string& line, std::size_t colon, std::size_t, std::size_t) {
                      if (!names_a_label(line)) return;
                      const Property p = parse_property(line, colon);
                      std::string key = group_key(p.group);
                      const auto same = [&](const auto& known) { return known.first == key; };
                      if (std::none_of(labels.begin(), labels.end(), same))
                          labels.emplace_back(std::move(key), ab_label(unescape(p.value)));
                  });
    CardBuilder card(source);
    std::size_t index = 0;
    each_property(body, first, version_21, begin_line,
                  [&](const std::string& line, std::size_t colon, std::size_t begin, std::size_t end) {
                      Property p = parse_property(line, colon);
                      if (source) {
                          if (p.name == "VERSION") source->version = std::string(trim_spaces(p.value));
                          const bool soft_break =
                              line.back() == '=' && is_quoted_printable(std::string_view(line).substr(0, colon));
                          source->lines.push_back({offset + begin, offset + end, p.group, p.name, soft_break});
                      }
                      if (!p.group.empty() && !labels.empty()) {
                          const std::string key = group_key(p.group);
                          for (const auto& [group, label] : labels) {
                              if (group == key && !label.empty()) p.label = label;
                          }
                      }
                      card.add(p, index++);
                  });
    card.report_unkept(sink);
    deliver(sink, begin_line, card.finish());
}

// Finds each card (with its version, which says how its lines fold) and
// reads it: two passes over its lines and nothing kept per line but the
// group labels.
template <class Read>
void each_card(std::string_view bytes, Sink& sink, Read&& read) {
    bool inside = false, version_seen = false, version_21 = false;
    std::int64_t begin_line = 0;
    std::size_t body = 0;
    LineCursor lines(bytes, 1);
    std::string_view text;
    while (lines.next(text)) {
        // A folded line goes on the line before it, whatever it reads.
        if (!text.empty() && (text.front() == ' ' || text.front() == '\t')) continue;
        if (is_marker(text, "begin:vcard")) {
            if (inside) sink.problem(begin_line, "the card is not closed (no END:VCARD): not imported", true);
            inside = true;
            version_seen = version_21 = false;
            begin_line = lines.number();
            body = lines.end();
        } else if (inside && is_marker(text, "end:vcard")) {
            inside = false;
            read(body, lines.start(), begin_line, version_21);
        } else if (inside && !version_seen && contains_ascii_nocase(text.substr(0, 8), "version:")) {
            version_seen = true;
            version_21 = trim_spaces(text.substr(8)) == "2.1";
        }
    }
    if (inside) sink.problem(begin_line, "the card is not closed (no END:VCARD): not imported", true);
}

} // namespace

void read_vcard(std::string_view bytes, Sink& sink) {
    each_card(bytes, sink, [&](std::size_t body, std::size_t end, std::int64_t begin_line, bool version_21) {
        read_card(bytes.substr(body, end - body), begin_line + 1, version_21, begin_line, sink);
    });
}

std::string logical_line(std::string_view text, bool version_21) {
    std::string out;
    each_property(text, 1, version_21, 1, [&](const std::string& line, std::size_t, std::size_t, std::size_t) {
        if (out.empty()) out = line;
    });
    return out;
}

std::optional<SourcedCard> read_sourced_card(std::string_view text) {
    struct One : Sink {
        std::optional<SourcedCard> card;
        int cards = 0;
        CardSource source;
        void record(std::int64_t, const Contact& c, NameFrom) override {
            if (++cards == 1) card = SourcedCard{c, std::move(source)};
        }
        void problem(std::int64_t, const std::string&, bool) override {}
    } one;
    try {
        each_card(text, one, [&](std::size_t body, std::size_t end, std::int64_t begin_line, bool version_21) {
            one.source = CardSource{};
            one.source.end = end;
            one.source.version_21 = version_21;
            read_card(text.substr(body, end - body), begin_line + 1, version_21, begin_line, one, &one.source, body);
        });
    } catch (const CommandError&) {
        return std::nullopt;
    }
    if (one.cards != 1) return std::nullopt;
    return one.card;
}

} // namespace crm::import
