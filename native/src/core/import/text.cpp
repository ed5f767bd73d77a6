/*
 * Turns UTF-16 and Windows-1252 bytes into UTF-8, and tells which encoding a file's first bytes
 * declare. Both conversions build their output one code point at a time through append_utf8.
 */
#include "core/import/text.hpp"

#include "core/sqlite.hpp"
#include "core/unicode.hpp"

namespace crm::import {

namespace {

constexpr char32_t k_replacement = 0xFFFD;

// 0x80 to 0x9F in Windows-1252.
constexpr char16_t k_1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::string from_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size() / 2 + bytes.size() / 8);
    auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        // A pair needs four bytes, so i + 3 must still be inside the text.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                // Skips the low half; the loop's own step skips the high one.
                i += 2;
                continue;
            }
        }
        // After an unpaired surrogate only one unit is consumed, so the next is read in its own
        // right.
        append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? k_replacement : u);
    }
    if (i < bytes.size()) append_utf8(out, k_replacement); // an odd last byte
    return out;
}

} // namespace

std::size_t utf8_mark_length(std::string_view bytes) { return bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0; }

std::optional<std::string> from_marked_utf16(std::string_view bytes) {
    // The mark itself is cut off and does not reach the text.
    if (bytes.substr(0, 2) == "\xFF\xFE") return from_utf16(bytes.substr(2), false);
    if (bytes.substr(0, 2) == "\xFE\xFF") return from_utf16(bytes.substr(2), true);
    return std::nullopt;
}

bool is_utf8(std::string_view bytes) { return !sql::utf8_error(bytes).has_value(); }

std::string windows_1252_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x80) {
            out += ch;
        } else {
            // From 0xA0 up the byte equals its code point, so only the 32 values below need the
            // table: 0x80 gives U+20AC, 0xE9 stays U+00E9.
            append_utf8(out, byte < 0xA0 ? k_1252_high[byte - 0x80] : byte);
        }
    }
    return out;
}

} // namespace crm::import
