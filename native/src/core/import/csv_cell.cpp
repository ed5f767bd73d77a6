/*
 * Trims and normalizes the cells and header names of a CSV file, and joins cell values into one
 * text. trimmed returns a view into its argument, so the text it was given must outlive the
 * result.
 */
#include "core/import/csv_cell.hpp"

#include "core/import/text.hpp"

namespace crm::import {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string normalized_header(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    std::string out(text.substr(first, text.find_last_not_of(" \t") - first + 1));
    for (char& ch : out) ch = ascii_lower(ch);
    return out;
}

void join_part(std::string& out, std::string_view part, std::string_view separator) {
    part = trimmed(part);
    if (part.empty()) return;
    // Blank parts add no separator, so a missing middle name leaves no double space.
    if (!out.empty()) out += separator;
    out += part;
}

} // namespace crm::import
