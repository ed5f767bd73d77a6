#pragma once

// Many texts in one buffer, each ended by k_text_end, so that a word is looked
// for in all of them with one pass over the buffer instead of one find per
// text (and one jump through memory per text); a place found is mapped back
// to its text by a binary search of the texts' starts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace crm::commands {

// The first place at or after from where word is in text, or npos: std::string_view::find's answer, found faster.
std::size_t find_word(std::string_view text, std::string_view word, std::size_t from = 0);

class TextColumn {
public:
    using Slot = std::uint32_t;
    // No text holds it, so no word is found across the end of one text and the start of the next.
    static constexpr char k_text_end = '\x1e';

    // Appends a text; throws std::invalid_argument for one that holds k_text_end.
    Slot add(std::string_view text);
    std::string_view text(Slot slot) const {
        return std::string_view(m_buffer).substr(m_starts[slot], m_starts[slot + 1] - 1 - m_starts[slot]);
    }
    Slot slots() const { return static_cast<Slot>(m_starts.size() - 1); }
    std::size_t bytes() const { return m_buffer.size(); }
    void clear() {
        m_buffer.clear();
        m_starts.assign(1, 0);
    }

    // Calls found(slot) once for each text that holds word, in slot order.
    template <class Found>
    void find_all(std::string_view word, Found found) const {
        if (word.find(k_text_end) != std::string_view::npos) return;
        Slot slot = 0;
        for (std::size_t at = 0; at < m_buffer.size(); at = m_starts[++slot]) { // one place in a text is enough
            at = find_word(m_buffer, word, at);
            if (at == std::string_view::npos) return;
            // The text that holds it is the one looked in first, or one after it.
            if (at >= m_starts[slot + 1]) {
                slot = static_cast<Slot>(std::upper_bound(m_starts.begin() + slot + 1, m_starts.end(), at) -
                                         m_starts.begin() - 1);
            }
            found(slot);
        }
    }

private:
    std::string m_buffer;
    std::vector<std::size_t> m_starts = {0}; // each text's start, then the buffer's end
};

} // namespace crm::commands
