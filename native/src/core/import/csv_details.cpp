/*
 * Finds in a CSV header the columns that hold e-mails, phones, addresses and the birthday, then
 * turns each record into a contact's details. The constructor matches the names once and keeps
 * column numbers and labels; build reads records by those numbers. It takes whole values first,
 * then addresses given in parts, then the birthday, and last marks the value of the contact's own
 * field as preferred, so the contact's fields have to be filled before the call. Columns accounted
 * for are marked in used, from which the caller reports the rest.
 */
#include "core/import/csv_details.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/details.hpp"
#include "core/import/csv_cell.hpp"
#include "core/import/text.hpp"
#include "core/unicode.hpp"

namespace crm::import {

namespace {

// The same value as the npos defaults in AddressParts and Column, so a column never looked up and
// one not found test alike.
constexpr std::size_t k_none = std::string::npos;

// header is compared with what normalized_header returns, so a row must be in lower case without
// spaces around it. An empty label can still be filled in by build when the same value turns up
// under a labelled column.
struct Named {
    std::string_view header;
    DetailKind kind;
    std::string_view label;
};

// Columns that name their own label: Outlook's, Thunderbird's and this program's export.
constexpr Named k_named[] = {
    {"email", DetailKind::email, ""},
    {"e-mail address", DetailKind::email, ""},
    {"e-mail 2 address", DetailKind::email, ""},
    {"e-mail 3 address", DetailKind::email, ""},
    {"primary email", DetailKind::email, ""},
    {"secondary email", DetailKind::email, ""},
    {"phone", DetailKind::phone, ""},
    {"primary phone", DetailKind::phone, ""},
    {"mobile phone", DetailKind::phone, k_label_mobile},
    {"mobile number", DetailKind::phone, k_label_mobile},
    {"business phone", DetailKind::phone, k_label_work},
    {"business phone 2", DetailKind::phone, k_label_work},
    {"work phone", DetailKind::phone, k_label_work},
    {"home phone", DetailKind::phone, k_label_home},
    {"home phone 2", DetailKind::phone, k_label_home},
    {"other phone", DetailKind::phone, k_label_other},
    {"company main phone", DetailKind::phone, "company main"},
    {"business fax", DetailKind::phone, "work fax"},
    {"home fax", DetailKind::phone, "home fax"},
    {"other fax", DetailKind::phone, "other fax"},
    {"fax number", DetailKind::phone, "fax"},
    {"car phone", DetailKind::phone, "car"},
    {"pager", DetailKind::phone, "pager"},
    {"pager number", DetailKind::phone, "pager"},
    {"assistant's phone", DetailKind::phone, "assistant"},
    {"address", DetailKind::address, ""},
};

// "e-mail 2 - value" and its "e-mail 2 - type" or "- label": a mail
// program's numbered columns.
struct Numbered {
    // The trailing space belongs to the prefix: "e-mail " and "2" make the stem "e-mail 2", from
    // which the label column's name is built.
    std::string_view prefix;
    std::string_view value_suffix;
    DetailKind kind;
};
constexpr Numbered k_numbered[] = {
    {"e-mail ", " - value", DetailKind::email},
    {"phone ", " - value", DetailKind::phone},
    {"address ", " - formatted", DetailKind::address},
};

// The number between prefix and suffix, as text; nothing when the header is not of that form.
std::optional<std::string_view> number_in(std::string_view header, std::string_view prefix, std::string_view suffix) {
    // "e-mail 2 - value" has 16 characters, 7 of them prefix and 8 suffix, which leaves "2". The
    // size test comes first, so the subtractions cannot wrap and prefix and suffix cannot overlap.
    if (header.size() <= prefix.size() + suffix.size() || header.substr(0, prefix.size()) != prefix ||
        header.substr(header.size() - suffix.size()) != suffix) {
        return std::nullopt;
    }
    const std::string_view number = header.substr(prefix.size(), header.size() - prefix.size() - suffix.size());
    // "e-mail 12 - value" passes; "e-mail 1000 - value" and "e-mail x - value" do not.
    if (number.empty() || number.size() > 3 ||
        !std::all_of(number.begin(), number.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        return std::nullopt;
    }
    return number;
}

// "* Work", "Mobile", "home": the standard labels in lower case, the
// mail program's mark of the primary value ("* ") left off; others as written.
std::string label_from_type(std::string_view type) {
    type = trimmed(type);
    if (type.substr(0, 2) == "* ") type = trimmed(type.substr(2));
    const std::string lower = normalized_header(type);
    // Only a standard label changes its case: "* Work" becomes "work", while "Ski Club" stays "Ski
    // Club".
    for (const std::string_view standard : {k_label_work, k_label_home, k_label_mobile, k_label_other}) {
        if (lower == standard) return lower;
    }
    return std::string(type);
}

// An address's part columns as their headers name them: one family of mail programs each.
struct PartNames {
    // Each name begins with the space that joins it to its stem, as " street" to "home". An empty
    // entry is a line this family does not have.
    std::string_view street[3]; // its lines
    std::string_view city, region, postal, country;
};
// Outlook's "Business Street", "Business Street 2" ... beside "Business City".
constexpr PartNames k_outlook_parts{
    {" street", " street 2", " street 3"}, " city", " state", " postal code", " country/region"};
// Thunderbird's "Home Address", "Home Address 2", "Home ZipCode".
constexpr PartNames k_thunderbird_parts{{" address", " address 2", ""}, " city", " state", " zipcode", " country"};
// Google's "Address 1 - Street" ... beside "Address 1 - Formatted".
constexpr PartNames k_google_parts{
    {" - street", " - extended address", " - po box"}, " - city", " - region", " - postal code", " - country"};

struct PartsFamily {
    std::string_view prefix, label;
    const PartNames* names;
};
// The order matters: build adds the addresses in this order, and a contact with no address yet
// takes the first in its list, so a business address comes before a home one.
constexpr PartsFamily k_parts_families[] = {
    {"business", k_label_work, &k_outlook_parts}, {"home", k_label_home, &k_outlook_parts},
    {"other", k_label_other, &k_outlook_parts},   {"home", k_label_home, &k_thunderbird_parts},
    {"work", k_label_work, &k_thunderbird_parts},
};

// Outlook's e-mail transports: the kind of address, not a value of the user's.
bool is_mail_transport(std::string_view type) {
    const std::string lower = normalized_header(type);
    return lower == "smtp" || lower == "ex";
}

// find is the constructor's lookup, a lambda, hence the template. Street lines that are not found
// are left out of the list; the other parts keep k_none, so users of those must allow for it.
template <class Find>
CsvDetails::AddressParts find_parts(const std::string& stem, const PartNames& names, Find find) {
    CsvDetails::AddressParts parts;
    for (const std::string_view line : names.street) {
        // Without this the lookup would be for the stem alone and could take a column headed just
        // "home" as a street line.
        if (line.empty()) continue;
        const std::size_t column = find(stem + std::string(line));
        if (column != k_none) parts.street.push_back(column);
    }
    parts.city = find(stem + std::string(names.city));
    parts.region = find(stem + std::string(names.region));
    parts.postal = find(stem + std::string(names.postal));
    parts.country = find(stem + std::string(names.country));
    return parts;
}

// Tells whether the header has columns for parts, not whether a record fills them. Columns of
// e-mails and phones keep the defaults and give false.
bool any_part(const CsvDetails::AddressParts& parts) {
    return !parts.street.empty() || parts.city != k_none || parts.region != k_none || parts.postal != k_none ||
           parts.country != k_none;
}

} // namespace

// header must hold at least count fields. Nothing here refers to it afterwards, so the caller may
// reuse the vector for the records that follow.
CsvDetails::CsvDetails(const std::vector<std::string>& header, std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) names.push_back(normalized_header(header[i]));
    // Gives the first column of that name, or k_none. Positions in names are column numbers,
    // because one name is pushed for each column, blank ones included.
    const auto find = [&names](const std::string& name) {
        const auto it = std::find(names.begin(), names.end(), name);
        return it == names.end() ? k_none : static_cast<std::size_t>(it - names.begin());
    };
    for (std::size_t column = 0; column < count; ++column) {
        const std::string& name = names[column];
        if (name == "birthday") m_birthday = column;
        for (const Named& named : k_named) {
            if (name != named.header) continue;
            Column& added =
                m_columns.emplace_back(Column{named.kind, column, k_none, std::string(named.label), false, {}});
            // Outlook's "E-mail 2 Address" beside its "E-mail 2 Type" and "E-mail 2 Display Name".
            if (named.kind == DetailKind::email && name.size() > 8 && name.substr(name.size() - 8) == " address") {
                const std::string stem = name.substr(0, name.size() - 8);
                added.type_column = find(stem + " type");
                added.display_column = find(stem + " display name");
            }
        }
        for (const Numbered& numbered : k_numbered) {
            const auto number = number_in(name, numbered.prefix, numbered.value_suffix);
            if (!number) continue;
            const std::string stem = std::string(numbered.prefix) + std::string(*number);
            std::size_t label = find(stem + " - label");
            // A "- label" column is preferred; "- type" is looked for only when there is none.
            if (label == k_none) label = find(stem + " - type");
            Column& added = m_columns.emplace_back(Column{numbered.kind, column, label, "", true, {}});
            if (numbered.kind == DetailKind::address) added.parts = find_parts(stem, k_google_parts, find);
        }
    }
    // Each family is told by its street column (Outlook's "Home Street", Thunderbird's "Home Address").
    for (const PartsFamily& family : k_parts_families) {
        // Without the first street column the family is passed over, even if the header has its
        // city or country.
        if (find(std::string(family.prefix) + std::string(family.names->street[0])) == k_none) continue;
        m_addresses.push_back({std::string(family.label), find_parts(std::string(family.prefix), *family.names, find)});
    }
}

void CsvDetails::build(const std::vector<std::string>& fields, std::size_t count, Contact& c, std::vector<bool>& used,
                       std::vector<std::string>& ignored) const {
    // Starts from empty details, so nothing of an earlier record stays in a contact that is
    // reused.
    ContactDetails& details = c.details.emplace();
    // A record may be shorter than the header, and k_none is larger than any count: both read as
    // empty here and are passed over by use, so callers need not test for them.
    const auto value = [&](std::size_t column) {
        return column < count ? std::string_view(fields[column]) : std::string_view();
    };
    const auto use = [&](std::size_t column) {
        if (column < count) used[column] = true;
    };
    // street lines, city, "region postal code", country, as one text.
    const auto whole_of = [&](const AddressParts& parts) {
        // Region and postal code are joined by a space first, then count as one part: "1 Main St",
        // "Springfield", "IL", "62701" and "US" give "1 Main St, Springfield, IL 62701, US". With
        // all parts blank the result is empty, which add turns down.
        std::string region, whole;
        join_part(region, value(parts.region), " ");
        join_part(region, value(parts.postal), " ");
        for (const std::size_t line : parts.street) join_part(whole, value(line), ", ");
        join_part(whole, value(parts.city), ", ");
        join_part(whole, region, ", ");
        join_part(whole, value(parts.country), ", ");
        return whole;
    };
    const auto each_part = [](const AddressParts& parts, auto fn) {
        for (const std::size_t line : parts.street) fn(line);
        for (const std::size_t part : {parts.city, parts.region, parts.postal, parts.country}) fn(part);
    };
    // Returns whether the details hold the text afterwards, so a repeated value gives true without
    // a second entry. Blank text and a new value beyond the limit give false, and the callers then
    // leave the value's column unmarked.
    const auto add = [&](DetailKind kind, std::string_view text, std::string label) {
        if (is_blank(text)) return false;
        auto& list = details.of(kind);
        for (Detail& d : list) {
            if (d.value != text) continue;
            // A label already there stays: the first column to name one wins.
            if (d.label.empty()) d.label = std::move(label); // the same value under a column that says more
            return true;
        }
        if (list.size() >= k_max_details_per_kind) return false;
        list.push_back(Detail{std::move(label), std::string(text), false});
        return true;
    };
    for (const Column& column : m_columns) {
        const std::string_view text = value(column.value);
        if (is_blank(text)) continue;
        // A label column takes precedence over the header's own label; if it is blank in this
        // record, the label is empty.
        const std::string label =
            column.label_column == k_none ? column.label : label_from_type(value(column.label_column));
        if (column.kind == DetailKind::address && any_part(column.parts)) {
            // The whole holds what its parts say; a part it does not hold is kept nowhere.
            each_part(column.parts, [&](std::size_t part) {
                const std::string_view said = trimmed(value(part));
                // A part missing from the whole stays unmarked, so that the caller can report it.
                if (!said.empty() && text.find(said) != std::string_view::npos) use(part);
            });
        }
        bool kept = false;
        if (column.several) {
            for (std::size_t pos = 0; pos <= text.size();) {
                const auto end = text.find(" ::: ", pos);
                // add stands to the left of || so that it runs for each piece; the other way
                // round, the first success would skip the rest.
                kept = add(column.kind, trimmed(text.substr(pos, end == text.npos ? text.npos : end - pos)), label) ||
                       kept;
                if (end == text.npos) break;
                pos = end + 5;
            }
        } else {
            // Kept untrimmed, since the contact's own field may hold the same cell as it stands
            // and is compared exactly further down.
            kept = add(column.kind, text, label);
        }
        if (!kept) continue;
        use(column.value);
        use(column.label_column);
        // "SMTP" and "EX" count as left out on purpose. Another type is not marked here and is
        // left for the caller to report.
        if (column.type_column != k_none && is_mail_transport(value(column.type_column))) {
            use(column.type_column);
            ignored.push_back("E-mail Type " + std::string(trimmed(value(column.type_column))));
        }
        // A display name without the address in it is not stored here, so its column stays
        // unmarked.
        if (column.display_column != k_none && value(column.display_column).find(trimmed(text)) != text.npos) {
            use(column.display_column); // "Eve Ng (eve@ng.test)": the name and the address kept
        }
    }
    // Google's address in parts alone, where its whole was left empty.
    for (const Column& column : m_columns) {
        // A separate pass, so addresses written whole come before those put together from parts.
        if (column.kind != DetailKind::address || !any_part(column.parts) || !is_blank(value(column.value))) continue;
        const std::string label = column.label_column == k_none ? "" : label_from_type(value(column.label_column));
        // If the same address is in the list already, add still gives true and the part columns
        // are marked as kept.
        if (!add(DetailKind::address, whole_of(column.parts), label)) continue;
        each_part(column.parts, use);
        use(column.label_column);
    }
    // Families follow the numbered columns, so their addresses come last in the list.
    for (const PartsAddress& address : m_addresses) {
        if (!add(DetailKind::address, whole_of(address.parts), address.label)) continue;
        each_part(address.parts, use);
    }
    if (m_birthday < count && !is_blank(value(m_birthday))) {
        // A date that cannot be parsed leaves the column unmarked rather than stopping the import.
        if (auto birthday = parse_birthday(value(m_birthday))) {
            details.birthday = std::move(*birthday);
            used[m_birthday] = true;
        }
    }
    // An address in parts alone is the contact's address, as the store will make it.
    if (is_blank(c.address) && !details.of(DetailKind::address).empty())
        c.address = details.of(DetailKind::address).front().value;
    // The value the contact's own field took is the preferred one.
    for (const DetailKindInfo& kind : k_detail_kinds_info) {
        // The address field was settled just above, so an address taken from parts is found and
        // marked here too. A kind whose field is blank gets no preferred value.
        auto& list = details.of(kind.kind);
        const std::string& field = c.*kind.field;
        if (is_blank(field)) continue;
        // An exact match is tried first, because a list may hold both a value and the same value
        // with spaces around it.
        auto it = std::find_if(list.begin(), list.end(), [&](const Detail& d) { return d.value == field; });
        if (it == list.end()) {
            it = std::find_if(list.begin(), list.end(), [&](const Detail& d) { return d.value == trimmed(field); });
        }
        if (it == list.end()) {
            // Makes room for the field's own value, which goes to the front, so the list stays
            // within its limit.
            if (list.size() == k_max_details_per_kind) list.pop_back();
            it = list.insert(list.begin(), Detail{"", field, false});
        }
        // Details are added with the mark off and one is set here, so a kind has at most one
        // preferred value.
        it->preferred = true;
    }
}

} // namespace crm::import
