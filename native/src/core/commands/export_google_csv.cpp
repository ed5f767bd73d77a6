// "Export for another program": every contact with every detail, in the CSV
// columns of Google Contacts (which Outlook's import also maps), read back by
// this program's import with each value as it was: the name and notes under
// the headers this program's own export uses (Google reads them too), the
// company as "Organization Name", the tags as Google's labels, the birthday,
// and each e-mail, phone and address with its label in numbered columns, the
// preferred one first.

#include "core/commands/commands.hpp"

#include <algorithm>
#include <array>

#include "core/csv.hpp"
#include "core/file_write.hpp"
#include "core/import/csv_cell.hpp"
#include "core/os/os.hpp"
#include "core/store/detail_rows.hpp"
#include "core/unicode.hpp"

namespace crm::commands {

namespace {

struct Numbered {
    DetailKind kind;
    std::string_view stem;  // "E-mail", numbered after it
    std::string_view value; // " - Value" or " - Formatted"
};
constexpr std::array<Numbered, 3> k_numbered = {{
    {DetailKind::email, "E-mail", " - Value"},
    {DetailKind::phone, "Phone", " - Value"},
    {DetailKind::address, "Address", " - Formatted"},
}};

// The standard labels as Google writes them ("Work"); the user's own as written.
std::string google_label(std::string_view label) {
    for (const std::string_view standard : {k_label_work, k_label_home, k_label_mobile, k_label_other}) {
        if (label == standard) {
            std::string out(label);
            out[0] = static_cast<char>(out[0] - 'a' + 'A');
            return out;
        }
    }
    return std::string(label);
}

// "vip, lead" as Google's labels "vip ::: lead", when the import joins them back to the same text;
// otherwise the whole text as one label.
std::string google_labels(std::string_view tags) {
    std::vector<std::string_view> parts;
    for (std::size_t pos = 0; pos <= tags.size();) {
        const auto comma = tags.find(',', pos);
        parts.push_back(tags.substr(pos, comma == tags.npos ? tags.npos : comma - pos));
        if (comma == tags.npos) break;
        pos = comma + 2;
        if (comma + 1 >= tags.size() || tags[comma + 1] != ' ') return std::string(tags);
    }
    std::string out;
    for (const std::string_view part : parts) {
        if (part.empty() || part != import::trimmed(part) || part.front() == '*') return std::string(tags);
        if (!out.empty()) out += " ::: ";
        out += part;
    }
    return out;
}

// The given name and the family name Google shows beside the whole one: all but the last word, and the last.
std::pair<std::string_view, std::string_view> name_parts(std::string_view name) {
    name = import::trimmed(name);
    const auto space = name.rfind(' ');
    if (space == name.npos) return {name, {}};
    return {import::trimmed(name.substr(0, space)), name.substr(space + 1)};
}

// The contact's values of a kind, the preferred first.
std::vector<Detail> in_order(const ContactDetails& details, DetailKind kind) {
    std::vector<Detail> out = details.of(kind);
    std::stable_partition(out.begin(), out.end(), [](const Detail& d) { return d.preferred; });
    return out;
}

std::vector<std::string> build(sql::Connection& conn) {
    std::vector<Contact> contacts;
    store::DetailsReader details(conn);
    auto stmt = conn.prepare(contact_sql::export_cards());
    while (stmt.step()) {
        Contact& c = contacts.emplace_back();
        read_contact(stmt, ContactView::full, c);
        c.details = details.read(c);
    }
    std::array<std::size_t, 3> columns{};
    for (const Contact& c : contacts) {
        for (std::size_t k = 0; k < k_numbered.size(); ++k) {
            columns[k] = std::max(columns[k], c.details->of(k_numbered[k].kind).size());
        }
    }
    std::string header = "Name,Given Name,Family Name,Organization Name,Birthday,Notes,Labels";
    for (std::size_t k = 0; k < k_numbered.size(); ++k) {
        for (std::size_t n = 1; n <= columns[k]; ++n) {
            const std::string stem = std::string(k_numbered[k].stem) + " " + std::to_string(n);
            header += "," + stem + " - Label," + stem + std::string(k_numbered[k].value);
        }
    }
    std::vector<std::string> pieces{header + std::string(csv::k_line_end)};
    for (const Contact& c : contacts) {
        if (pieces.back().size() >= std::size_t{1} << 20) pieces.emplace_back();
        std::string& line = pieces.back();
        const auto [given, family] = name_parts(c.name);
        for (const std::string_view value : {std::string_view(c.name), given, family, std::string_view(c.company),
                                             std::string_view(c.details->birthday), std::string_view(c.notes)}) {
            csv::append_field(line, value);
            line += ',';
        }
        csv::append_field(line, google_labels(c.tags));
        for (std::size_t k = 0; k < k_numbered.size(); ++k) {
            const std::vector<Detail> values = in_order(*c.details, k_numbered[k].kind);
            for (std::size_t n = 0; n < columns[k]; ++n) {
                line += ',';
                if (n < values.size()) csv::append_field(line, google_label(values[n].label));
                line += ',';
                if (n < values.size()) csv::append_field(line, values[n].value);
            }
        }
        line += csv::k_line_end;
    }
    return pieces;
}

} // namespace

std::optional<std::string> export_google_csv(AppState& db, SaveDialog& dialog) {
    // The lock is released before the dialog opens, so nothing waits for the user.
    const std::vector<std::string> pieces = db.with_connection(build);
    const auto path = dialog.choose_save_path("contacts_for_google.csv", FileFilter{"CSV", {"csv"}});
    if (!path) return std::nullopt;
    write_file_replacing(*path, pieces);
    return to_valid_utf8(path_to_utf8(*path));
}

} // namespace crm::commands
