#include "core/json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace crm {

namespace {

// Whether any of eight bytes is below 0x20, '"' or '\\' (each test is exact
// about whether some byte matches, which is all that is asked).
bool needs_escape(std::uint64_t block) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v; };
    return ((((block - ones * 0x20) & ~block) | has_zero(block ^ (ones * '"')) | has_zero(block ^ (ones * '\\'))) &
            highs) != 0;
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The length of text's first run of bytes that need no escape. Most text is
// one such run: it is skipped eight bytes at a time.
std::size_t clean_run(std::string_view text) {
    std::uint64_t block;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::memcpy(&block, text.data() + i, 8);
        if (needs_escape(block)) break;
    }
    // A short tail is tested as the last eight bytes, which overlap the blocks before.
    if (i < text.size() && text.size() >= 8 && i + 8 > text.size()) {
        std::memcpy(&block, text.data() + text.size() - 8, 8);
        if (!needs_escape(block)) return text.size();
    }
    while (i < text.size() && !needs_escape(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    while (!text.empty()) {
        const std::size_t run = clean_run(text);
        out.append(text.substr(0, run));
        if (run == text.size()) break;
        const auto c = static_cast<unsigned char>(text[run]);
        text.remove_prefix(run + 1);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out += '"';
}

} // namespace

void JsonWriter::separate() {
    if (m_need_comma) m_out += ',';
    m_need_comma = true;
}

JsonWriter& JsonWriter::begin_object() {
    separate();
    m_out += '{';
    m_need_comma = false;
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    m_out += '}';
    m_need_comma = true;
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    separate();
    m_out += '[';
    m_need_comma = false;
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    m_out += ']';
    m_need_comma = true;
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    append_escaped(m_out, name);
    m_out += ':';
    m_need_comma = false; // the value follows the colon directly
    return *this;
}

// The usual member, a plain key and text with nothing to escape, is written
// in one piece: a list of many contacts is mostly such members.
JsonWriter& JsonWriter::field(std::string_view name, std::string_view text) {
    char head[32]; // ,"name":"
    if (name.size() + 5 > sizeof head || clean_run(name) != name.size() || clean_run(text) != text.size())
        return key(name).string(text);
    char* p = head;
    if (m_need_comma) *p++ = ',';
    *p++ = '"';
    p = std::copy(name.begin(), name.end(), p);
    p = std::copy_n("\":\"", 3, p);
    m_out.append(head, p).append(text) += '"';
    m_need_comma = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    separate();
    append_escaped(m_out, text);
    return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
    separate();
    char digits[24];
    m_out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    separate();
    m_out += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    m_out += "null";
    return *this;
}

std::string json_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_escaped(out, text);
    return out;
}

} // namespace crm
