/*
 * Turns a CSV header into a plan of value, address and birthday columns, then fills each record's
 * details by that plan. The constructor matches normalized header names against two tables and
 * stores column numbers with their labels; build() only reads that plan, so one object serves all
 * the records of a file. The contact's own fields have to be filled before build() runs, because
 * its last step looks for their values in the lists to mark the preferred ones. The used vector
 * has to have a place for each of the record's count columns.
 */
#include "csv_details.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "csv_cell.hpp"
#include "details.hpp"
#include "text.hpp"
#include "unicode.hpp"

namespace crm::import {

namespace {

// Not below any count, so the test column < count also turns away a column that was not found.
constexpr std::size_t k_none = std::string::npos;

// The header is compared with normalized names, so it has to be in lower case without outer
// spaces. An empty label can still be filled by a later column that repeats the value.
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
    // The prefix keeps its trailing space and the suffix its leading one, so that only the digits
    // lie between them.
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
    // "phone 2 - value" has 15 characters, prefix and suffix take 6 and 8, and "2" remains. A
    // header no longer than both together has no number, and the size test also keeps the
    // subtractions below from wrapping.
    if (header.size() <= prefix.size() + suffix.size() || header.substr(0, prefix.size()) != prefix ||
        header.substr(header.size() - suffix.size()) != suffix) {
        return std::nullopt;
    }
    const std::string_view number = header.substr(prefix.size(), header.size() - prefix.size() - suffix.size());
    if (number.empty() || number.size() > 3 || !std::all_of(number.begin(), number.end(), [](char ch) {
            return ch >= '0' && ch <= '9';
        })) {
        return std::nullopt;
    }
    return number;
}

// "* Work", "Mobile", "home": the standard labels in lower case, the
// mail program's mark of the primary value ("* ") left off; others as written.
std::string label_from_type(std::string_view type) {
    type = trimmed(type);
    // "* Work" becomes "Work" here and "work" below, while "Assistant" keeps its capital. A type
    // shorter than two characters is simply compared whole.
    if (type.substr(0, 2) == "* ") type = trimmed(type.substr(2));
    const std::string lower = normalized_header(type);
    for (const std::string_view standard : {k_label_work, k_label_home, k_label_mobile, k_label_other}) {
        if (lower == standard) return lower;
    }
    return std::string(type);
}

} // namespace

// header has to hold at least count strings; it may hold more, left from a longer row, and those
// are not read.
CsvDetails::CsvDetails(const std::vector<std::string>& header, std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) names.push_back(normalized_header(header[i]));
    // The first of several equal headers is found. All names are collected beforehand, so a label
    // column may stand on either side of its value column.
    const auto find = [&names](const std::string& name) {
        const auto it = std::find(names.begin(), names.end(), name);
        return it == names.end() ? k_none : static_cast<std::size_t>(it - names.begin());
    };
    for (std::size_t column = 0; column < count; ++column) {
        const std::string& name = names[column];
        if (name == "birthday") m_birthday = column;
        for (const Named& named : k_named) {
            // Columns are added in header order, which becomes the order of the values in each
            // list. With several left false, the cell is taken as one value.
            if (name == named.header) m_columns.push_back({named.kind, column, k_none, std::string(named.label)});
        }
        for (const Numbered& numbered : k_numbered) {
            const auto number = number_in(name, numbered.prefix, numbered.value_suffix);
            if (!number) continue;
            // For "e-mail 2 - value" the stem is "e-mail 2", and "e-mail 2 - label" is preferred
            // to "e-mail 2 - type".
            const std::string stem = std::string(numbered.prefix) + std::string(*number);
            std::size_t label = find(stem + " - label");
            if (label == k_none) label = find(stem + " - type");
            m_columns.push_back({numbered.kind, column, label, "", true});
        }
    }
    // build() picks the parts by their position here: 2 and 3 are the state and the postal code.
    static constexpr std::string_view k_parts[] = {" street", " city", " state", " postal code", " country/region"};
    for (const auto& [prefix, label] : {std::pair<std::string_view, std::string_view>{"business", k_label_work},
                                        {"home", k_label_home}, {"other", k_label_other}}) {
        AddressParts address{std::string(label), {}};
        bool any = false;
        for (std::size_t i = 0; i < 5; ++i) {
            address.parts[i] = find(std::string(prefix) + std::string(k_parts[i]));
            any = any || address.parts[i] != k_none;
        }
        // One part column is enough for an address; the others stay k_none and read as blank.
        if (any) m_addresses.push_back(address);
    }
}

void CsvDetails::build(const std::vector<std::string>& fields, std::size_t count, Contact& c,
                       std::vector<bool>& used) const {
    // Starts from empty details; whatever c.details held before is dropped.
    ContactDetails& details = c.details.emplace();
    // A record may have fewer fields than the header, and the columns it lacks read as blank.
    const auto value = [&](std::size_t column) {
        return column < count ? std::string_view(fields[column]) : std::string_view();
    };
    // Returns true when the list holds the value afterwards, also when it was there already, so a
    // repeated value counts as kept. False for a blank value or a full list leaves the column
    // unmarked unless another value of it is kept.
    const auto add = [&](DetailKind kind, std::string_view text, std::string label) {
        if (is_blank(text)) return false;
        auto& list = details.of(kind);
        for (Detail& d : list) {
            if (d.value != text) continue;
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
        const std::string label =
            column.label_column == k_none ? column.label : label_from_type(value(column.label_column));
        bool kept = false;
        if (column.several) {
            // "a ::: b" splits at 1 and goes on at 6. A separator at the very end leaves pos equal
            // to the size, where substr() gives an empty value that add() turns away.
            for (std::size_t pos = 0; pos <= text.size();) {
                const auto end = text.find(" ::: ", pos);
                // add() has to stand before the ||: the other way round, the first value kept
                // would stop the later ones from being added.
                kept = add(column.kind, trimmed(text.substr(pos, end == text.npos ? text.npos : end - pos)), label) || kept;
                if (end == text.npos) break;
                pos = end + 5;
            }
        } else {
            kept = add(column.kind, text, label);
        }
        if (!kept) continue;
        used[column.value] = true;
        // A kept value shows that its own column is within the record; the label column may still
        // lie beyond a short one and needs its own test.
        if (column.label_column != k_none && column.label_column < count) used[column.label_column] = true;
    }
    for (const AddressParts& address : m_addresses) {
        // State and postal code are joined first, by a space: "1 Main St", "Springfield", "IL",
        // "62701" give "1 Main St, Springfield, IL 62701".
        std::string region, whole;
        join_part(region, value(address.parts[2]), " ");
        join_part(region, value(address.parts[3]), " ");
        join_part(whole, value(address.parts[0]), ", ");
        join_part(whole, value(address.parts[1]), ", ");
        join_part(whole, region, ", ");
        join_part(whole, value(address.parts[4]), ", ");
        if (!add(DetailKind::address, whole, address.label)) continue;
        for (const std::size_t part : address.parts) {
            if (part < count) used[part] = true;
        }
    }
    if (m_birthday < count && !is_blank(value(m_birthday))) {
        // A birthday that cannot be parsed leaves its column unmarked, so the caller can still
        // report the value as not kept.
        if (auto birthday = parse_birthday(value(m_birthday))) {
            details.birthday = std::move(*birthday);
            used[m_birthday] = true;
        }
    }
    // The value the contact's own field took is the preferred one.
    for (const DetailKindInfo& kind : k_detail_kinds_info) {
        auto& list = details.of(kind.kind);
        const std::string& field = c.*kind.field;
        // A kind whose own field is blank gets no preferred value here.
        if (is_blank(field)) continue;
        auto it = std::find_if(list.begin(), list.end(), [&](const Detail& d) { return d.value == field; });
        if (it == list.end()) {
            // Values split at " ::: " were trimmed, so a field with white space around it may
            // match only once trimmed too.
            it = std::find_if(list.begin(), list.end(), [&](const Detail& d) { return d.value == trimmed(field); });
        }
        if (it == list.end()) {
            // A full list gives up its last value, so the insertion at the front keeps it within
            // the limit. insert() can move the elements, hence the new iterator.
            if (list.size() == k_max_details_per_kind) list.pop_back();
            it = list.insert(list.begin(), Detail{"", field, false});
        }
        it->preferred = true;
    }
}

} // namespace crm::import
