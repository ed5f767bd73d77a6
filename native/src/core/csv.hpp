#pragma once

// The CSV export format: UTF-8 without byte-order mark, CR LF line ends,
// a header line and one line per contact, with the columns of k_csv_fields.

#include <string>
#include <string_view>

namespace crm::csv {

inline constexpr std::string_view k_line_end = "\r\n";

// The header line, line end included: each field's header in export order.
std::string header_line();
// "name,company,...": the customers columns of one line, in export order.
std::string contact_columns();

// Appends one field: quoted, with its quotes doubled, when it holds a comma,
// a double quote, a line feed or a carriage return; unchanged otherwise.
void append_field(std::string& out, std::string_view value);

} // namespace crm::csv
