/*
 * Reads and writes the property in which a vCard carries the values its writer replaced. Both
 * functions walk the card by logical lines, a property with its folded continuations, so that a
 * long value is found or removed whole. Lines that are not this property pass through byte for
 * byte.
 */
#include "core/sync/replaced_values.hpp"

#include <vector>

#include "core/import/vcard_write.hpp"
#include "core/sync/card_merge.hpp"

namespace crm::sync {

namespace {

// The card's lines, each with its folded continuations and its line end.
std::vector<std::string_view> lines_of(std::string_view card) {
    // The views point into card, which must outlive them; joined in order they give it back
    // exactly.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < card.size()) {
        std::size_t end = start;
        // A line end followed by a space or tab does not end the property: "A:1\n 2\nB:3" gives
        // "A:1\n 2\n" and "B:3".
        do {
            const auto newline = card.find('\n', end);
            end = newline == std::string_view::npos ? card.size() : newline + 1;
        } while (end < card.size() && (card[end] == ' ' || card[end] == '\t'));
        out.push_back(card.substr(start, end - start));
        start = end;
    }
    return out;
}

// A text value unfolded and unescaped (\n, \, \; and \\).
std::string text_value(std::string_view line) {
    std::string joined;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\r') continue;
        if (line[i] == '\n') {
            if (i + 1 < line.size() && (line[i + 1] == ' ' || line[i + 1] == '\t')) ++i;
            continue;
        }
        joined += line[i];
    }
    const auto colon = joined.find(':');
    std::string out;
    for (std::size_t i = colon == std::string::npos ? joined.size() : colon + 1; i < joined.size(); ++i) {
        // Taken in pairs from the left, so an escaped backslash before an n stays a backslash and
        // an n, not a line break. A lone backslash at the end is kept.
        if (joined[i] == '\\' && i + 1 < joined.size()) {
            const char next = joined[++i];
            out += next == 'n' || next == 'N' ? '\n' : next;
        } else {
            out += joined[i];
        }
    }
    return out;
}

} // namespace

std::string replaced_in(std::string_view card) {
    for (const std::string_view line : lines_of(card)) {
        if (property_name(line) != k_replaced_property) continue;
        std::string value = text_value(line);
        if (value.size() > k_replaced_max) value.resize(k_replaced_max);
        return value;
    }
    return {};
}

// Old notes are dropped wherever they stand and the new one goes just before the first END; a card
// without END gets none. Empty values still write the property, which replaced_in reads as "".
std::string with_replaced(std::string_view card, std::string_view values) {
    std::string out;
    out.reserve(card.size() + values.size() + 64);
    bool written = false;
    for (const std::string_view line : lines_of(card)) {
        const std::string name = property_name(line);
        if (name == k_replaced_property) continue;
        if (name == "END" && !written) {
            vcard::append_folded(out, std::string(k_replaced_property) + ":" + vcard::escape_text(values));
            written = true;
        }
        out += line;
    }
    return out;
}

} // namespace crm::sync
