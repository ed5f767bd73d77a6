#include "core/sync/card_merge.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/details.hpp"
#include "core/error.hpp"
#include "core/import/read.hpp"
#include "core/import/duplicates.hpp"
#include "core/import/text.hpp"
#include "core/import/vcard_property.hpp"
#include "core/import/vcard_source.hpp"
#include "core/import/vcard_write.hpp"

namespace crm::sync {

namespace {

using import::CardSource;
using import::Held;
using vcard::Version;

bool same_group(std::string_view a, std::string_view b) { return !a.empty() && import::equals_ascii_nocase(a, b); }

// A line as it will be sent, with its line end: folded, except in a 2.1
// card, whose readers keep the white space after a fold as part of the value.
std::string folded(std::string_view line, bool fold) {
    std::string out;
    if (!fold) return out.append(line).append("\r\n");
    vcard::append_folded(out, line);
    return out;
}

// What becomes of each line of the server's card: kept (the default),
// replaced, dropped, or followed by new lines.
class Rewrite {
public:
    Rewrite(std::string_view card, const CardSource& source)
        : m_card(card), m_source(source), m_replace(source.lines.size()), m_after(source.lines.size()),
          m_fold(!source.version_21) {}

    const CardSource::Line& line(std::size_t i) const { return m_source.lines[i]; }
    std::size_t size() const { return m_source.lines.size(); }
    // The line as the reader takes it: its folds and soft breaks joined, without its line end.
    std::string unfolded(std::size_t i) const {
        return import::logical_line(m_card.substr(line(i).begin, line(i).end - line(i).begin), m_source.version_21);
    }
    // Name and parameters ("item1.TEL;TYPE=CELL") and the property as the reader takes it.
    std::string head(std::size_t i) const {
        const std::string text = unfolded(i);
        return text.substr(0, colon(text));
    }
    crm::import::Property property(std::size_t i) const {
        const std::string text = unfolded(i);
        return import::parse_property(text, colon(text));
    }
    // The group's prefix a replacement keeps ("item1."), "" for none.
    std::string prefix(std::size_t i) const { return line(i).group.empty() ? "" : line(i).group + "."; }

    void replace(std::size_t i, std::string_view text) {
        m_replace[i] = folded(text, m_fold);
        m_changed = true;
    }
    void drop(std::size_t i) {
        m_replace[i] = std::string();
        m_changed = true;
    }
    // After line i, or before END when there is none.
    void add(std::optional<std::size_t> i, std::string_view text) {
        (i ? m_after[*i] : m_at_end) += folded(text, m_fold);
        m_changed = true;
    }
    bool changed() const { return m_changed; }

    // The line of a group's X-ABLabel, if it has one.
    std::optional<std::size_t> label_line(std::string_view group) const {
        for (std::size_t i = 0; i < size(); ++i) {
            if (line(i).name == "X-ABLABEL" && same_group(line(i).group, group)) return i;
        }
        return std::nullopt;
    }
    // A group no line of the card (nor one added) uses.
    std::string new_group() {
        std::string group = vcard::free_group(std::string(m_card) + m_taken);
        m_taken += group + ".\n";
        return group;
    }
    // The last line holding values of what, if any.
    std::optional<std::size_t> last(Held what) const {
        const auto& lines = m_source.of(what);
        if (lines.empty()) return std::nullopt;
        return *std::max_element(lines.begin(), lines.end());
    }
    const std::vector<std::size_t>& held(Held what) const { return m_source.of(what); }
    std::optional<std::size_t> first(Held what) const {
        const auto& lines = m_source.of(what);
        if (lines.empty()) return std::nullopt;
        return lines.front();
    }

    std::string text() const {
        std::string out(m_card.substr(0, m_source.lines.empty() ? m_source.end : line(0).begin));
        std::size_t at = out.size();
        for (std::size_t i = 0; i < size(); ++i) {
            out.append(m_card.substr(at, line(i).begin - at)); // loose text between properties, as it was
            const bool last = i + 1 == size();
            if (m_replace[i]) out += *m_replace[i];
            else append_kept(out, i, !m_after[i].empty() || (last && line(i).end == m_source.end && !m_at_end.empty()));
            out += m_after[i];
            at = line(i).end;
        }
        out.append(m_card.substr(at, m_source.end - at));
        out += m_at_end;
        out.append(m_card.substr(m_source.end));
        return out;
    }

private:
    // A kept line as the server had it. One whose quoted-printable soft break
    // has no line after it reads its last "=" as it is, but a line written
    // after it would be joined to it: followed, that "=" is written as the
    // "=3D" it stands for, which reads the same.
    void append_kept(std::string& out, std::size_t i, bool followed) const {
        const std::string_view raw = m_card.substr(line(i).begin, line(i).end - line(i).begin);
        if (!followed || !line(i).ends_in_soft_break) {
            out.append(raw);
            return;
        }
        std::size_t cut = raw.size();
        if (cut > 0 && raw[cut - 1] == '\n') --cut;
        if (cut > 0 && raw[cut - 1] == '\r') --cut;
        out.append(raw.substr(0, cut - 1)).append("=3D").append(raw.substr(cut));
    }

    static std::size_t colon(std::string_view text) {
        bool quoted = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '"') quoted = !quoted;
            if (text[i] == ':' && !quoted) return i;
        }
        return text.size();
    }

    std::string_view m_card;
    const CardSource& m_source;
    std::vector<std::optional<std::string>> m_replace;
    std::vector<std::string> m_after;
    std::string m_at_end, m_taken;
    bool m_changed = false;
    bool m_fold;
};

// A value held once (FN, UID, NOTE ...): its line rewritten, dropped or added when it changed.
void single(Rewrite& w, Held what, std::string_view name, const std::string& theirs, const std::string& mine) {
    if (theirs == mine) return;
    const auto at = w.first(what);
    if (mine.empty()) {
        if (at) w.drop(*at);
        return;
    }
    const std::string line = std::string(name) + ":" + vcard::escape_text(mine);
    if (at) w.replace(*at, w.prefix(*at) + line);
    else w.add(std::nullopt, line);
}

// What a detail's new line keeps of the line it replaces: its group, its
// TYPE words that are no label (the label's too when the label stays), and
// its parameters but an encoding of the old value; its preference as it was
// written when that stays.
vcard::DetailLine kept_of(const Rewrite& w, std::size_t i, bool same_label, bool same_preference) {
    vcard::DetailLine base;
    base.group = w.line(i).group;
    base.label_type = !same_label;
    base.preference = !same_preference;
    const std::string head = w.head(i);
    const auto pieces = import::split_head(head);
    for (std::size_t p = 1; p < pieces.size(); ++p) {
        const std::string_view param = pieces[p];
        const auto eq = param.find('=');
        const std::string_view key = import::trim_spaces(eq == std::string_view::npos ? "type" : param.substr(0, eq));
        std::string_view value = eq == std::string_view::npos ? param : param.substr(eq + 1);
        if (import::equals_ascii_nocase(key, "type")) {
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            for (const std::string_view piece : import::split_unescaped(value, ',')) {
                const std::string_view word = import::trim_spaces(piece);
                if (word.empty()) continue;
                if (import::equals_ascii_nocase(word, "pref")) {
                    if (same_preference) base.types.emplace_back(word);
                    continue;
                }
                const auto known = import::standard_label(word);
                if (same_label || (known && known->empty())) base.types.emplace_back(word);
            }
        } else if ((same_preference || !import::equals_ascii_nocase(key, "pref")) &&
                   !import::equals_ascii_nocase(key, "encoding") && !import::equals_ascii_nocase(key, "charset")) {
            base.params.emplace_back(param);
        }
    }
    return base;
}

// An address edited here, back in the card's parts: as many pieces (parted
// at ", " and line ends) as the card's address showed take the parts those
// pieces showed, in order (the region and postal code shown as one are told
// apart by the one that stayed); otherwise the whole text is the street.
std::string address_value(const std::array<std::string, import::k_address_parts>& old, std::string_view text) {
    std::vector<std::vector<std::size_t>> shown;
    for (const std::vector<std::size_t>& group : {std::vector<std::size_t>{0}, {1}, {2}, {3}, {4, 5}, {6}}) {
        std::vector<std::size_t> present;
        for (const std::size_t part : group) {
            if (!old[part].empty()) present.push_back(part);
        }
        if (!present.empty()) shown.push_back(std::move(present));
    }
    std::vector<std::string> pieces;
    std::string piece;
    const auto cut = [&] {
        if (const std::string_view t = import::trim_spaces(piece); !t.empty()) pieces.emplace_back(t);
        piece.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r' || (text[i] == ',' && i + 1 < text.size() && text[i + 1] == ' ')) cut();
        else piece += text[i];
    }
    cut();
    std::array<std::string, import::k_address_parts> parts;
    if (pieces.size() == shown.size()) {
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const std::string& p = pieces[k];
            if (shown[k].size() == 1) {
                parts[shown[k][0]] = p;
            } else if (p.starts_with(old[4] + " ")) {
                parts[4] = old[4];
                parts[5] = p.substr(old[4].size() + 1);
            } else if (p.ends_with(" " + old[5])) {
                parts[4] = p.substr(0, p.size() - old[5].size() - 1);
                parts[5] = old[5];
            } else {
                parts[4] = p;
            }
        }
    } else {
        parts[2] = std::string(text);
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ";" : "") + vcard::escape_text(parts[i]);
    return out;
}

// Detail d written over the line of old (or after anchor when it is new),
// with its group's label line.
void write_detail(Rewrite& w, DetailKind kind, const Detail& d, Version version,
                  std::optional<std::pair<std::size_t, const Detail*>> old, std::optional<std::size_t> anchor) {
    const bool same_label = old && old->second->label == d.label;
    const bool same_preference = old && old->second->preferred == d.preferred;
    vcard::DetailLine base = old ? kept_of(w, old->first, same_label, same_preference) : vcard::DetailLine{};
    const bool own_label = !d.label.empty() && vcard::label_type(kind, d.label, version).empty();
    std::optional<std::size_t> label_line;
    if (!base.group.empty()) label_line = w.label_line(base.group);
    if (own_label && base.group.empty() && !same_label) base.group = w.new_group();
    if (kind == DetailKind::address && old)
        base.value = address_value(import::address_parts(w.property(old->first).value), d.value);
    const std::string line = vcard::detail_line(kind, d, version, base);
    if (old) w.replace(old->first, line);
    else w.add(anchor, line);
    if (same_label) return;
    if (label_line) {
        if (!own_label) w.drop(*label_line);
        else w.replace(*label_line, w.prefix(*label_line) + "X-ABLabel:" + vcard::escape_text(d.label));
    } else if (own_label) {
        w.add(old ? std::optional(old->first) : anchor, vcard::ab_label_line(base.group, d.label));
    }
}

// Unchanged as the reader takes it; an address in the same words is the same
// place (held before in another form, or written back by another program).
bool same_detail(DetailKind kind, const Detail& theirs, const Detail& mine) {
    if (theirs == mine) return true;
    return kind == DetailKind::address && theirs.label == mine.label && theirs.preferred == mine.preferred &&
           import::address_key(theirs.value) == import::address_key(mine.value);
}

// A list of details: each one held unchanged keeps its line; the changed
// ones take the lines of those gone, in order; new ones follow the last line
// of their kind; lines left over go, with their group's own lines.
void details(Rewrite& w, DetailKind kind, const std::vector<Detail>& theirs, const std::vector<Detail>& mine,
             Version version) {
    const Held what = import::held_of(kind);
    const std::vector<std::size_t>& lines = w.held(what);
    std::vector<bool> used(theirs.size());
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < mine.size(); ++i) {
        bool kept = false;
        for (std::size_t j = 0; j < theirs.size() && !kept; ++j) {
            if (!used[j] && same_detail(kind, theirs[j], mine[i])) used[j] = kept = true;
        }
        if (!kept) changed.push_back(i);
    }
    std::vector<std::size_t> free;
    for (std::size_t j = 0; j < theirs.size(); ++j) {
        if (!used[j]) free.push_back(j);
    }
    std::optional<std::size_t> anchor = w.last(what);
    for (std::size_t k = 0; k < changed.size(); ++k) {
        if (k < free.size())
            write_detail(w, kind, mine[changed[k]], version, std::pair(lines[free[k]], &theirs[free[k]]), std::nullopt);
        else write_detail(w, kind, mine[changed[k]], version, std::nullopt, anchor);
    }
    for (std::size_t k = changed.size(); k < free.size(); ++k) {
        const std::size_t gone = lines[free[k]];
        w.drop(gone);
        const std::string& group = w.line(gone).group;
        for (std::size_t i = 0; i < w.size() && !group.empty(); ++i) {
            if (same_group(w.line(i).group, group) && w.line(i).name.starts_with("X-AB")) w.drop(i);
        }
    }
}

void birthday(Rewrite& w, const std::string& theirs, const std::string& mine, Version version) {
    if (theirs == mine) return;
    const auto at = w.first(Held::birthday);
    if (mine.empty()) {
        if (at) w.drop(*at);
        return;
    }
    if (!at) {
        w.add(std::nullopt, vcard::date_property("BDAY", mine, vcard::date_style(version)));
        return;
    }
    // In the form the card wrote it, with its parameters but Apple's marker (written again when it applies).
    const import::Property old = w.property(*at);
    std::vector<std::string> params;
    const std::string head = w.head(*at);
    const auto pieces = import::split_head(head);
    for (std::size_t p = 1; p < pieces.size(); ++p) {
        if (!import::contains_ascii_nocase(pieces[p], "x-apple-omit-year")) params.emplace_back(pieces[p]);
    }
    w.replace(*at, w.prefix(*at) +
                       vcard::date_property("BDAY", mine, vcard::date_style_of(old.value, old.omit_year), params));
}

// A list (CATEGORIES): one line of the values, however many the card had.
void list(Rewrite& w, const ContactField& field, const std::string& theirs, const std::string& mine) {
    if (theirs == mine) return;
    const std::string line = std::string(field.property) + ":" + vcard::categories(mine);
    const bool empty = line.size() == field.property.size() + 1;
    const auto& lines = w.held(import::held_of(field));
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k == 0 && !empty) w.replace(lines[k], w.prefix(lines[k]) + line);
        else w.drop(lines[k]);
    }
    if (lines.empty() && !empty) w.add(std::nullopt, line);
}

// The first part of a structured value: the others (ORG's units, the department) stay when it changes.
void first_part(Rewrite& w, const ContactField& field, const std::string& theirs, const std::string& mine) {
    if (theirs == mine) return;
    const auto at = w.first(import::held_of(field));
    std::string units;
    if (at) {
        const std::string value = w.property(*at).value;
        const auto parts = import::split_unescaped(value, ';');
        if (parts.size() > 1) units = value.substr(static_cast<std::size_t>(parts[1].data() - value.data()));
    }
    if (mine.empty() && import::trim_spaces(units).empty()) {
        if (at) w.drop(*at);
        return;
    }
    const std::string line =
        std::string(field.property) + ":" + vcard::escape_text(mine) + (units.empty() ? "" : ";" + units);
    if (at) w.replace(*at, w.prefix(*at) + line);
    else w.add(std::nullopt, line);
}

// REV in the card's version: 20240301T101010Z in 4.0, 2024-03-01T10:10:10Z in 3.0.
std::string rev_line(std::string_view now, Version version) {
    std::string value(now);
    if (version == Version::v3 && value.size() == 16) {
        value = value.substr(0, 4) + "-" + value.substr(4, 2) + "-" + value.substr(6, 5) + ":" + value.substr(11, 2) +
                ":" + value.substr(13);
    }
    return "REV:" + value;
}

std::string new_card(const Contact& ours, std::string_view now) {
    std::string out;
    vcard::append_card(out, ours);
    out.insert(out.size() - std::string_view("END:VCARD\r\n").size(), folded(rev_line(now, Version::v4), true));
    return out;
}

} // namespace

// Drops a group prefix and parameters, and raises ASCII letters only: "item1.email;type=work:x"
// gives "EMAIL". A blank line gives an empty name.
std::string property_name(std::string_view line) {
    std::size_t end = 0;
    while (end < line.size() && line[end] != ';' && line[end] != ':' && line[end] != '\r' && line[end] != '\n') ++end;
    std::string_view name = line.substr(0, end);
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
    std::string upper;
    for (const char ch : name) upper += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
    return upper;
}

std::string merge_card(std::string_view server_card, const Contact& ours, std::string_view now) {
    const auto read = server_card.empty() ? std::nullopt : import::read_sourced_card(server_card);
    if (!read) return new_card(ours, now);
    const Contact& theirs = read->contact;
    const Version version = vcard::version_named(read->source.version);
    Rewrite w(server_card, read->source);
    single(w, Held::uid, "UID", theirs.details->uid, ours.details->uid);
    const std::string n_line = "N:" + vcard::n_value(ours.name, ours.company);
    for (const ContactField& field : k_contact_fields) {
        const std::string &was = theirs.*field.member, &now = ours.*field.member;
        switch (field.card) {
        case CardForm::name:
            single(w, import::held_of(field), field.property, was, now);
            // Renamed here: N follows the new name; kept as the server wrote it otherwise.
            if (const auto n = w.first(Held::n); n && was != now) w.replace(*n, w.prefix(*n) + n_line);
            break;
        case CardForm::text: single(w, import::held_of(field), field.property, was, now); break;
        case CardForm::first_part: first_part(w, field, was, now); break;
        case CardForm::list: list(w, field, was, now); break;
        case CardForm::details: {
            const DetailKind kind = detail_kind_of(field);
            details(w, kind, theirs.details->of(kind), ours.details->of(kind), version);
            // The birthday after the last kind of details, where a new card has it.
            if (kind == k_detail_kinds_info.back().kind)
                birthday(w, theirs.details->birthday, ours.details->birthday, version);
            break;
        }
        }
    }
    if (!w.changed()) return std::string(server_card);
    // A card another program made without N gets one (3.0 requires it, and
    // programs such as khard need it), and FN with it when it had none
    // either, so that the name still reads as it did.
    if (!w.first(Held::n)) {
        if (!w.first(Held::name) && theirs.name == ours.name)
            w.add(std::nullopt, "FN:" + vcard::escape_text(ours.name));
        w.add(w.first(Held::name), n_line);
    }
    bool rev = false;
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (w.line(i).name != "REV") continue;
        if (rev) w.drop(i);
        else w.replace(i, rev_line(now, version));
        rev = true;
    }
    if (!rev) w.add(std::nullopt, rev_line(now, version));
    return w.text();
}

std::optional<Contact> read_card(std::string_view text, std::string* problem) {
    struct One : import::Sink {
        std::optional<Contact> contact;
        int cards = 0;
        std::string first_problem;
        void record(std::int64_t, const Contact& c, import::NameFrom) override {
            if (++cards == 1) contact = c;
        }
        void problem(std::int64_t, const std::string& text, bool) override {
            if (first_problem.empty()) first_problem = text;
        }
    } one;
    try {
        import::read_vcard(text, one);
    } catch (const import::TooManyProperties&) {
        one.first_problem = "it has more than " + import::with_thousands(import::k_max_properties_per_card) +
                            " properties, the most this program reads in one card";
        one.cards = 0;
    } catch (const CommandError& e) {
        one.first_problem = e.what();
        one.cards = 0;
    }
    if (one.cards == 1) return one.contact;
    if (problem != nullptr) {
        *problem = one.cards > 1               ? "it holds more than one card"
                   : one.first_problem.empty() ? "it is not a vCard this program can read"
                                               : one.first_problem;
    }
    return std::nullopt;
}

std::string card_name(std::string_view text) {
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || property_name(line) != "FN") continue;
        std::string_view name = line.substr(colon + 1);
        // A line's worth, not cut inside a character.
        if (name.size() > 200) {
            std::size_t cut = 200;
            while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
            name = name.substr(0, cut);
        }
        return std::string(name);
    }
    return {};
}

} // namespace crm::sync
