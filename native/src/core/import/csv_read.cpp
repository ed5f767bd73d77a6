// The CSV reader: RFC 4180 quoting, a header row naming the columns, the
// delimiter found in that row.

#include <algorithm>
#include <array>
#include <vector>

#include "core/error.hpp"
#include "core/fields.hpp"
#include "core/import/csv_cell.hpp"
#include "core/import/csv_details.hpp"
#include "core/import/read.hpp"
#include "core/import/text.hpp"
#include "core/unicode.hpp"

namespace crm::import {

namespace {

// Where a column's value goes. A column headed as in this program's export
// (any case) fills its own field with the value exactly as it is, so an
// export reads back unchanged; these roles are the fields' places in
// k_contact_fields. The roles below are the headers of mail programs, which
// fill a field that the export's columns left blank.
enum class Role : std::size_t {
    name = k_contact_field_count,
    first,
    middle,
    last, // "First Name" ... and "Given Name" ...
    company,
    email,
    phone,
    address,
    label_tags, // tags as a mail program lists them
};

struct HeaderName {
    std::string_view header; // lower case, without surrounding spaces
    Role role;
};

// In order of preference: where several columns fill one field, the first
// in this table that has a value wins.
constexpr HeaderName k_headers[] = {
    {"display name", Role::name},
    {"first name", Role::first},
    {"given name", Role::first},
    {"middle name", Role::middle},
    {"additional name", Role::middle},
    {"last name", Role::last},
    {"family name", Role::last},
    {"organization", Role::company},
    {"organization 1 - name", Role::company},
    {"organization name", Role::company},
    {"e-mail address", Role::email},
    {"e-mail 1 - value", Role::email},
    {"primary email", Role::email},
    {"mobile phone", Role::phone},
    {"primary phone", Role::phone},
    {"business phone", Role::phone},
    {"home phone", Role::phone},
    {"phone 1 - value", Role::phone},
    {"work phone", Role::phone},
    {"mobile number", Role::phone},
    // An address in parts (Outlook's, Thunderbird's) is the details' (csv_details.cpp).
    {"address 1 - formatted", Role::address},
    {"categories", Role::label_tags},
    {"labels", Role::label_tags},
    {"group membership", Role::label_tags},
};

constexpr std::size_t k_roles = static_cast<std::size_t>(Role::label_tags) + 1;

// One record's fields at a time, reusing their storage.
class Scanner {
public:
    // first: the number of the text's first line.
    Scanner(std::string_view text, char delimiter, std::int64_t first)
        : m_text(text), m_delimiter(delimiter), m_line(first), m_start_line(first) {}

    // Reads the next record; false at the end of the text.
    bool next(std::vector<std::string>& fields, std::size_t& count) {
        if (m_pos >= m_text.size()) return false;
        m_start_line = m_line;
        m_unclosed = false;
        count = 0;
        while (true) {
            // Each field costs a string's room however short it is: a row of
            // empty fields would otherwise take dozens of times its size.
            if (count == k_max_fields_per_record) {
                throw CommandError("line " + std::to_string(m_start_line) + " has more than " +
                                   with_thousands(k_max_fields_per_record) + " fields; an import reads up to " +
                                   with_thousands(k_max_fields_per_record) + " columns: the file is refused");
            }
            if (count == fields.size()) fields.emplace_back();
            std::string& field = fields[count++];
            field.clear();
            if (m_pos < m_text.size() && m_text[m_pos] == '"') {
                read_quoted(field);
                if (m_unclosed) return true;
            }
            read_plain(field);
            if (m_pos >= m_text.size()) return true;
            const char ch = m_text[m_pos++];
            if (ch == m_delimiter) continue;
            if (ch == '\r' && m_pos < m_text.size() && m_text[m_pos] == '\n') ++m_pos;
            ++m_line;
            return true;
        }
    }

    std::int64_t start_line() const { return m_start_line; }
    bool unclosed() const { return m_unclosed; }

private:
    void read_quoted(std::string& field) {
        ++m_pos;
        while (true) {
            const auto quote = m_text.find('"', m_pos);
            const auto end = quote == std::string_view::npos ? m_text.size() : quote;
            const std::string_view chunk = m_text.substr(m_pos, end - m_pos);
            m_line += std::count(chunk.begin(), chunk.end(), '\n');
            field.append(chunk);
            if (quote == std::string_view::npos) {
                m_pos = m_text.size();
                m_unclosed = true;
                return;
            }
            m_pos = quote + 1;
            if (m_pos < m_text.size() && m_text[m_pos] == '"') {
                field += '"';
                ++m_pos;
                continue;
            }
            return;
        }
    }

    // Up to the next delimiter or line end; after a closing quote, anything
    // before the delimiter is kept as it stands.
    void read_plain(std::string& field) {
        const std::size_t start = m_pos;
        while (m_pos < m_text.size()) {
            const char ch = m_text[m_pos];
            if (ch == m_delimiter || ch == '\n' || ch == '\r') break;
            ++m_pos;
        }
        field.append(m_text.substr(start, m_pos - start));
    }

    std::string_view m_text;
    char m_delimiter;
    std::size_t m_pos = 0;
    std::int64_t m_line;
    std::int64_t m_start_line;
    bool m_unclosed = false;
};

// The most frequent of comma, semicolon and tab outside quotes in the first
// line; a comma when there is none.
char find_delimiter(std::string_view text) {
    std::size_t counts[3] = {0, 0, 0};
    bool quoted = false;
    for (const char ch : text) {
        if (ch == '"') quoted = !quoted;
        if (quoted) continue;
        if (ch == '\n' || ch == '\r') break;
        if (ch == ',') ++counts[0];
        if (ch == ';') ++counts[1];
        if (ch == '\t') ++counts[2];
    }
    if (counts[1] > counts[0] && counts[1] >= counts[2]) return ';';
    if (counts[2] > counts[0] && counts[2] > counts[1]) return '\t';
    return ',';
}

std::size_t own_role(std::string Contact::*member) {
    for (std::size_t field = 0; field < k_contact_field_count; ++field) {
        if (k_contact_fields[field].member == member) return field;
    }
    return k_contact_field_count; // not reached: every member has its row
}

// For each role, the columns that fill it, most preferred first.
using Columns = std::array<std::vector<std::size_t>, k_roles>;

Columns map_header(const std::vector<std::string>& header, std::size_t count) {
    Columns columns;
    std::array<std::vector<std::pair<std::size_t, std::size_t>>, k_roles> ranked; // (table rank, column)
    for (std::size_t column = 0; column < count; ++column) {
        const std::string name = normalized_header(header[column]);
        bool own = false;
        for (std::size_t field = 0; field < k_contact_field_count; ++field) {
            if (name != normalized_header(k_contact_fields[field].csv_header)) continue;
            ranked[field].emplace_back(0, column);
            own = true;
        }
        if (own) continue;
        for (std::size_t rank = 0; rank < std::size(k_headers); ++rank) {
            if (k_headers[rank].header != name) continue;
            ranked[static_cast<std::size_t>(k_headers[rank].role)].emplace_back(rank, column);
            break;
        }
    }
    for (std::size_t role = 0; role < k_roles; ++role) {
        std::stable_sort(ranked[role].begin(), ranked[role].end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [rank, column] : ranked[role]) columns[role].push_back(column);
    }
    return columns;
}

bool gives_a_name(const Columns& columns) {
    for (std::string Contact::*member : {&Contact::name, &Contact::company, &Contact::email, &Contact::phone}) {
        if (!columns[own_role(member)].empty()) return true;
    }
    for (Role role : {Role::name, Role::first, Role::middle, Role::last, Role::company, Role::email, Role::phone}) {
        if (!columns[static_cast<std::size_t>(role)].empty()) return true;
    }
    return false;
}

[[noreturn]] void refuse_header(const std::vector<std::string>& header, std::size_t count) {
    constexpr std::size_t k_listed = 20, k_length = 60;
    std::string found;
    for (std::size_t i = 0; i < count && i < k_listed; ++i) {
        if (i > 0) found += ", ";
        std::string name(trimmed(header[i]).substr(0, k_length));
        found += '"';
        found += to_valid_utf8(name);
        found += '"';
    }
    if (count > k_listed) found += ", …";
    throw CommandError(
        "the file is neither vCard nor CSV with a column for a name, e-mail or phone; the headers found: " + found);
}

class RecordBuilder {
public:
    RecordBuilder(const Columns& columns) : m_columns(columns) {}

    void build(const std::vector<std::string>& fields, std::size_t count, Contact& c) {
        m_fields = &fields;
        m_count = count;
        m_used.assign(count, false);
        m_chosen.clear();
        c = Contact{};
        for (std::size_t field = 0; field < k_contact_field_count; ++field) {
            c.*k_contact_fields[field].member = first(field);
            keep_chosen();
        }
        fill(c.name, first(Role::name));
        fill_parts(c.name, joined({Role::first, Role::middle, Role::last}, " "));
        fill(c.company, first(Role::company));
        fill(c.email, first(Role::email));
        fill(c.phone, first(Role::phone));
        fill(c.address, first(Role::address));
        // A mail program's own groups ("* myContacts") alone are left out on purpose, not lost.
        const std::string listed = first(Role::label_tags);
        m_ignored.clear();
        const std::string groups = labels(listed, m_ignored);
        if (is_blank(groups) && !m_ignored.empty()) keep_chosen();
        fill(c.tags, groups);
    }

    // What the record's columns held that the import leaves out on purpose; the details add theirs.
    std::vector<std::string>& ignored() { return m_ignored; }

    // Per column of the record: its value went into a field or a detail.
    std::vector<bool>& used() { return m_used; }

    // Hands on, under its header, each value of the record that went into no field, and what was left out on purpose.
    void report_unkept(const std::vector<std::string>& headers, Sink& sink) const {
        for (std::size_t column = 0; column < m_count; ++column) {
            if (m_used[column] || is_blank(value(column))) continue;
            sink.not_kept(column < headers.size() ? std::string_view(headers[column]) : k_no_header);
        }
        for (const std::string& what : m_ignored) sink.ignored(what);
    }

    static constexpr std::string_view k_no_header = "(a column without a header)";

private:
    // A field left blank by the export's columns takes a mail program's value.
    void fill(std::string& field, std::string value) {
        if (is_blank(field) && !is_blank(value)) {
            field = std::move(value);
            keep_chosen();
        }
        m_chosen.clear();
    }
    // Parts of a name or an address say what a whole one in another column
    // says already: they count as kept either way.
    void fill_parts(std::string& field, std::string value) {
        if (is_blank(field) && !is_blank(value)) field = std::move(value);
        keep_chosen();
    }
    void keep_chosen() {
        for (const std::size_t column : m_chosen) m_used[column] = true;
        m_chosen.clear();
    }

    std::string_view value(std::size_t column) const {
        return column < m_count ? std::string_view((*m_fields)[column]) : std::string_view();
    }

    // The first column of the role that holds more than white space, as it
    // stands; else the first column's white space, so that one column reads back exactly.
    std::string first(Role role) { return first(static_cast<std::size_t>(role)); }
    // The column read is remembered until the value is kept or let go.
    std::string first(std::size_t role) {
        const auto& columns = m_columns[role];
        for (const std::size_t column : columns) {
            if (!is_blank(value(column))) {
                m_chosen.push_back(column);
                return std::string(value(column));
            }
        }
        return columns.empty() ? std::string() : std::string(value(columns.front()));
    }

    // For each role, its first value, trimmed; the non-empty ones joined.
    std::string joined(std::initializer_list<Role> roles, std::string_view separator) {
        std::string out;
        for (const Role role : roles) join_part(out, first(role), separator);
        return out;
    }

    // "* myContacts ::: Friends ::: Work" or "Friends;Work": the user's own
    // groups, joined by ", "; the mail program's system groups ("* ...") are
    // left out, and added to system.
    static std::string labels(std::string_view text, std::vector<std::string>& system) {
        std::string out;
        std::size_t pos = 0;
        // Each separator is looked for again only once it has been passed,
        // so a long run of one of them is not scanned for the other each time.
        std::size_t semicolon = text.find(';'), triple = text.find(" ::: ");
        while (pos <= text.size()) {
            if (semicolon < pos) semicolon = text.find(';', pos);
            if (triple < pos) triple = text.find(" ::: ", pos);
            const auto end = std::min(semicolon, triple);
            const std::string_view label =
                trimmed(text.substr(pos, end == std::string_view::npos ? text.npos : end - pos));
            if (!label.empty() && label.front() != '*') join_part(out, label, ", ");
            if (!label.empty() && label.front() == '*') system.emplace_back(label);
            if (end == std::string_view::npos) break;
            pos = end + (end == triple ? 5 : 1);
        }
        return out;
    }

    const Columns& m_columns;
    const std::vector<std::string>* m_fields = nullptr;
    std::size_t m_count = 0;
    std::vector<bool> m_used;           // per column of the record: its value went into a field
    std::vector<std::size_t> m_chosen;  // the columns read for the value being built
    std::vector<std::string> m_ignored; // the record's values left out on purpose
};

bool all_blank(const std::vector<std::string>& fields, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!is_blank(fields[i])) return false;
    }
    return true;
}

} // namespace

void read_csv(std::string_view text, Sink& sink) {
    // Blank lines before the header are passed over.
    std::int64_t skipped_lines = 0;
    while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) {
        if (text.front() == '\n') ++skipped_lines;
        text.remove_prefix(1);
    }
    Scanner scanner(text, find_delimiter(text), skipped_lines + 1);
    std::vector<std::string> fields;
    std::size_t count = 0;
    if (!scanner.next(fields, count)) refuse_header(fields, 0);
    const Columns columns = map_header(fields, count);
    if (!gives_a_name(columns)) refuse_header(fields, count);
    std::vector<std::string> headers;
    for (std::size_t column = 0; column < count; ++column) {
        const std::string_view header = trimmed(fields[column]);
        headers.push_back(header.empty() ? "column " + std::to_string(column + 1) : std::string(header));
    }

    RecordBuilder builder(columns);
    const CsvDetails details(fields, count);
    Contact contact;
    while (scanner.next(fields, count)) {
        const std::int64_t line = scanner.start_line();
        if (scanner.unclosed()) {
            sink.problem(line, "a quoted field is not closed before the end of the file: not imported", true);
            break;
        }
        if (all_blank(fields, count)) continue;
        builder.build(fields, count, contact);
        details.build(fields, count, contact, builder.used(), builder.ignored());
        builder.report_unkept(headers, sink);
        deliver(sink, line, contact);
    }
}

} // namespace crm::import
