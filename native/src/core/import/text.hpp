#pragma once

// Turning the bytes of an imported file into UTF-8 text.

#include <optional>
#include <string>
#include <string_view>

namespace crm::import {

// The file's text converted to UTF-8 when it starts with a UTF-16 (LE or BE)
// byte order mark (a lone surrogate becomes U+FFFD). Nothing when there is
// no such mark.
std::optional<std::string> from_marked_utf16(std::string_view bytes);
// The length of a UTF-8 byte order mark at the start of bytes (0 or 3).
std::size_t utf8_mark_length(std::string_view bytes);

bool is_utf8(std::string_view bytes);

// Windows-1252 to UTF-8; the five bytes it leaves undefined map to the C1
// controls of the same value, as browsers read them.
std::string windows_1252_to_utf8(std::string_view bytes);

// File formats name their keywords in any case: ASCII letters compared
// without case, every other byte as it is.
constexpr char ascii_lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }
constexpr bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

} // namespace crm::import
