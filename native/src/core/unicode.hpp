#pragma once

#include <string>
#include <string_view>

namespace crm {

// Decodes one code point at i and advances i; returns U+FFFD for a byte
// that does not start a valid sequence (advancing by one byte).
char32_t next_code_point(std::string_view s, std::size_t& i);

// Appends the code point's UTF-8 form.
void append_utf8(std::string& out, char32_t cp);

// True when the code point has the Unicode White_Space property.
bool is_unicode_space(char32_t cp);

// True when text holds nothing but Unicode white space (or nothing at all),
// that is when trimming white space from both ends would leave it empty.
bool is_blank(std::string_view utf8);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

} // namespace crm
