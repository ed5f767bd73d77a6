#pragma once

// The CSV export format: UTF-8 without byte-order mark, CR LF line ends,
// a fixed header and nine fields per contact.

#include <string>
#include <string_view>

namespace crm::csv {

inline constexpr std::string_view k_header =
    "Name,Company,Email,Phone,Address,Tags,Next Action,Next Action Note,Notes\r\n";
inline constexpr std::string_view k_line_end = "\r\n";

// Appends one field: quoted, with its quotes doubled, when it holds a comma,
// a double quote, a line feed or a carriage return; unchanged otherwise.
void append_field(std::string& out, std::string_view value);

} // namespace crm::csv
