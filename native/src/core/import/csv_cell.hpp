#pragma once

// A CSV cell and a header name as the readers of a file's columns see them.

#include <string>
#include <string_view>

namespace crm::import {

// The cell without the spaces, tabs and line breaks around it.
std::string_view trimmed(std::string_view text);

// A header name without the spaces and tabs around it, ASCII letters in lower case.
std::string normalized_header(std::string_view text);

// Appends part, trimmed, after separator; nothing for a blank part.
void join_part(std::string& out, std::string_view part, std::string_view separator);

} // namespace crm::import
