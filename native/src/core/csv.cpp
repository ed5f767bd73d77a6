/*
 * Builds the pieces of a CSV export: the header line, the matching column list for a query, and
 * single escaped fields. Header and column list walk k_csv_fields in the same order, so a value
 * read at one position belongs under the header at that position. Separators between fields and
 * the line end of a contact's row are left to the caller.
 */
#include "core/csv.hpp"

#include "core/fields.hpp"

namespace crm::csv {

namespace {

// One pass over the bytes; find_first_of would search the four characters once per byte.
bool needs_quotes(std::string_view value) {
    for (const char c : value) {
        if (c == ',' || c == '"' || c == '\n' || c == '\r') return true;
    }
    return false;
}

} // namespace

void append_field(std::string& out, std::string_view value) {
    if (!needs_quotes(value)) {
        out.append(value);
        return;
    }
    out += '"';
    std::size_t start = 0;
    // Each piece ends with the quote just found, and the line after adds its double: a"b is
    // written as "a""b". A value quoted only for its comma skips the loop and is copied whole
    // below.
    for (std::size_t quote = value.find('"'); quote != std::string_view::npos; quote = value.find('"', start)) {
        out.append(value.substr(start, quote + 1 - start));
        out += '"';
        start = quote + 1;
    }
    out.append(value.substr(start));
    out += '"';
}

std::string header_line() {
    std::string out;
    for (const ContactField* field : k_csv_fields) {
        if (!out.empty()) out += ',';
        out += field->csv_header;
    }
    return out += k_line_end;
}

std::string contact_columns() {
    std::string out;
    for (const ContactField* field : k_csv_fields) {
        if (!out.empty()) out += ',';
        out += field->column;
    }
    return out;
}

} // namespace crm::csv
