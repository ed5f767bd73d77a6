#include "core/commands/text_column.hpp"

#include <cstring>
#include <stdexcept>

namespace crm::commands {

namespace {

// Sixteen bytes compared at once (GCC's vector extension: SSE2 on x86-64, plain code elsewhere).
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

Bytes16 load16(const char* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class Vector>
bool any(const Vector& v) {
    static_assert(sizeof(Vector) == 16);
    std::uint64_t half[2];
    std::memcpy(half, &v, sizeof half);
    return (half[0] | half[1]) != 0;
}

} // namespace

std::size_t find_word(std::string_view text, std::string_view word, std::size_t from) {
    const std::size_t n = word.size();
    if (from > text.size() || text.size() - from < n) return std::string_view::npos;
    if (n == 0) return from;
    const std::size_t last = text.size() - n; // the last place word may start at
    const char* p = text.data();
    const auto rest_matches = [&](std::size_t at) { return std::memcmp(p + at + 1, word.data() + 1, n - 1) == 0; };
    // Sixteen places at a time, those whose first and last bytes are word's are compared whole.
    Bytes16 first, end;
    for (int k = 0; k < 16; ++k) {
        first[k] = static_cast<unsigned char>(word.front());
        end[k] = static_cast<unsigned char>(word.back());
    }
    std::size_t at = from;
    for (; at + 16 <= last + 1; at += 16) {
        const auto both = (load16(p + at) == first) & (load16(p + at + n - 1) == end);
        if (!any(both)) continue;
        for (int k = 0; k < 16; ++k) {
            if (both[k] && rest_matches(at + k)) return at + k;
        }
    }
    for (; at <= last; ++at) {
        if (p[at] == word.front() && rest_matches(at)) return at;
    }
    return std::string_view::npos;
}

TextColumn::Slot TextColumn::add(std::string_view text) {
    if (text.find(k_text_end) != std::string_view::npos) throw std::invalid_argument("a text holds the column's end");
    m_buffer += text;
    m_buffer += k_text_end;
    m_starts.push_back(m_buffer.size());
    return slots() - 1;
}

} // namespace crm::commands
