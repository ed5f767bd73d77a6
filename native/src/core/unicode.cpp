/*
 * Decodes and encodes UTF-8 one code point at a time, and on that builds the test for blank text
 * and the repair of broken text. Invalid input never stops a walk: each bad byte counts as U+FFFD
 * and the index moves on.
 */
#include "core/unicode.hpp"

#include "core/sqlite.hpp"

namespace crm {

// i must be below s.size(). A bad sequence uses up one byte only, so a cut-off E2 82 at the end
// gives U+FFFD twice.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size() || sql::utf8_error(s.substr(i, len))) {
        ++i;
        return 0xFFFD;
    }
    // The lead byte's payload bits, then six from each further byte: E2 82 AC gives 0x2, 0x82,
    // 0x20AC.
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

// Does not check cp: surrogates and values beyond 0x10FFFF are the caller's to keep out. 0xE9
// becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_unicode_space(char32_t cp) {
    switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    // Ends at U+200A, so a zero-width space (U+200B) is not a space here.
    default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Empty text is blank; a broken byte reads as U+FFFD and makes the text not blank.
bool is_blank(std::string_view utf8) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        if (!is_unicode_space(next_code_point(utf8, i))) return false;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    if (!sql::utf8_error(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t start = i;
        const char32_t cp = next_code_point(bytes, i);
        // A real U+FFFD in the text takes three bytes and is copied below; a step of one marks a
        // bad byte, which grows to three.
        if (cp == 0xFFFD && i == start + 1) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.substr(start, i - start));
        }
    }
    return out;
}

} // namespace crm
